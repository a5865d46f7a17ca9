#pragma once

#include <cstdint>

namespace velmar::term {

// The window widths a client may report (Telnet NAWS, an SSH pty): output is laid out for at
// least 20 and at most 1000 columns, whatever a client claims.
inline constexpr std::int32_t kMinWindowWidth = 20;
inline constexpr std::int32_t kMaxWindowWidth = 1000;

}  // namespace velmar::term
