/*
 * Implements the `who` command: its handler asks the SessionList for the current sessions each
 * time it runs and writes them either as a table of USER, ADDRESS, SINCE and PATH or, with -json,
 * as the single document SessionsJson builds. The table shows times in the local time zone; the
 * JSON shows them in ISO 8601.
 */
#include "shell/who.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "json/writer.h"
#include "platform/time_zone.h"
#include "text/arguments.h"
#include "text/encoding.h"

namespace velmar::shell {

namespace {

// Milliseconds are cut to whole seconds before formatting, e.g. 1700000000999 becomes 1700000000.
std::string localTime(std::int64_t unixMilliseconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixMilliseconds / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void listSessions(session::Session& session, const std::vector<session::SessionInfo>& sessions) {
  std::vector<std::vector<std::u16string>> rows = {{u"USER", u"ADDRESS", u"SINCE", u"PATH"}};
  for (const session::SessionInfo& info : sessions) {
    // A session without a user is listed as "guest".
    rows.push_back({info.user.empty() ? u"guest" : text::Utf8ToUtf16(info.user),
                    text::Utf8ToUtf16(info.peer),
                    text::Utf8ToUtf16(localTime(info.sinceUnixMilliseconds)), info.path});
  }
  // The header row counts as well, so a column is never narrower than its heading.
  std::size_t widths[3] = {};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::u16string line;
    for (std::size_t i = 0; i < 3; ++i) {
      line += row[i];
      // Cannot underflow: widths[i] is the maximum over every row, this one included. Each padded
      // column ends in two spaces, e.g. width 13 and a cell of 7 gives 8 spaces.
      line.append(widths[i] - row[i].size() + 2, u' ');
    }
    // PATH is last and is not padded.
    line += row[3];
    session.WriteLn(line);
  }
}

}  // namespace

json::JsonValue SessionsJson(const std::vector<session::SessionInfo>& sessions) {
  json::JsonValue list = json::JsonValue::MakeArray();
  for (const session::SessionInfo& info : sessions) {
    json::JsonValue session = json::JsonValue::MakeObject();
    // An empty user becomes JSON null rather than an empty string.
    session.Put(u"user", info.user.empty()
                             ? json::JsonValue::MakeNull()
                             : json::JsonValue::MakeString(text::Utf8ToUtf16(info.user)));
    session.PutString(u"address", text::Utf8ToUtf16(info.peer));
    session.PutString(
        u"since", text::Utf8ToUtf16(platform::FormatIso8601(info.sinceUnixMilliseconds / 1000)));
    session.PutString(u"path", info.path);
    list.AsArray()->Add(session);
  }
  json::JsonValue document = json::JsonValue::MakeObject();
  document.Put(u"sessions", list);
  return document;
}

session::Command WhoCommand(SessionList sessions) {
  session::Command command;
  command.words = {u"WHO"};
  command.level = session::kLevelAdmin;
  command.needsLogin = true;
  // The list function moves into the handler and is called on each run, so every `who` sees the
  // sessions open at that moment.
  command.handler = [sessions = std::move(sessions)](session::Session& session,
                                                     const std::u16string& commandline) {
    if (text::TakeOptionWord(commandline, u"-json")) {
      session.WriteLn(json::AsJsonDocument(SessionsJson(sessions())));
      return;
    }
    listSessions(session, sessions());
  };
  return command;
}

}  // namespace velmar::shell
