/*
 * Builds plain command lines from UTF-16 units. put hands each unit to KeyDecoder, appends
 * characters, expands tabs, handles erase and reports completion on any line end. take and
 * eraseLine start a fresh line. cleanup filters a finished line down to characters allowed in a
 * command.
 */
#include "term/line_input.h"

#include "text/arguments.h"
#include "text/utf.h"

namespace velmar::term {

std::u16string LineTooLongMessage() {
  return u"Line too long: more than " + text::IntToStr(kMaxLineLength) + u" characters.";
}

using text::IsHighSurrogate;
using text::IsLowSurrogate;

bool LineAssembler::put(char16_t c) {
  const Key key = keys_.feed(c);
  switch (key.kind) {
    case Key::Kind::None:
      return false;
    case Key::Kind::LineEnd:
      return true;
    default:
      break;
  }
  // The check runs before appending, so the line can exceed kMaxLineLength by one character or one
  // tab's spaces. After that, keys are ignored until the line end, and tooLong_ stays set.
  if (line_.size() > kMaxLineLength) {
    tooLong_ = true;
    return false;
  }
  if (key.kind == Key::Kind::Erase) {
    eraseChar();
  } else if (key.kind == Key::Kind::Character && key.character == U'\t') {
    // For example, with 3 units held, 8 - 3 % 8 = 5 spaces bring the line to 8.
    line_.append(kTabWidth - line_.size() % kTabWidth, u' ');
  } else if (key.kind == Key::Kind::Character) {
    line_.push_back(static_cast<char16_t>(key.character));
  }
  // Cursor and function keys mean nothing to a plain line.
  return false;
}

void LineAssembler::eraseChar() {
  if (line_.empty()) return;
  // A character outside the BMP is one character to the user: remove both halves.
  if (line_.size() >= 2 && IsLowSurrogate(line_.back()) &&
      IsHighSurrogate(line_[line_.size() - 2])) {
    line_.pop_back();
  }
  line_.pop_back();
}

void LineAssembler::eraseLine() {
  line_.clear();
  tooLong_ = false;
}

std::u16string LineAssembler::take() {
  std::u16string result;
  result.swap(line_);
  tooLong_ = false;
  return result;
}

std::u16string cleanup(std::u16string_view value, bool startup) {
  std::u16string result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    // Keeps printable ASCII only up to '}', so '~' (126) and DEL are removed.
    if (c >= 32 && c <= 125) {
      if (startup && (c == u'$' || c == u'\'' || c == u'{' || c == u'}')) continue;
      result.push_back(c);
    } else if (IsHighSurrogate(c)) {
      // A high surrogate is kept only together with the low surrogate right after it; an unpaired
      // one is dropped.
      if (i + 1 < value.size() && IsLowSurrogate(value[i + 1])) {
        result.push_back(c);
        result.push_back(value[++i]);
      }
    } else if (c >= 0xA0 && c != 0xFFFD && !IsLowSurrogate(c)) {
      result.push_back(c);
    }
  }
  return result;
}

}  // namespace velmar::term
