/*
 * Checks logins against the current users, behind a LoginLimiter and a PasswordChecks queue, and
 * writes an audit line for each outcome. A check first takes an Attempt for the peer from the
 * limiter. fail and succeed then tell the Attempt how it went and log the outcome, while refuse
 * only audits and answers ShutOut. Users are held as a shared pointer behind a mutex, so a check
 * keeps the users it read even if SetUsers swaps them meanwhile.
 */
#include "access/authenticator.h"

#include "access/connection_audit.h"
#include "access/password.h"

namespace velmar::access {

namespace {

// The user is left empty and the level stays the guest level.
LoginResult only(LoginOutcome outcome) {
  LoginResult result;
  result.outcome = outcome;
  return result;
}

// When a method is given, method= is appended; the Telnet dialogue passes none.
std::string where(const LoginSource& source) {
  std::string text = " " + PeerFields(source.peer, source.transport);
  if (!source.method.empty()) text += " method=" + std::string(source.method);
  return text;
}

}  // namespace

// verify_ falls back to VerifyPassword when the settings bring no Verify.
Authenticator::Authenticator(Settings settings, AuditTrail& audit)
    : verify_(settings.verify ? std::move(settings.verify) : Verify(&VerifyPassword)),
      audit_(audit),
      limiter_(settings.limits, std::move(settings.now)),
      checks_(settings.checks) {}

void Authenticator::SetUsers(std::shared_ptr<const Users> users) {
  // dummyHash_ is cleared so that the hash for unknown users is made again for the new file.
  if (users) InitializeSodium();
  std::lock_guard lock(mutex_);
  users_ = std::move(users);
  dummyHash_.clear();
}

std::shared_ptr<const Users> Authenticator::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

LoginResult Authenticator::CheckPassword(const std::string& name, std::string_view password,
                                         const LoginSource& source,
                                         const std::function<bool()>& wanted) {
  // The limiter decides before any hashing. A shut-out peer gets an audit line and ShutOut without
  // a check.
  std::optional<LoginLimiter::Attempt> attempt = limiter_.Begin(source.peer);
  if (!attempt) return refuse(source, "too many failed logins");
  // An over-long password counts as a failed attempt and is never hashed.
  if (password.size() > kMaxPasswordBytes) {
    return fail(*attempt, name, source, "reason=\"password too long\"");
  }
  LoginResult result;
  bool known = false;
  // Run calls the lambda only when the queue gives it a turn, so for Busy or Abandoned, result and
  // known keep their defaults.
  const LoginOutcome outcome = checks_.Run(
      [&] {
        result = check(name, password, known);
        return result.outcome;
      },
      wanted);
  // A full queue is audited as a refusal, but the caller gets Busy. For Busy and Abandoned,
  // neither Failed nor Succeeded is called on the Attempt.
  if (outcome == LoginOutcome::Busy) refuse(source, "too many logins at once");
  if (outcome == LoginOutcome::Busy || outcome == LoginOutcome::Abandoned) return only(outcome);
  if (result.outcome == LoginOutcome::LoggedIn) return succeed(*attempt, result, source);
  return fail(*attempt, name, source,
              known ? "reason=\"wrong password\"" : "reason=\"unknown user\"");
}

LoginResult Authenticator::CheckKey(const std::string& name, const KeyAttempt& key,
                                    const LoginSource& source) {
  std::optional<LoginLimiter::Attempt> attempt = limiter_.Begin(source.peer);
  if (!attempt) return refuse(source, "too many failed logins");
  // A key that is not authorized counts as a failure, whether it was offered or signed.
  if (!key.authorized) {
    return fail(*attempt, name, source,
                "key=" + AuditQuote(key.fingerprint, 128) + " reason=\"key not authorized\"");
  }
  // An offer of a key the client may use: no login yet, and nothing to count.
  if (!key.proven) return only(LoginOutcome::LoggedIn);
  // A proven key still needs its user in the current file.
  const std::shared_ptr<const Users> users = this->users();
  const User* user = users ? FindUser(*users, name) : nullptr;
  if (user == nullptr) return fail(*attempt, name, source, "reason=\"unknown user\"");
  return succeed(*attempt, {LoginOutcome::LoggedIn, user->name, user->level}, source);
}

LoginResult Authenticator::check(const std::string& name, std::string_view password, bool& known) {
  const std::shared_ptr<const Users> users = this->users();
  if (!users) return only(LoginOutcome::Failed);
  const User* user = FindUser(*users, name);
  // Set before verifying, so CheckPassword can tell an unknown user from a wrong password in the
  // audit line.
  known = user != nullptr;
  // An unknown name is checked against a real hash all the same.
  const bool verified = verify_(user ? user->hash : hashForUnknownUser(*users), password);
  if (user == nullptr || !verified) return only(LoginOutcome::Failed);
  return {LoginOutcome::LoggedIn, user->name, user->level};
}

// With a non-empty file, the first user's hash is used. Only an empty file needs a hash made here,
// once and under the mutex, until SetUsers clears it.
std::string Authenticator::hashForUnknownUser(const Users& users) {
  if (!users.empty()) return users.front().hash;
  std::lock_guard lock(mutex_);
  if (dummyHash_.empty()) dummyHash_ = HashPassword("velmar: no such user");
  return dummyHash_;
}

LoginResult Authenticator::refuse(const LoginSource& source, std::string_view reason) {
  ConnectionAudit(audit_).LoginRefused(source.peer, source.transport, reason);
  return only(LoginOutcome::ShutOut);
}

LoginResult Authenticator::fail(LoginLimiter::Attempt& attempt, const std::string& name,
                                const LoginSource& source, const std::string& details) {
  audit_.Log("login failed user=" + AuditQuote(name, kMaxNameLength) + where(source) + " " +
             details);
  // When Failed returns true, the peer is now shut out. A second audit line says so, and the
  // outcome becomes ShutOut instead of Failed.
  if (!attempt.Failed()) return only(LoginOutcome::Failed);
  audit_.Log("login shut out " + PeerFields(source.peer, source.transport) +
             " reason=\"too many failed logins\"");
  return only(LoginOutcome::ShutOut);
}

LoginResult Authenticator::succeed(LoginLimiter::Attempt& attempt, const LoginResult& result,
                                   const LoginSource& source) {
  // The limiter is told before the audit line, and the result is passed back unchanged.
  attempt.Succeeded();
  audit_.Log("login ok user=" + AuditQuote(result.user, kMaxNameLength) + where(source) +
             " level=" + std::to_string(result.level));
  return result;
}

}  // namespace velmar::access
