/*
 * Tests the UTF conversions. DecodeUtf8 reads one sequence from the front of a byte string and
 * reports a status, a code point and the number of bytes consumed. AppendUtf8 and AppendUtf16
 * encode a single code point, and ToUtf32 and ToUtf16 convert whole strings. Encoders and decoders
 * are checked against each other by round trips.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::text {
namespace {

using Status = Utf8Sequence::Status;

TEST(DecodeUtf8, ReadsOneSequenceByTheWellFormedRanges) {
  struct Case {
    const char* name;
    std::string bytes;
    Status status;
    char32_t codePoint;
    std::size_t length;
  };
  // Overlong forms, surrogates, values above U+10FFFF and lead bytes from F5 upward are rejected
  // at the first byte, with length 1. A sequence broken at its third byte reports length 2, the
  // bytes valid so far. A truncated sequence reports every byte that was available.
  const Case cases[] = {
      {"ascii", "ab", Status::Valid, U'a', 1},
      {"nul", std::string(1, '\0'), Status::Valid, 0, 1},
      {"two bytes", "\xC3\xA4x", Status::Valid, U'\u00e4', 2},
      {"lowest two bytes", "\xC2\x80", Status::Valid, 0x80, 2},
      {"three bytes", "\xE2\x82\xAC", Status::Valid, U'\u20ac', 3},
      {"last before surrogates", "\xED\x9F\xBF", Status::Valid, 0xD7FF, 3},
      {"four bytes", "\xF0\x9F\x98\x80", Status::Valid, U'\U0001F600', 4},
      {"last code point", "\xF4\x8F\xBF\xBF", Status::Valid, 0x10FFFF, 4},
      {"truncated two", "\xC3", Status::Truncated, kReplacementCharacter, 1},
      {"truncated four", "\xF0\x9F\x98", Status::Truncated, kReplacementCharacter, 3},
      {"continuation first", "\x80", Status::Invalid, kReplacementCharacter, 1},
      {"overlong C0", "\xC0\xAF", Status::Invalid, kReplacementCharacter, 1},
      {"overlong three", "\xE0\x80\xAF", Status::Invalid, kReplacementCharacter, 1},
      {"overlong four", "\xF0\x8F\xBF\xBF", Status::Invalid, kReplacementCharacter, 1},
      {"surrogate", "\xED\xA0\x80", Status::Invalid, kReplacementCharacter, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Status::Invalid, kReplacementCharacter, 1},
      {"F5 lead", "\xF5\x80\x80\x80", Status::Invalid, kReplacementCharacter, 1},
      {"broken third byte",
       "\xE2\x82"
       "A",
       Status::Invalid, kReplacementCharacter, 2},
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8(c.bytes);
    EXPECT_EQ(sequence.status, c.status) << c.name;
    EXPECT_EQ(sequence.codePoint, c.codePoint) << c.name;
    EXPECT_EQ(sequence.length, c.length) << c.name;
  }
}

TEST(AppendUtf8, WritesEachLengthAndDecodesBack) {
  const struct {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  // Each pair of cases holds the first and last code point of one encoded length, from one to four
  // bytes, so both edges of every length are checked. The leading "x" shows that AppendUtf8
  // appends rather than overwrites.
  for (const auto& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned>(c.c);
    const Utf8Sequence back = DecodeUtf8(c.bytes);
    EXPECT_EQ(back.status, Status::Valid);
    EXPECT_EQ(back.codePoint, c.c);
    EXPECT_EQ(back.length, c.bytes.size());
  }
}

TEST(Utf16, PairsAboveTheBasicPlaneAndKeepsUnpairedSurrogates) {
  std::u16string out;
  AppendUtf16(out, U'\u00e4');
  AppendUtf16(out, U'\U0001F600');
  AppendUtf16(out, U'\U0010FFFF');
  EXPECT_EQ(out, u"\u00e4\U0001F600\U0010FFFF");
  EXPECT_EQ(CombineSurrogates(0xD83D, 0xDE00), U'\U0001F600');
  EXPECT_EQ(Utf16Length(U'\uFFFF'), 1u);
  EXPECT_EQ(Utf16Length(U'\U00010000'), 2u);
  // The length is summed per code point: 1 + 2 + 1 = 4.
  EXPECT_EQ(Utf16Length(U"a\U0001F600\u00e4"), 4u);

  EXPECT_EQ(ToUtf32(u"a\U0001F600b"), U"a\U0001F600b");
  EXPECT_EQ(ToUtf16(U"a\U0001F600b"), u"a\U0001F600b");
  // A lone half, a pair in the wrong order and a half at the end stay as they are.
  const std::u16string broken = {0xD83D, u'x', 0xDE00, 0xD83D, 0xDE00, 0xD83D};
  const std::u32string expected = {0xD83D, U'x', 0xDE00, 0x1F600, 0xD83D};
  EXPECT_EQ(ToUtf32(broken), expected);
  EXPECT_EQ(ToUtf16(expected), broken);
}

}  // namespace
}  // namespace velmar::text
