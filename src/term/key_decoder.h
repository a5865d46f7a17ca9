#pragma once

#include <cstdint>
#include <string>

namespace velmar::term {

// What a terminal's input amounts to once escape sequences and line ends are taken apart.
struct Key {
  enum class Kind : std::uint8_t {
    None,       // taken into a sequence or line end still in progress, or a line end's tail
    Character,  // `character`, control characters other than those below included
    LineEnd,    // CR, LF, CR LF, CR NUL or CR NUL LF: Enter
    Erase,      // Backspace (BS) or DEL, which a Backspace key sends
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    Delete,   // the Delete key (ESC "[3~"), not DEL
    Unknown,  // a complete escape sequence that names none of the keys above
  };
  Kind kind = Kind::None;
  char32_t character = 0;  // for kCharacter
};

// Turns the characters a terminal sends into keys, one character at a time, so that the
// plain line input and the line editor read keys alike, over Telnet and SSH.
//
// Line ends follow RFC 854 and 1123: CR LF, CR NUL, a bare CR and a bare LF each end a line;
// an LF, NUL or NUL LF right after a CR belongs to that line end, also when it arrives later.
//
// Escape sequences follow ECMA-48 as cursor and function keys send them: ESC "[", parameter
// bytes (0x20..0x3F) and one final byte (0x40..0x7E); ESC "O" and one final byte. Any other
// character breaks a sequence off and counts as typed (so that Enter always ends a line);
// ESC followed by anything else (Alt+key) drops the ESC and keeps the character.
class KeyDecoder {
 public:
  // Takes the next character (a UTF-16 code unit or a code point); gives the key it
  // completes, or Kind::None.
  Key feed(char32_t c);

 private:
  enum class State : std::uint8_t { Text, Cr, CrNul, Esc, Csi, Ss3 };

  Key typed(char32_t c);
  Key csiKey(char32_t final) const;

  State state_ = State::Text;
  std::string parameters_;  // of the CSI sequence in progress, the first few kept
};

}  // namespace velmar::term
