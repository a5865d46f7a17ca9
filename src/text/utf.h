#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::text {

// The arithmetic of UTF-8 and UTF-16 that every reader and writer of text shares: what a
// code point takes in either form, and how surrogate pairs are made and taken apart.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// The code point of a surrogate pair.
constexpr char32_t CombineSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
         (static_cast<char32_t>(low) - 0xDC00);
}

// Code units a code point takes in UTF-16: two above U+FFFF.
constexpr std::size_t Utf16Length(char32_t c) {
  return c > 0xFFFF ? 2 : 1;
}
std::size_t Utf16Length(std::u32string_view text);

// Appends `c` as UTF-16: one code unit, or a surrogate pair above U+FFFF.
void AppendUtf16(std::u16string& out, char32_t c);
// Appends `c` (at most U+10FFFF) as UTF-8, one to four bytes. A surrogate is written as it
// is; callers that must not send one replace it first.
void AppendUtf8(std::string& out, char32_t c);
// Writes `c` (at most U+10FFFF) as UTF-8 into `out`, which has room for four bytes; the
// number of bytes written.
std::size_t EncodeUtf8(char32_t c, char* out);
// The code point at `text[i]`, with `i` moved past it: a surrogate pair as one code point, an
// unpaired surrogate as U+FFFD.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i);

std::u16string ToUtf16(std::u32string_view text);
// Code points of `text`; an unpaired surrogate stays as it is.
std::u32string ToUtf32(std::u16string_view text);

// One UTF-8 sequence read from the start of some bytes.
struct Utf8Sequence {
  enum class Status : unsigned char {
    Valid,      // a well-formed sequence: `codePoint`, `length` bytes
    Truncated,  // well-formed so far, but the bytes end before the sequence does
    Invalid,    // not well-formed; the byte after the `length` bytes (or the lead) breaks it
  };
  Status status;
  char32_t codePoint;  // kReplacementCharacter unless valid
  // Bytes that belong to it: the whole sequence, or its longest well-formed start (at
  // least the lead byte), which counts as one invalid piece.
  std::size_t length;
};

// Reads the sequence at the start of `bytes` (not empty) by the well-formed byte ranges of
// Unicode: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Sequence DecodeUtf8(std::string_view bytes);

}  // namespace velmar::text
