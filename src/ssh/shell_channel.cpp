/*
 * Runs a started channel in one of two ways, chosen by whether it carries an exec command. Without
 * one, the interactive session is served through a ChannelClient and the exit status is always
 * kExitDone. With one, RunCommands opens a session for commands, runs the split command list and
 * maps its result to an exit status; an exception is written to the client's error output, and
 * OnDisconnect runs either way.
 */
#include "ssh/shell_channel.h"

#include "server/listener.h"
#include "session/command_list.h"
#include "ssh/channel_client.h"
#include "term/line_input.h"
#include "text/encoding.h"
#include "text/inert.h"

namespace velmar::ssh {

namespace {

int ExitStatus(session::CommandResult result) {
  switch (result) {
    case session::CommandResult::Done:
      return kExitDone;
    case session::CommandResult::Failed:
      return kExitFailed;
    case session::CommandResult::Denied:
      return kExitDenied;
  }
  // Reached only for a value outside the three listed cases, which counts as a failure.
  return kExitFailed;
}

int RunCommands(Channel& channel, ChannelClient& client,
                const std::shared_ptr<const session::SessionConfig>& config) {
  session::Session session(client, config);
  // Stays 255 when an exception escapes before any status is set.
  int status = kExitUnreachable;
  try {
    if (!session.OpenForCommands()) {
      status = kExitDenied;
    } else {
      const std::u16string list = text::Utf8ToUtf16(*channel.command());
      // The limit is checked in UTF-16 code units, after conversion.
      if (list.size() > term::kMaxLineLength) {
        // As an interactive line: part of a longer one could never be told from the whole.
        session.Fail(term::LineTooLongMessage());
        status = kExitFailed;
      } else {
        status = ExitStatus(session.RunCommandList(session::SplitCommandList(list)));
      }
    }
  } catch (const std::exception& e) {
    channel.writeError(text::InertUtf8(e.what()) + "\n");
  }
  try {
    // Runs after success, refusal or an exception alike, so the disconnect hooks see every
    // one-shot session end.
    session.OnDisconnect();
  } catch (...) {
    // The hooks' failures change nothing for the client.
  }
  return status;
}

}  // namespace

void RunShell(Channel& channel, const std::shared_ptr<const session::SessionConfig>& config,
              const std::u16string& loginMessage) {
  const bool oneShot = channel.command().has_value();
  ChannelClient client(channel, oneShot);
  if (oneShot) {
    channel.setExitStatus(RunCommands(channel, client, config));
    return;
  }
  session::ServeClient(client, session::MakeSessionFactory(config), loginMessage);
  channel.setExitStatus(kExitDone);
}

}  // namespace velmar::ssh
