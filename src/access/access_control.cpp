/*
 * Implements session::AccessPolicy and the transport-side calls using an Authenticator, a
 * LoginDialogue, a per-client count of unauthenticated connections and a SessionRegistry, all
 * built from one AccessSettings. A Telnet session goes through Opened, Login, Permit and Ran for
 * each command, then Closed. A transport that logs users in itself is admitted with
 * AdmitConnection, checked with TransportOpened and the Check* calls, and reaches the session path
 * already authenticated. The client's place among unauthenticated connections is given back with
 * Release once a login succeeds or the connection ends. Each decision writes an audit line through
 * ConnectionAudit over the shared AuditTrail.
 */
#include "access/access_control.h"

#include "session/login_check.h"
#include "text/encoding.h"

namespace velmar::access {
namespace {
// Shared by the shut-out refusal in Opened and the one in TransportOpened, so both write the same
// reason.
constexpr std::string_view kTooManyFailures = "too many failed logins";
}  // namespace

// A null audit gets a fresh AuditTrail, so audit_ is never null afterwards. authenticator_ and
// dialogue_ read settings_ after it has been moved in, which depends on settings_ and audit_ being
// declared before them, as the header does.
AccessControl::AccessControl(AccessSettings settings, std::shared_ptr<AuditTrail> audit)
    : settings_(std::move(settings)),
      audit_(audit ? std::move(audit) : std::make_shared<AuditTrail>()),
      authenticator_({settings_.limiter, settings_.now, settings_.checks, settings_.verify},
                     *audit_),
      dialogue_(settings_.attempts, settings_.failurePause, settings_.pause),
      unauthenticated_(settings_.maxUnauthenticated),
      deadlines_(std::make_shared<session::LoginDeadlines>()) {}

AccessControl::~AccessControl() = default;

// The authenticator gets the new users first, so logins checked from now on use them. With null
// users nothing else changes. Otherwise the registry looks up each session's level through
// levelOf, which gives nullopt for a name the new file lacks, and each session ApplyUsers reports
// as ended is audited as an account removal.
void AccessControl::SetUsers(std::shared_ptr<const Users> users) {
  authenticator_.SetUsers(users);
  if (!users) return;
  const auto levelOf = [&users](const std::string& name) -> std::optional<std::uint8_t> {
    const User* user = FindUser(*users, name);
    return user ? std::optional<std::uint8_t>(user->level) : std::nullopt;
  };
  for (const auto& ended : registry_.ApplyUsers(levelOf)) {
    connections().AccountRemoved(
        {AuditQuote(ended.user, kMaxNameLength), ended.peer, ended.transport});
  }
}

AuditSubject AccessControl::subject(const session::Session& session) const {
  const auto identity = registry_.IdentityOf(session);
  // The name in quotes, guest for a shell without login, "-" before a login.
  std::string name = identity.loggedIn ? AuditUser(identity.user) : identity.guest ? "guest" : "-";
  return {std::move(name), session.Peer(), session.Transport()};
}

// The returned pointer is a token the caller holds until the connection ends. With no users it is
// a bool tied to no client's count.
std::shared_ptr<void> AccessControl::AdmitConnection(const std::string& peer,
                                                     std::string_view transport) {
  // Without users every client is in at once: nothing to wait for.
  if (!users()) return std::make_shared<bool>();
  // Admit returns null once peer holds as many places as maxUnauthenticated allows. The refusal is
  // audited here, so the caller only has to drop the connection.
  std::shared_ptr<void> place = unauthenticated_.Admit(peer);
  if (!place) ConnectionRefused(peer, transport, "too many connections not logged in");
  return place;
}

void AccessControl::ConnectionRefused(const std::string& peer, std::string_view transport,
                                      std::string_view reason) {
  connections().Refused(peer, transport, reason);
}

bool AccessControl::Opened(session::Session& session) {
  if (!session.AuthenticatedUser().empty()) {
    // The transport has let the user in and logged the connection (see TransportOpened).
    registry_.Add(session, false);
    return true;
  }
  // With no users file every session is the guest, and guests are never checked against the
  // limiter.
  const bool guest = !users();
  registry_.Add(session, guest);
  connections().Opened(session.Peer(), session.Transport());
  // A shut-out client is told so and turned away before the dialogue would spend a password check
  // on it.
  if (!guest && authenticator_.ShutOut(session.Peer())) {
    connections().LoginRefused(session.Peer(), session.Transport(), kTooManyFailures);
    session.WriteLn(text::Utf8ToUtf16(session::kShutOutMessage));
    return false;
  }
  return true;
}

// There are three paths. A session the transport already authenticated is only checked against the
// current file, a guest passes, and anyone else runs the dialogue under the login time limit.
bool AccessControl::Login(session::Session& session) {
  if (!session.AuthenticatedUser().empty()) return admitAuthenticated(session);
  if (!users()) return true;  // no login: the guest

  session::Client& client = session.client();
  // Closing the connection wakes its blocked read.
  session::LoginDeadlines::Watch deadline =
      deadlines_->Start(settings_.timeLimit, [&client] { client.Disconnect(); });
  // Its destructor runs on every way out of Login, including an exception from the dialogue. It
  // calls End on the watch, and a true result is audited as the time limit having passed.
  struct LogExpiry {
    session::LoginDeadlines::Watch& deadline;
    ConnectionAudit audit;
    const session::Session& session;
    ~LogExpiry() {
      if (deadline.End()) audit.LoginTimeLimitPassed(session.Peer(), session.Transport());
    }
  } logExpiry{deadline, connections(), session};

  // Each name and password the dialogue reads is checked with an empty method. The check stops
  // waiting for its turn once the client is no longer connected, which is what the deadline
  // callback brings about.
  const LoginResult result = dialogue_.Run(session, [&](const std::string& name,
                                                        std::string_view password) {
    return authenticator_.CheckPassword(name, password, {session.Peer(), session.Transport(), {}},
                                        [&client] { return client.Connected(); });
  });
  // Any outcome other than LoggedIn ends the session. The unauthenticated place is then released
  // in Closed.
  if (result.outcome != LoginOutcome::LoggedIn) return false;
  setUser(session, result.user, result.level);
  // Freed as soon as the login succeeds, so a logged-in session no longer counts toward
  // maxUnauthenticated.
  unauthenticated_.Release(session.Peer());
  return true;
}

bool AccessControl::admitAuthenticated(session::Session& session) {
  // The users file may have changed since the transport checked the user.
  const std::shared_ptr<const Users> users = this->users();
  const User* user = users ? FindUser(*users, session.AuthenticatedUser()) : nullptr;
  // A user dropped between the transport's check and the shell, or all users unloaded, ends the
  // session with an audit line naming the user the transport reported.
  if (!user) {
    connections().LoginRefused(session.Peer(), session.Transport(), "not in the users file",
                               session.AuthenticatedUser());
    session.WriteLn(u"Permission denied.");
    return false;
  }
  setUser(session, user->name, user->level);
  return true;
}

// Records the login in the registry as well, which later SetUsers calls compare against the new
// file.
void AccessControl::setUser(session::Session& session, const std::string& user,
                            std::uint8_t level) {
  session.user = user;
  session.userlevel = level;
  registry_.LoggedIn(session, user, level);
}

// Applies the same shut-out test as Opened. Nothing is written to the client; the transport
// handles that.
bool AccessControl::TransportOpened(const std::string& peer, std::string_view transport) {
  connections().Opened(peer, transport);
  if (users() && authenticator_.ShutOut(peer)) {
    connections().LoginRefused(peer, transport, kTooManyFailures);
    return false;
  }
  return true;
}

AccessControl::LoginOutcome AccessControl::CheckPassword(const std::string& name,
                                                         std::string_view password,
                                                         const std::string& peer,
                                                         std::string_view transport,
                                                         const std::function<bool()>& wanted) {
  // With no users every password fails, and the limiter is never touched.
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
  // An offer answered LoggedIn is not a login yet, so the place is kept until a signed key proves
  // it.
  if (result.outcome == LoginOutcome::LoggedIn && key.proven) unauthenticated_.Release(peer);
  return result.outcome;
}

void AccessControl::TransportClosed(const std::string& peer, const std::string& user,
                                    std::string_view transport) {
  // Release is called here whatever the login outcome was.
  unauthenticated_.Release(peer);
  connections().Closed({AuditUser(user), peer, transport});
}

bool AccessControl::followUsersFile(session::Session& session) {
  const auto standing = registry_.StandingOf(session);
  // Without a standing from the registry, the session keeps its level and is not treated as
  // removed.
  if (!standing) return true;
  session.userlevel = standing->level;
  return !standing->removed;
}

// A command is refused when the user was removed, when a read-only server meets a command that
// changes home, or when a logged-in user's level is below the command's. A guest has an empty user
// and so skips the level test. For example, a level 1 user running a level 2 command is refused
// and audited with readOnly false.
bool AccessControl::Permit(session::Session& session, const session::Command& command,
                           const std::u16string& commandline) {
  // Called first, so that the level compared below is the one the file gives now.
  const bool removed = !followUsersFile(session);
  const bool readOnly = settings_.readOnly && command.changesHome;
  const bool refused =
      removed || readOnly || (!session.user.empty() && session.userlevel < command.level);
  if (refused) {
    connections().PermissionDenied(subject(session), commandline, readOnly);
  }
  return !refused;
}

void AccessControl::Ran(session::Session& session, const session::Command& command,
                        const std::u16string& commandline, const std::string& outcome) {
  if (command.changesHome) {
    connections().Changed(subject(session), commandline, outcome);
  }
  // The registry keeps the prompt as the session's path.
  registry_.SetPath(session, session.prompt);
  // The next prompt shows the level the users file gives now.
  followUsersFile(session);
}

void AccessControl::Closed(session::Session& session) {
  const auto standing = registry_.StandingOf(session);
  if (standing && standing->removed) {
    // Writing may throw once the client is gone. The close must still continue, to free the
    // registry entry and the place.
    try {
      session.WriteLn(u"Your account was removed.");
    } catch (const std::exception&) {
      // The client is gone already.
    }
  }
  // The server ended it (a client that reads nothing, an idle session): say why.
  const std::string& reason = session.client().CloseReason();
  if (!reason.empty()) connections().Dropped(subject(session), reason);
  // Taken before Remove, because subject reads the identity from the registry.
  const AuditSubject closing = subject(session);
  registry_.Remove(session);
  unauthenticated_.Release(session.Peer());
  // A transport that let the user in logs the end of its connection itself.
  if (session.AuthenticatedUser().empty()) connections().Closed(closing);
}

std::string ReloadUsers(AccessControl& access, const std::string& path,
                        std::vector<std::string>* warnings) {
  try {
    // A file that fails to load throws before SetUsers, so the users loaded before stay. The
    // message is returned, and an empty string means success.
    access.SetUsers(std::make_shared<const Users>(LoadUsersFile(path, warnings)));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace velmar::access
