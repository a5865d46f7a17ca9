#include "text/console_layout.h"

#include <algorithm>
#include <limits>

#include "text/encoding.h"

namespace velmar::text {

namespace {

constexpr char16_t kEsc = u'\x1b';

// The hidden-character count without the 32-bit limit of the public result. Only a complete
// select-graphic-rendition sequence (ESC "[", digits and semicolons, "m") is hidden: that is
// every sequence this program writes, and any other text that merely starts with an ESC and
// meets an "m" later is visible width. One pass over the text.
std::int64_t CountHidden64(std::u16string_view value) {
  std::int64_t count = 0;
  std::size_t esc = value.find(kEsc);
  while (esc != std::u16string_view::npos) {
    std::size_t end = esc + 1;
    if (end < value.size() && value[end] == u'[') {
      ++end;
      while (end < value.size() &&
             ((value[end] >= u'0' && value[end] <= u'9') || value[end] == u';'))
        ++end;
      if (end < value.size() && value[end] == u'm') {
        count += static_cast<std::int64_t>(end - esc + 1);
        esc = value.find(kEsc, end + 1);
        continue;
      }
    }
    esc = value.find(kEsc, esc + 1);
  }
  return count;
}

std::u16string LimitChars64(std::u16string_view value, std::int64_t limit) {
  const std::int64_t keep = limit + CountHidden64(value);
  if (keep <= 0) return {};
  return std::u16string(
      value.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(keep, value.size()))));
}

// The end of the colour sequence that starts at `esc` (ESC "[", digits and semicolons, "m"),
// or `esc` when none starts there.
std::size_t ColourSequenceEnd(std::u16string_view value, std::size_t esc) {
  std::size_t end = esc + 1;
  if (end >= value.size() || value[end] != u'[') return esc;
  ++end;
  while (end < value.size() && ((value[end] >= u'0' && value[end] <= u'9') || value[end] == u';'))
    ++end;
  return end < value.size() && value[end] == u'm' ? end + 1 : esc;
}

}  // namespace

std::u16string LimitColumns(std::u16string_view value, std::int32_t limit) {
  std::int64_t column = 0;
  std::size_t kept = 0;
  while (kept < value.size()) {
    if (value[kept] == kEsc) {
      const std::size_t end = ColourSequenceEnd(value, kept);
      if (end != kept) {
        kept = end;
        continue;
      }
    }
    const std::int64_t next =
        value[kept] == u'\t' ? (column / kTabStop + 1) * kTabStop : column + 1;
    if (next > limit) break;
    column = next;
    ++kept;
  }
  // The colour sequences of the part cut off still apply (a reset above all).
  std::u16string result(value.substr(0, kept));
  for (std::size_t esc = value.find(kEsc, kept); esc != std::u16string_view::npos;
       esc = value.find(kEsc, esc + 1)) {
    const std::size_t end = ColourSequenceEnd(value, esc);
    result.append(value.substr(esc, end - esc));
  }
  return result;
}

std::int32_t CountHiddenChars(std::u16string_view value) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(CountHidden64(value), std::numeric_limits<std::int32_t>::max()));
}

std::u16string LimitChars(std::u16string_view value, std::int32_t limit) {
  return LimitChars64(value, limit);
}

std::u16string ReplaceLF(std::u16string_view value) {
  std::u16string result;
  result.reserve(value.size() + value.size() / 8);
  for (const char16_t c : value) {
    if (c == u'\r') continue;
    if (c == u'\n') result.push_back(u'\r');
    result.push_back(c);
  }
  return result;
}

std::string WriteFormatedBytes(std::u16string_view line, std::int32_t width, bool tabsAsColumns) {
  const std::size_t space = line.find(u' ');
  const std::u16string_view rest =
      space == std::u16string_view::npos ? line : line.substr(space + 1);
  const std::u16string cut = tabsAsColumns ? LimitColumns(rest, width) : LimitChars64(rest, width);
  std::string bytes = Utf16ToUtf8(ReplaceLF(cut));
  bytes.append("\r\n");
  return bytes;
}

std::string WriteFormatedBytes(std::u16string_view line) {
  return WriteFormatedBytes(line, gConsoleChars.load(std::memory_order_relaxed));
}

std::string WriteFormatedBytes(const std::vector<std::u16string>& lines) {
  std::string bytes;
  for (const std::u16string& line : lines) bytes += WriteFormatedBytes(line);
  return bytes;
}

}  // namespace velmar::text
