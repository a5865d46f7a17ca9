/*
 * Converts the value text of the set command to the target variable's type and stores it on the
 * server. SetValue resolves the variable by ID or name, reads its type, and passes the trimmed
 * text to ConvertAndSet. ConvertAndSet picks the converter for that type: the boolean and float
 * converters use the host's regional decimal separator, and the integer converter goes through
 * ReadWholeNumber. Its three outcomes (stored, refused, unknown type) become silence, "Operation
 * failed." or a failure with no message.
 */
#include "shell/set_value.h"

#include <charconv>
#include <system_error>

#include "api/ips_objects.h"
#include "api/server_calls.h"
#include "core/error.h"
#include "platform/regional.h"
#include "shell/object_argument.h"
#include "text/arguments.h"
#include "text/encoding.h"

namespace velmar::shell {

namespace {

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Lengths are compared first, so text of another length is never upper-cased: "true" matches TRUE,
// "truth" does not.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view upperWord) {
  return text.size() == upperWord.size() && text::UpperCase(text) == upperWord;
}

// Converts the value text and calls the setter for the variable's type. False when the text
// does not convert or the server does not accept the value; nothing for a type this program
// does not know.
std::optional<bool> ConvertAndSet(std::int32_t id, api::IPSVariableType type,
                                  const std::u16string& parameter) {
  // Read on every call, so a change in the host's regional settings applies to the next set
  // command.
  const std::u16string separator =
      text::Utf8ToUtf16(platform::CurrentRegionalSettings().decimalSeparator);
  switch (type) {
    case api::IPSVariableType::vtBoolean: {
      // When conversion fails, the && short-circuits, so the setter is never called and the result
      // is false, the same as a refused value.
      auto value = ConvertBoolean(parameter, separator);
      return value && api::SetValueBoolean(id, *value);
    }
    case api::IPSVariableType::vtInteger: {
      auto value = ConvertInteger(parameter);
      return value && api::SetValueInteger(id, *value);
    }
    case api::IPSVariableType::vtFloat: {
      auto value = ConvertFloat(parameter, separator);
      return value && api::SetValueFloat(id, *value);
    }
    case api::IPSVariableType::vtString:
      // A string variable takes the parameter text as it stands, empty text included; there is no
      // conversion that could fail.
      return api::SetValueString(id, parameter);
  }
  // Nothing, rather than false, lets SetValue tell a variable type outside the four from a refused
  // value.
  return std::nullopt;
}

}  // namespace

// Copies sign, digits, a '.' in place of the regional separator and the exponent into `plain`,
// which from_chars then reads. With separator ",", "-1,5e3" becomes "-1.5e3" and gives -1500;
// "1.5" stops at the '.', pos falls short of the end, and the result is nothing.
std::optional<double> ConvertFloat(std::u16string_view text, std::u16string_view decimalSeparator) {
  // Rewritten into the locale-independent form that from_chars reads.
  std::string plain;
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    // A leading '+' is consumed but not copied.
    if (text[pos] == u'-') plain += '-';
    ++pos;
  }
  bool digits = false;
  bool separator = false;
  // Only one separator is taken; a second one ends the loop and then fails the end check. An empty
  // separator never matches, so only whole digits pass.
  while (pos < text.size()) {
    if (IsDigit(text[pos])) {
      plain += static_cast<char>(text[pos]);
      digits = true;
      ++pos;
    } else if (!separator && !decimalSeparator.empty() &&
               text.substr(pos, decimalSeparator.size()) == decimalSeparator) {
      plain += '.';
      separator = true;
      pos += decimalSeparator.size();
    } else {
      break;
    }
  }
  // Empty text, or a sign or separator alone, has no digits and is refused before any exponent is
  // read.
  if (!digits) return std::nullopt;
  if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
    plain += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
      plain += static_cast<char>(text[pos]);
      ++pos;
    }
    bool exponentDigits = false;
    while (pos < text.size() && IsDigit(text[pos])) {
      plain += static_cast<char>(text[pos]);
      exponentDigits = true;
      ++pos;
    }
    // An "e" with no digits after it, as in "3e" or "3e+", is refused.
    if (!exponentDigits) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // from_chars reports a value beyond the range of a double as an error, and that gives nothing
  // here.
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

std::optional<bool> ConvertBoolean(std::u16string_view text, std::u16string_view decimalSeparator) {
  // The number is tried first, so "0" and "0,0" (with separator ",") give false and "2" gives
  // true; the words are compared only when the text is not a number.
  if (auto number = ConvertFloat(text, decimalSeparator)) return *number != 0.0;
  if (EqualsIgnoringCase(text, u"TRUE")) return true;
  if (EqualsIgnoringCase(text, u"FALSE")) return false;
  return std::nullopt;
}

std::optional<std::int32_t> ConvertInteger(std::u16string_view text) {
  try {
    return ReadWholeNumber(text);
  } catch (const Error&) {
    return std::nullopt;  // the form of a number, but beyond 32 bits
  }
}

void SetValue(session::Session& session, const std::u16string& command) {
  const std::u16string variableName = text::GetObjectFromCommandline(command);
  // Trimmed so that the blanks around the value never reach a string variable or a converter.
  const std::u16string parameter = text::Trim(TextAfterArgument(command));

  const auto id =
      ResolveObjectArgument(variableName, session.currentDir, api::IPS_GetVariableIDByName);
  // A name that resolves to nothing and an ID that is not a variable get the same message.
  if (!id || !api::IPS_VariableExists(*id)) {
    session.Fail(u"Variable not found: " + variableName);
    session.commandOutcome = "variable not found";
    return;
  }
  const api::IPSVariable variable(api::IPS_GetVariable(*id));

  std::optional<bool> stored;
  try {
    stored = ConvertAndSet(*id, variable.VariableType(), parameter);
  } catch (const Error&) {
    stored = false;  // the server refused the call
  }
  // A setter that answers false did not store the value either; saying nothing would report
  // it as done.
  if (stored == false) {
    session.Fail(u"Operation failed.");
    session.commandOutcome = "failed";
  } else if (!stored) {
    session.Fail();  // nothing is said, but nothing was set either
    session.commandOutcome = "nothing set: variable type not supported";
  }
}

}  // namespace velmar::shell
