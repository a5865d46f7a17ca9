// The user levels and what each may run; the command rows carry the level they need.
#pragma once

#include <cstdint>

namespace velmar::session {

inline constexpr std::uint8_t kLevelGuest = 1;     // looks around: help, ls, cd, show, find, ...
inline constexpr std::uint8_t kLevelOperator = 5;  // also changes the home: set, run, ping
inline constexpr std::uint8_t kLevelAdmin = 10;    // also sees who is connected: who

}  // namespace velmar::session
