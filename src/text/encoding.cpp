#include "text/encoding.h"

#include <array>
#include <cstdint>

#include "text/utf.h"

namespace velmar::text {

namespace {

// Windows-1252 bytes 0x80..0x9F. The undefined bytes map to the C1 controls of the same value,
// as the host's own conversion does, so that no byte is lost on the way through Unicode.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr int kNoByte = -1;

// The code-page byte of a character, or kNoByte when the code page lacks it.
int CodePageByte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<int>(0x80 + i);
  }
  return kNoByte;
}

// Calls `emit(byte)` for each character of `text`, a surrogate pair counting as one character
// that no 8-bit encoding holds.
template <typename ByteOf, typename Emit>
void EncodeEightBit(std::u16string_view text, ByteOf byteOf, Emit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
      emit('?');
      continue;
    }
    const int byte = byteOf(c);
    emit(byte == kNoByte ? '?' : static_cast<char>(byte));
  }
}

}  // namespace

std::u16string CodePageToUnicode(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    text.push_back(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : static_cast<char16_t>(b));
  }
  return text;
}

std::string UnicodeToCodePage(std::u16string_view text) {
  // A leading run of ASCII, which is all of most texts (every request body), maps to itself.
  std::size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  std::string bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == text.size()) return bytes;
  bytes.reserve(text.size());
  EncodeEightBit(text.substr(ascii), CodePageByte, [&bytes](char b) { bytes.push_back(b); });
  return bytes;
}

std::string UnicodeToAscii(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  EncodeEightBit(
      text, [](char16_t c) { return c < 0x80 ? static_cast<int>(c) : kNoByte; },
      [&bytes](char b) { bytes.push_back(b); });
  return bytes;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) AppendUtf8(bytes, NextCodePoint(text, i));
  return bytes;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Sequence sequence = DecodeUtf8(bytes.substr(pos));
    pos += sequence.length;
    AppendUtf16(text, sequence.codePoint);
  }
  return text;
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Sequence sequence = DecodeUtf8(bytes.substr(pos));
    if (sequence.status != Utf8Sequence::Status::Valid) return false;
    pos += sequence.length;
  }
  return true;
}

std::u16string Utf8Repair(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  bool onlyAscii = true;
  for (const char16_t c : text) {
    const int byte = CodePageByte(c);
    // A character the code page lacks cannot stem from a byte read one per character: the
    // text already holds what the server meant.
    if (byte == kNoByte) return std::u16string(text);
    if (byte >= 0x80) onlyAscii = false;
    bytes.push_back(static_cast<char>(byte));
  }
  if (onlyAscii) return std::u16string(text);
  // Not UTF-8: the characters above 127 came as \u escapes and are right as they are.
  if (!IsValidUtf8(bytes)) return std::u16string(text);
  return Utf8ToUtf16(bytes);
}

}  // namespace velmar::text
