/*
 * Tests KeyDecoder by feeding it code points one at a time and rendering every key it reports as
 * one short token, so each case can compare the result with one expected string. Three tables
 * cover how line ends are told apart, how escape sequences map to named keys, and what survives
 * when a sequence is broken off. Each case gets a fresh decoder from keys(), so a half-read
 * sequence or a pending CR never carries over from one case into the next.
 */
#include "term/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::term {
namespace {

using Kind = Key::Kind;

// The keys a run of characters gives, in a notation that shows a failing case at a glance:
// a typed character as itself (control characters as ^X), every other key by its name.
std::string keys(std::u32string_view input) {
  // By Key::Kind, in its order.
  static constexpr const char* kNames[] = {"",      "",     "Enter", "Erase", "Up",     "Down",
                                           "Right", "Left", "Home",  "End",   "Delete", "Unknown"};
  // A new decoder for every call keeps state such as a pending ESC or a CR that is waiting for its
  // LF or NUL local to one input.
  KeyDecoder decoder;
  std::string out;
  for (const char32_t c : input) {
    const Key key = decoder.feed(c);
    // None means the decoder swallowed the character, either as part of a sequence still being
    // read or as the second half of a line end. It adds no token.
    if (key.kind == Kind::None) continue;
    if (!out.empty()) out += ' ';
    if (key.kind != Kind::Character) {
      // Indexes kNames by the enum value, so the table must follow Key::Kind's order. The empty
      // entries stand for None and Character, which never reach this line.
      out += kNames[static_cast<int>(key.kind)];
    } else if (key.character < 0x20) {
      out += '^';
      // Caret notation: 0x01 + 0x40 is 'A', giving ^A. NUL gives ^@ and TAB (0x09) gives ^I.
      out += static_cast<char>(key.character + 0x40);
    } else if (key.character < 0x80) {
      out += static_cast<char>(key.character);
    } else {
      // Shown in decimal, so U+00E4 prints as "U+228" and U+1F600 as "U+128512".
      out += "U+" + std::to_string(static_cast<unsigned>(key.character));
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::u32string input;
  const char* keys;
};

// Only the first LF or NUL after a CR belongs to the line end. In "CR NUL NUL" the second NUL is
// typed as ^@, and in "CR CR" each CR is a separate Enter.
TEST(KeyDecoder, TellsLineEndsApart) {
  const Case cases[] = {
      {"CR LF", U"a\r\nb", "a Enter b"},
      {"CR NUL", std::u32string(U"a\r\0b", 4), "a Enter b"},
      {"CR NUL LF", std::u32string(U"a\r\0\nb", 5), "a Enter b"},
      {"bare CR", U"a\rb", "a Enter b"},
      {"bare LF", U"a\nb", "a Enter b"},
      {"LF LF", U"\n\n", "Enter Enter"},
      {"CR CR", U"\r\r\n", "Enter Enter"},
      {"CR LF LF", U"\r\n\n", "Enter Enter"},
      {"NUL alone is typed", std::u32string(U"\0a", 2), "^@ a"},
      {"CR NUL NUL", std::u32string(U"\r\0\0", 3), "Enter ^@"},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.input), c.keys) << c.name;
}

TEST(KeyDecoder, TellsKeysFromEscapeSequences) {
  const Case cases[] = {
      {"arrows", U"\x1b[A\x1b[B\x1b[C\x1b[D", "Up Down Right Left"},
      {"SS3 arrows", U"\x1bOA\x1bOD", "Up Left"},
      {"home and end", U"\x1b[H\x1b[F\x1bOH\x1bOF", "Home End Home End"},
      {"VT220 home, end, delete", U"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[3~",
       "Home Home End End Delete"},
      {"modifiers", U"\x1b[1;5C\x1b[3;2~", "Right Delete"},
      {"unknown sequences", U"\x1b[5~\x1bOP\x1b[Z", "Unknown Unknown Unknown"},
      {"long parameters", U"\x1b[" + std::u32string(100, U'1') + U"~x", "Unknown x"},
      {"backspace and DEL", U"a\b\x7f", "a Erase Erase"},
      {"control characters", U"\x01\x03\t", "^A ^C ^I"},
      {"non-ASCII", U"\u00e4\U0001F600", "U+228 U+128512"},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.input), c.keys) << c.name;
}

// When a sequence breaks off, the ESC and any parameters read so far are dropped, and the
// character that broke it is decoded as itself.
TEST(KeyDecoder, BrokenSequencesKeepWhatWasTyped) {
  const Case cases[] = {
      {"Alt+key drops the ESC", U"\x1bx", "x"},
      {"ESC ESC", U"\x1b\x1b[A", "Up"},
      {"lone ESC before Enter", U"\x1b\r", "Enter"},
      {"Enter breaks CSI", U"\x1b[1\r", "Enter"},
      {"Enter breaks SS3", U"\x1bO\r", "Enter"},
      {"DEL breaks CSI", U"\x1b[\x7f", "Erase"},
      {"non-ASCII breaks CSI", U"\x1b[\u00e4", "U+228"},
      {"non-ASCII after ESC", U"\x1b\u00e4", "U+228"},
      {"CR then ESC sequence", U"\r\x1b[A", "Enter Up"},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.input), c.keys) << c.name;
}

}  // namespace
}  // namespace velmar::term
