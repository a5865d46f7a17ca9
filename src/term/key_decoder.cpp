/*
 * Decodes terminal input one character at a time with a small state machine. feed first resets the
 * pending state to Text, so a state lasts only when a branch sets it again. A character that does
 * not continue a sequence falls through to typed, which classifies it and may open a new CR or ESC
 * state. CSI parameter bytes gather in parameters_ for csiKey to read once the final byte arrives.
 */
#include "term/key_decoder.h"

#include <utility>

namespace velmar::term {

namespace {

using Kind = Key::Kind;

constexpr char32_t kEsc = 0x1B;
// Parameters beyond these are never needed to tell a key.
constexpr std::size_t kMaxParameters = 16;

bool isParameter(char32_t c) {
  return c >= 0x20 && c <= 0x3F;
}
bool isFinal(char32_t c) {
  return c >= 0x40 && c <= 0x7E;
}

// The key a cursor key's final byte names (after CSI or SS3).
Kind cursorKey(char32_t final) {
  switch (final) {
    case U'A':
      return Kind::Up;
    case U'B':
      return Kind::Down;
    case U'C':
      return Kind::Right;
    case U'D':
      return Kind::Left;
    case U'H':
      return Kind::Home;
    case U'F':
      return Kind::End;
    default:
      return Kind::Unknown;
  }
}

}  // namespace

Key KeyDecoder::feed(char32_t c) {
  // std::exchange clears state_ before the switch. For example, after ESC then 'x', the Esc case
  // falls through to typed('x') with state Text, so Alt+x gives Character 'x'.
  switch (std::exchange(state_, State::Text)) {
    case State::Text:
      break;
    case State::Cr:
      if (c == U'\n') return {};
      if (c == 0) {
        state_ = State::CrNul;
        return {};
      }
      break;
    case State::CrNul:
      if (c == U'\n') return {};
      break;
    case State::Esc:
      if (c == U'[') {
        state_ = State::Csi;
        parameters_.clear();
        return {};
      }
      if (c == U'O') {
        state_ = State::Ss3;
        return {};
      }
      break;
    case State::Csi:
      if (isParameter(c)) {
        // Parameter bytes past the cap are still consumed but not kept, and the Csi state is set
        // again because the exchange cleared it.
        if (parameters_.size() < kMaxParameters) parameters_.push_back(static_cast<char>(c));
        state_ = State::Csi;
        return {};
      }
      if (isFinal(c)) return csiKey(c);
      break;
    case State::Ss3:
      if (c >= 0x20 && c <= 0x7E) return {cursorKey(c)};
      break;
  }
  return typed(c);
}

Key KeyDecoder::typed(char32_t c) {
  switch (c) {
    case U'\r':
      state_ = State::Cr;
      return {Kind::LineEnd};
    case U'\n':
      return {Kind::LineEnd};
    case kEsc:
      state_ = State::Esc;
      return {};
    case U'\b':
    case 0x7F:
      return {Kind::Erase};
    default:
      return {Kind::Character, c};
  }
}

Key KeyDecoder::csiKey(char32_t final) const {
  if (final != U'~') return {cursorKey(final)};
  // VT220 keys: ESC "[" number "~", modifiers after a ";".
  const std::string first = parameters_.substr(0, parameters_.find(';'));
  // Only the number before the first ';' counts, so a modified key such as ESC "[3;5~" still gives
  // Delete.
  if (first == "1" || first == "7") return {Kind::Home};
  if (first == "4" || first == "8") return {Kind::End};
  if (first == "3") return {Kind::Delete};
  return {Kind::Unknown};
}

}  // namespace velmar::term
