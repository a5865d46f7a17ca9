// A login attempt as every transport hands it to the access policy, and how it ended: the
// policy decides, the Telnet dialogue and the SSH server answer the client by it.
#pragma once

#include <string>

namespace velmar::session {

// What a client is told when its login is refused before any check, on every transport.
inline constexpr char kShutOutMessage[] = "Too many failed logins. Try again later.";
inline constexpr char kBusyMessage[] = "Too many logins at once. Try again later.";

enum class LoginOutcome {
  LoggedIn,   // for a key that is only offered: the client may sign with it
  Failed,     // wrong: answered as such, the connection may try again
  ShutOut,    // the client is shut out (or has as many attempts under way as it may fail)
  Busy,       // too many password checks wait already: nothing was checked
  Abandoned,  // the connection went while its check waited: nothing was checked
};

// A public key a client offers, or signs with to log in (SSH).
struct KeyAttempt {
  std::string fingerprint;  // "SHA256:..."
  bool authorized = false;  // listed for the user in the folder of authorized keys
  bool proven = false;      // signed by the client (the signature verified): the login itself
};

}  // namespace velmar::session
