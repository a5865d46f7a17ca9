/*
 * Turns JsonArg values into JsonValues and gathers them into a new JSON array, in the order given.
 * Each kind maps to its JsonValue maker, and a byte string is first widened to UTF-16 through the
 * code page.
 */
#include <initializer_list>
#include <string>
#include <vector>

#include "json/code_page.h"
#include "json/value.h"

namespace velmar::json {

JsonValue JsonArg::ToValue() const {
  switch (kind_) {
    case Kind::Int:
      return JsonValue::MakeInt(int_);
    case Kind::Boolean:
      return JsonValue::MakeBoolean(bool_);
    case Kind::Double:
      return JsonValue::MakeDouble(double_);
    case Kind::Unicode:
      return JsonValue::MakeString(unicode_);
    case Kind::String:
      break;
  }
  // Each byte becomes exactly one UTF-16 unit through the code page, so the result has as many
  // units as the input has bytes.
  std::u16string text(text_.size(), u'\0');
  for (std::size_t i = 0; i < text_.size(); ++i)
    text[i] = detail::CodePageUnit(static_cast<unsigned char>(text_[i]));
  return JsonValue::MakeString(std::move(text));
}

JsonValue ArrayOf(std::initializer_list<JsonArg> args) {
  JsonValue array = JsonValue::MakeArray();
  for (const JsonArg& arg : args) array.AsArray()->Add(arg.ToValue());
  return array;
}

JsonValue ArrayOf(const std::vector<JsonArg>& args) {
  JsonValue array = JsonValue::MakeArray();
  for (const JsonArg& arg : args) array.AsArray()->Add(arg.ToValue());
  return array;
}

}  // namespace velmar::json
