/*
 * Converts text between UTF-16, UTF-32 and UTF-8 one code point at a time. The writers AppendUtf16
 * and AppendUtf8 take one code point each; AppendUtf8 goes through EncodeUtf8. The readers
 * NextCodePoint and DecodeUtf8 each return one code point and tell the caller how far to advance,
 * so callers loop until the input is used up. No state is shared between calls.
 */
#include "text/utf.h"

#include <cstdint>

namespace velmar::text {

std::size_t Utf16Length(std::u32string_view text) {
  std::size_t units = 0;
  // Sums the per-code-point widths, e.g. U+0041 and U+1F600 give 1 + 2 = 3 units.
  for (const char32_t c : text) units += Utf16Length(c);
  return units;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  // The offset above 0x10000 is split into two 10-bit halves: U+1F600 gives 0xF600, so high 0xD800
  // + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
  if (c > 0xFFFF) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

std::size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  // Two bytes carry 11 bits, e.g. U+00E4 gives 0xC3 0xA4.
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  // Relies on c being at most U+10FFFF, which keeps this lead byte at 0xF4 or below.
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {  // ASCII, most of what the shell writes: no copy through the buffer
    out.push_back(static_cast<char>(c));
    return;
  }
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char16_t c = text[i++];
  // Any unpaired surrogate consumes one unit and yields U+FFFD. `i` was already advanced, so a
  // caller's loop always makes progress.
  if (IsHighSurrogate(c) && i < text.size() && IsLowSurrogate(text[i]))
    return CombineSurrogates(c, text[i++]);
  return IsSurrogate(c) ? kReplacementCharacter : c;
}

std::u16string ToUtf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t c : text) AppendUtf16(out, c);
  return out;
}

std::u32string ToUtf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(CombineSurrogates(text[i], text[i + 1]));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Utf8Sequence DecodeUtf8(std::string_view bytes) {
  using Status = Utf8Sequence::Status;
  const auto byteAt = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // Reads byte 0 unchecked, so `bytes` must not be empty.
  const std::uint8_t lead = byteAt(0);
  if (lead < 0x80) return {Status::Valid, lead, 1};

  std::size_t count = 0;  // continuation bytes expected
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;  // allowed range of the first continuation byte
  char32_t c = 0;
  // 0xC0 and 0xC1 would only start overlong forms, and 0xF5 and above would exceed U+10FFFF, so
  // such leads fall to Invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return {Status::Invalid, kReplacementCharacter, 1};
  }

  std::size_t i = 1;
  // `i` ends as the length of the well-formed prefix, e.g. E2 82 41 returns Invalid with length 2,
  // so the caller resumes at 0x41.
  for (std::size_t k = 0; k < count; ++k, ++i) {
    if (i >= bytes.size()) return {Status::Truncated, kReplacementCharacter, i};
    const std::uint8_t b = byteAt(i);
    const std::uint8_t min = k == 0 ? low : 0x80;
    const std::uint8_t max = k == 0 ? high : 0xBF;
    if (b < min || b > max) return {Status::Invalid, kReplacementCharacter, i};
    c = (c << 6) | (b & 0x3F);
  }
  return {Status::Valid, c, i};
}

}  // namespace velmar::text
