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
      return Kind::kUp;
    case U'B':
      return Kind::kDown;
    case U'C':
      return Kind::kRight;
    case U'D':
      return Kind::kLeft;
    case U'H':
      return Kind::kHome;
    case U'F':
      return Kind::kEnd;
    default:
      return Kind::kUnknown;
  }
}

}  // namespace

Key KeyDecoder::feed(char32_t c) {
  switch (std::exchange(state_, State::kText)) {
    case State::kText:
      break;
    case State::kCr:
      if (c == U'\n') return {};
      if (c == 0) {
        state_ = State::kCrNul;
        return {};
      }
      break;
    case State::kCrNul:
      if (c == U'\n') return {};
      break;
    case State::kEsc:
      if (c == U'[') {
        state_ = State::kCsi;
        parameters_.clear();
        return {};
      }
      if (c == U'O') {
        state_ = State::kSs3;
        return {};
      }
      break;
    case State::kCsi:
      if (isParameter(c)) {
        if (parameters_.size() < kMaxParameters) parameters_.push_back(static_cast<char>(c));
        state_ = State::kCsi;
        return {};
      }
      if (isFinal(c)) return csiKey(c);
      break;
    case State::kSs3:
      if (c >= 0x20 && c <= 0x7E) return {cursorKey(c)};
      break;
  }
  return typed(c);
}

Key KeyDecoder::typed(char32_t c) {
  switch (c) {
    case U'\r':
      state_ = State::kCr;
      return {Kind::kLineEnd};
    case U'\n':
      return {Kind::kLineEnd};
    case kEsc:
      state_ = State::kEsc;
      return {};
    case U'\b':
    case 0x7F:
      return {Kind::kErase};
    default:
      return {Kind::kCharacter, c};
  }
}

Key KeyDecoder::csiKey(char32_t final) const {
  if (final != U'~') return {cursorKey(final)};
  // VT220 keys: ESC "[" number "~", modifiers after a ";".
  const std::string first = parameters_.substr(0, parameters_.find(';'));
  if (first == "1" || first == "7") return {Kind::kHome};
  if (first == "4" || first == "8") return {Kind::kEnd};
  if (first == "3") return {Kind::kDelete};
  return {Kind::kUnknown};
}

}  // namespace velmar::term
