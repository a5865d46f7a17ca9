// The login of a client that logs in inside the shell (Telnet): the shell asks for a name
// and a password, has them checked, and answers a failed attempt after a pause. Transports
// that authenticate before the shell starts (SSH) have no dialogue.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "access/authenticator.h"
#include "session/session.h"

namespace velmar::access {

class LoginDialogue {
 public:
  // Waits the pause after a failed attempt; none: the session's delay (cut short when the
  // connection closes).
  using Pause = std::function<void(session::Session&, std::chrono::milliseconds)>;
  // Checks a typed name and password.
  using Check = std::function<LoginResult(const std::string& name, std::string_view password)>;

  LoginDialogue(int attempts, std::chrono::milliseconds failurePause, Pause pause);

  // Asks for a name and a password until `check` lets the user in, `attempts` attempts have
  // failed, or an attempt ends otherwise (shut out, busy, abandoned); returns the last
  // result. A connection that closes meanwhile raises the error of its read.
  LoginResult Run(session::Session& session, const Check& check) const;

 private:
  LoginResult attempt(session::Session& session, bool first, const Check& check) const;

  int attempts_;
  std::chrono::milliseconds failurePause_;
  Pause pause_;
};

}  // namespace velmar::access
