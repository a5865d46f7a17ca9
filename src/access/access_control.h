// Access decided in one place for every transport: whether a client gets in (login against
// the users file, brute-force limits), what each user may run (levels, read-only mode), and
// the audit trail of it all. The sessions of both transports ask it through
// session::AccessPolicy, and a Telnet client logs in there, in the login dialogue; the SSH
// transport, which logs its users in before a session starts, asks through the Transport*
// and Check* calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/audit.h"
#include "access/authenticator.h"
#include "access/connection_audit.h"
#include "access/login_dialogue.h"
#include "access/login_limiter.h"
#include "access/password_checks.h"
#include "access/unauthenticated_connections.h"
#include "access/users_file.h"
#include "session/login_deadlines.h"
#include "session/session.h"
#include "session/session_registry.h"

namespace velmar::access {

struct AccessSettings {
  // set and run are refused for everyone.
  bool readOnly = false;
  // Failed logins in the login dialogue (Telnet) before the connection is closed; the SSH
  // server counts its own (ssh::ServerConfig::maxAttempts).
  int attempts = 3;
  // The pause after each failed login in the dialogue, before "Login incorrect".
  std::chrono::milliseconds failurePause{2000};
  // A login in the dialogue not completed within this time closes the connection. The SSH
  // server's limit is its own setting, watched by the same loginDeadlines().
  std::chrono::milliseconds timeLimit{60000};
  // How the pause after a failed login is waited; by default the session's delay (cut short
  // when the connection closes). Tests record the pauses instead of waiting them.
  std::function<void(session::Session&, std::chrono::milliseconds)> pause;
  LoginLimits limiter;
  LoginLimiter::Now now = &std::chrono::steady_clock::now;
  // Password checks at once, and waiting for their turn.
  PasswordChecks::Limits checks = PasswordChecks::DefaultLimits();
  // Connections of one client that have not logged in, at most (0: no limit). OpenSSH's
  // MaxStartups starts refusing at 10 unauthenticated connections in all; here the bound is
  // per client, so that one client cannot keep the others out.
  std::size_t maxUnauthenticated = 10;
  // How a password is checked against a hash (none: VerifyPassword); tests count the checks.
  Authenticator::Verify verify;
};

class AccessControl : public session::AccessPolicy {
 public:
  using LoginOutcome = access::LoginOutcome;

  explicit AccessControl(AccessSettings settings = {},
                         std::shared_ptr<AuditTrail> audit = std::make_shared<AuditTrail>());
  ~AccessControl() override;

  // The users who may log in; null (the default) means no login: every client is the guest
  // with every command. Every login checked from now on uses them; a session of a user who
  // is no longer in them is ended (with "Your account was removed."), and a changed level
  // applies from the session's next command.
  void SetUsers(std::shared_ptr<const Users> users);
  std::shared_ptr<const Users> users() const { return authenticator_.users(); }

  AuditTrail& audit() { return *audit_; }
  // What watches the login time limit; a transport that logs its users in itself (SSH)
  // shares it, so that one thread watches the logins of both.
  std::shared_ptr<session::LoginDeadlines> loginDeadlines() const { return deadlines_; }

  // The sessions `who` lists (logged in, or guests), in the order they were opened.
  std::vector<session::SessionInfo> Sessions() const { return registry_.Listed(); }

  // A new connection from `peer` (address and port), before a thread is spent on it: its
  // place among the client's connections that have not logged in, held until it ends. Null
  // (after an audit line) when the client has as many as it may.
  std::shared_ptr<void> AdmitConnection(const std::string& peer, std::string_view transport);
  // A connection to `transport` was turned away by the connection limits before any session,
  // for `reason`.
  void ConnectionRefused(const std::string& peer, std::string_view transport,
                         std::string_view reason = "too many connections");

  // For a transport that authenticates before the shell starts (SSH), named `transport` in
  // the audit lines. A connection has opened: false when its client is shut out.
  bool TransportOpened(const std::string& peer, std::string_view transport);
  // A password login (see Authenticator::CheckPassword); `wanted` tells whether the
  // connection still waits for it.
  LoginOutcome CheckPassword(const std::string& name, std::string_view password,
                             const std::string& peer, std::string_view transport,
                             const std::function<bool()>& wanted);
  // A key offered or signed (see Authenticator::CheckKey).
  LoginOutcome CheckKey(const std::string& name, const KeyAttempt& key, const std::string& peer,
                        std::string_view transport);
  // The connection has ended; `user` is empty when nobody logged in.
  void TransportClosed(const std::string& peer, const std::string& user,
                       std::string_view transport);

  // session::AccessPolicy
  bool Opened(session::Session& session) override;
  bool Login(session::Session& session) override;
  bool Permit(session::Session& session, const session::Command& command,
              const std::u16string& commandline) override;
  void Ran(session::Session& session, const session::Command& command,
           const std::u16string& commandline, const std::string& outcome) override;
  void Closed(session::Session& session) override;

 private:
  bool admitAuthenticated(session::Session& session);
  void setUser(session::Session& session, const std::string& user, std::uint8_t level);
  // Takes the level the users file gives the session's user now; false once the user has
  // been removed.
  bool followUsersFile(session::Session& session);
  AuditSubject subject(const session::Session& session) const;
  ConnectionAudit connections() { return ConnectionAudit(*audit_); }

  AccessSettings settings_;
  std::shared_ptr<AuditTrail> audit_;
  Authenticator authenticator_;
  LoginDialogue dialogue_;
  UnauthenticatedConnections unauthenticated_;
  session::SessionRegistry registry_;
  std::shared_ptr<session::LoginDeadlines> deadlines_;
};

// Loads the users file at `path` into `access`. On failure the users loaded before stay and
// the message is returned; warnings (a file others may read) are added to `warnings`.
std::string ReloadUsers(AccessControl& access, const std::string& path,
                        std::vector<std::string>* warnings = nullptr);

}  // namespace velmar::access
