#include "access/access_control.h"

#include "text/encoding.h"

namespace velmar::access {

AccessControl::AccessControl(AccessSettings settings, std::shared_ptr<AuditTrail> audit)
    : settings_(std::move(settings)),
      audit_(audit ? std::move(audit) : std::make_shared<AuditTrail>()),
      authenticator_({settings_.limiter, settings_.now, settings_.checks, settings_.verify},
                     *audit_),
      dialogue_(settings_.attempts, settings_.failurePause, settings_.pause),
      unauthenticated_(settings_.maxUnauthenticated),
      deadlines_(std::make_shared<session::LoginDeadlines>()) {}

AccessControl::~AccessControl() = default;

void AccessControl::SetUsers(std::shared_ptr<const Users> users) {
  authenticator_.SetUsers(users);
  if (!users) return;
  const auto levelOf = [&users](const std::string& name) -> std::optional<std::uint8_t> {
    const User* user = FindUser(*users, name);
    return user ? std::optional<std::uint8_t>(user->level) : std::nullopt;
  };
  for (const auto& ended : registry_.ApplyUsers(levelOf)) {
    audit_->Log("session ended user=" + AuditQuote(ended.user, kMaxNameLength) + " peer=" +
                ended.peer + TransportField(ended.transport) + " reason=\"account removed\"");
  }
}

std::string AccessControl::who(const session::Session& session) const {
  const auto identity = registry_.IdentityOf(session);
  // The name in quotes, guest for a shell without login, "-" before a login.
  const std::string name = identity.loggedIn ? AuditQuote(identity.user, kMaxNameLength)
                           : identity.guest  ? "guest"
                                             : "-";
  return "user=" + name + " peer=" + session.peer() + TransportField(session.transport());
}

std::shared_ptr<void> AccessControl::AdmitConnection(const std::string& peer,
                                                     std::string_view transport) {
  // Without users every client is in at once: nothing to wait for.
  if (!users()) return std::make_shared<bool>();
  std::shared_ptr<void> place = unauthenticated_.Admit(peer);
  if (!place) {
    audit_->Log("connection refused peer=" + peer + TransportField(transport) +
                " reason=\"too many connections not logged in\"");
  }
  return place;
}

void AccessControl::ConnectionRefused(const std::string& peer, std::string_view transport,
                                      std::string_view reason) {
  audit_->Log("connection refused peer=" + peer + TransportField(transport) +
              " reason=" + AuditQuote(reason));
}

bool AccessControl::Opened(session::Session& session) {
  if (!session.authenticatedUser().empty()) {
    // The transport has let the user in and logged the connection (see TransportOpened).
    registry_.Add(session, false);
    return true;
  }
  const bool guest = !users();
  registry_.Add(session, guest);
  audit_->Log("connection opened peer=" + session.peer());
  if (!guest && authenticator_.ShutOut(session.peer())) {
    audit_->Log("login refused peer=" + session.peer() + " reason=\"too many failed logins\"");
    session.WriteLn(kShutOutMessage);
    return false;
  }
  return true;
}

bool AccessControl::Login(session::Session& session) {
  if (!session.authenticatedUser().empty()) return admitAuthenticated(session);
  if (!users()) return true;  // no login: the guest

  session::Client& client = session.client();
  // Closing the connection wakes its blocked read.
  session::LoginDeadlines::Watch deadline =
      deadlines_->Start(settings_.timeLimit, [&client] { client.Disconnect(); });
  struct LogExpiry {
    session::LoginDeadlines::Watch& deadline;
    AuditTrail& audit;
    const std::string& peer;
    ~LogExpiry() {
      if (deadline.End()) audit.Log("login time limit passed peer=" + peer);
    }
  } logExpiry{deadline, *audit_, session.peer()};

  const LoginResult result = dialogue_.Run(session, [&](const std::string& name,
                                                        std::string_view password) {
    return authenticator_.CheckPassword(name, password, {session.peer(), session.transport(), {}},
                                        [&client] { return client.Connected(); });
  });
  if (result.outcome != LoginOutcome::LoggedIn) return false;
  setUser(session, result.user, result.level);
  unauthenticated_.Release(session.peer());
  return true;
}

bool AccessControl::admitAuthenticated(session::Session& session) {
  // The users file may have changed since the transport checked the user.
  const std::shared_ptr<const Users> users = this->users();
  const User* user = users ? FindUser(*users, session.authenticatedUser()) : nullptr;
  if (!user) {
    audit_->Log("login refused user=" + AuditQuote(session.authenticatedUser(), kMaxNameLength) +
                " peer=" + session.peer() + TransportField(session.transport()) +
                " reason=\"not in the users file\"");
    session.WriteLn(u"Permission denied.");
    return false;
  }
  setUser(session, user->name, user->level);
  return true;
}

void AccessControl::setUser(session::Session& session, const std::string& user,
                            std::uint8_t level) {
  session.user = user;
  session.userlevel = level;
  registry_.LoggedIn(session, user, level);
}

bool AccessControl::TransportOpened(const std::string& peer, std::string_view transport) {
  audit_->Log("connection opened peer=" + peer + TransportField(transport));
  if (users() && authenticator_.ShutOut(peer)) {
    audit_->Log("login refused peer=" + peer + TransportField(transport) +
                " reason=\"too many failed logins\"");
    return false;
  }
  return true;
}

AccessControl::LoginOutcome AccessControl::CheckPassword(const std::string& name,
                                                         std::string_view password,
                                                         const std::string& peer,
                                                         std::string_view transport,
                                                         const std::function<bool()>& wanted) {
  if (!users()) return LoginOutcome::Failed;
  const LoginResult result =
      authenticator_.CheckPassword(name, password, {peer, transport, "password"}, wanted);
  if (result.outcome == LoginOutcome::LoggedIn) unauthenticated_.Release(peer);
  return result.outcome;
}

AccessControl::LoginOutcome AccessControl::CheckKey(const std::string& name, const KeyAttempt& key,
                                                    const std::string& peer,
                                                    std::string_view transport) {
  if (!users()) return LoginOutcome::Failed;
  const LoginResult result = authenticator_.CheckKey(name, key, {peer, transport, "key"});
  if (result.outcome == LoginOutcome::LoggedIn && key.proven) unauthenticated_.Release(peer);
  return result.outcome;
}

void AccessControl::TransportClosed(const std::string& peer, const std::string& user,
                                    std::string_view transport) {
  unauthenticated_.Release(peer);
  audit_->Log("connection closed user=" + (user.empty() ? "-" : AuditQuote(user, kMaxNameLength)) +
              " peer=" + peer + TransportField(transport));
}

bool AccessControl::followUsersFile(session::Session& session) {
  const auto standing = registry_.StandingOf(session);
  if (!standing) return true;
  session.userlevel = standing->level;
  return !standing->removed;
}

bool AccessControl::Permit(session::Session& session, const session::Command& command,
                           const std::u16string& commandline) {
  const bool removed = !followUsersFile(session);
  const bool readOnly = settings_.readOnly && command.changesHome;
  const bool refused =
      removed || readOnly || (!session.user.empty() && session.userlevel < command.level);
  if (refused) {
    audit_->Log("permission denied " + who(session) +
                " command=" + AuditQuote(text::Utf16ToUtf8(commandline)) +
                (readOnly ? " reason=\"read-only\"" : ""));
  }
  return !refused;
}

void AccessControl::Ran(session::Session& session, const session::Command& command,
                        const std::u16string& commandline, const std::string& outcome) {
  if (command.changesHome) {
    audit_->Log("change " + who(session) + " command=" +
                AuditQuote(text::Utf16ToUtf8(commandline)) + " outcome=" + AuditQuote(outcome));
  }
  registry_.SetPath(session, session.prompt);
  // The next prompt shows the level the users file gives now.
  followUsersFile(session);
}

void AccessControl::Closed(session::Session& session) {
  const auto standing = registry_.StandingOf(session);
  if (standing && standing->removed) {
    try {
      session.WriteLn(u"Your account was removed.");
    } catch (const std::exception&) {
      // The client is gone already.
    }
  }
  // The server ended it (a client that reads nothing, an idle session): say why.
  const std::string& reason = session.client().closeReason();
  if (!reason.empty())
    audit_->Log("connection dropped " + who(session) + " reason=" + AuditQuote(reason));
  const std::string line = "connection closed " + who(session);
  registry_.Remove(session);
  unauthenticated_.Release(session.peer());
  // A transport that let the user in logs the end of its connection itself.
  if (session.authenticatedUser().empty()) audit_->Log(line);
}

std::string ReloadUsers(AccessControl& access, const std::string& path,
                        std::vector<std::string>* warnings) {
  try {
    access.SetUsers(std::make_shared<const Users>(LoadUsersFile(path, warnings)));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace velmar::access
