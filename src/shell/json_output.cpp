/*
 * Builds the parts of the commands' -json output. It takes the option out of the command line,
 * turns times, texts and server values into JSON values, and writes a finished document as one
 * line to the session.
 */
#include "shell/json_output.h"

#include "json/writer.h"
#include "platform/time_zone.h"
#include "text/arguments.h"
#include "text/encoding.h"

namespace velmar::shell {

// requested is true only when TakeOptionWord found the word; otherwise the command line passes on
// unchanged.
JsonOption TakeJsonOption(const std::u16string& commandline) {
  if (auto rest = text::TakeOptionWord(commandline, u"-json")) return {true, std::move(*rest)};
  return {false, commandline};
}

json::JsonValue JsonTime(std::int64_t unixSeconds) {
  // 0 is the server's "never"; an empty formatted string also becomes null.
  if (unixSeconds == 0) return json::JsonValue::MakeNull();
  const std::string iso = platform::FormatIso8601(unixSeconds);
  if (iso.empty()) return json::JsonValue::MakeNull();
  return json::JsonValue::MakeString(text::Utf8ToUtf16(iso));
}

json::JsonValue JsonTime(const json::JsonValue& serverTimeStamp) {
  if (!serverTimeStamp) return json::JsonValue::MakeNull();
  return JsonTime(serverTimeStamp.AsInteger());
}

json::JsonValue JsonText(std::u16string text) {
  return json::JsonValue::MakeString(std::move(text));
}

// Arrays and objects are rebuilt element by element, so strings and member names at any depth are
// repaired; other types are returned as they came.
json::JsonValue ServerValue(const json::JsonValue& value) {
  if (!value) return json::JsonValue::MakeNull();
  switch (value.DataType()) {
    case json::JsonType::stString:
      return json::JsonValue::MakeString(text::Utf8Repair(value.AsString()));
    case json::JsonType::stArray: {
      json::JsonValue copy = json::JsonValue::MakeArray();
      for (const json::JsonValue& item : *value.AsArray()) copy.AsArray()->Add(ServerValue(item));
      return copy;
    }
    case json::JsonType::stObject: {
      json::JsonValue copy = json::JsonValue::MakeObject();
      for (const auto& entry : *value.AsObject())
        copy.Put(text::Utf8Repair(entry.name), ServerValue(entry.value));
      return copy;
    }
    default:
      return value;
  }
}

void PutValue(json::JsonValue& object, const json::JsonValue& serverValue, std::u16string text) {
  object.Put(u"value", ServerValue(serverValue));
  object.Put(u"text", JsonText(std::move(text)));
}

void WriteJson(session::Session& session, const json::JsonValue& document) {
  session.WriteLn(json::AsJsonDocument(document));
}

}  // namespace velmar::shell
