/*
 * Keeps a list of open sessions, found by the session's address and in the order they were added,
 * with every access guarded by one mutex. Add records the peer, the start time and the prompt;
 * LoggedIn and SetPath update the matching entry; Remove drops it. Listed, StandingOf and
 * IdentityOf copy values out under the lock. ApplyUsers checks logged-in entries against a new
 * level lookup.
 */
#include "session/session_registry.h"

#include "platform/clock.h"

namespace velmar::session {

// A linear search by address that takes no lock itself, so callers must already hold mutex_.
SessionRegistry::Entry* SessionRegistry::find(const session::Session& session) {
  for (Entry& entry : entries_) {
    if (entry.session == &session) return &entry;
  }
  return nullptr;
}

const SessionRegistry::Entry* SessionRegistry::find(const session::Session& session) const {
  return const_cast<SessionRegistry*>(this)->find(session);
}

void SessionRegistry::Add(session::Session& session, bool guest) {
  // The peer, time and prompt are read before the lock is taken; only the push_back is guarded.
  Entry entry{&session, {}, guest, false, {}};
  entry.info.peer = session.Peer();
  entry.info.sinceUnixMilliseconds = platform::UnixMillisecondsNow();
  entry.info.path = session.prompt;
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void SessionRegistry::Remove(const session::Session& session) {
  std::lock_guard lock(mutex_);
  // Removes every entry with this address, including any added twice.
  entries_.remove_if([&](const Entry& entry) { return entry.session == &session; });
}

void SessionRegistry::LoggedIn(const session::Session& session, const std::string& user,
                               std::uint8_t level) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = find(session)) {
    entry->loggedIn = true;
    entry->info.user = user;
    // Logging in again clears a previous removed mark.
    entry->standing = {false, level};
  }
}

void SessionRegistry::SetPath(const session::Session& session, const std::u16string& path) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = find(session)) entry->info.path = path;
}

std::vector<SessionInfo> SessionRegistry::Listed() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionInfo> listed;
  for (const Entry& entry : entries_) {
    // A connection that is neither a guest nor logged in is left out.
    if (entry.guest || entry.loggedIn) listed.push_back(entry.info);
  }
  return listed;
}

std::optional<SessionRegistry::Standing> SessionRegistry::StandingOf(
    const session::Session& session) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(session);
  if (entry == nullptr || !entry->loggedIn) return std::nullopt;
  return entry->standing;
}

std::vector<SessionRegistry::Ended> SessionRegistry::ApplyUsers(const LevelOf& levelOf) {
  std::vector<Ended> ended;
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    // Entries already marked removed are skipped, so a later reload neither ends them again nor
    // reports them twice.
    if (!entry.loggedIn || entry.standing.removed) continue;
    if (const auto level = levelOf(entry.info.user)) {
      entry.standing.level = *level;
      continue;
    }
    entry.standing.removed = true;
    // Under the lock: the session cannot end and go meanwhile.
    entry.session->client().EndSession();
    ended.push_back({entry.info.user, entry.info.peer, std::string(entry.session->Transport())});
  }
  return ended;
}

SessionRegistry::Identity SessionRegistry::IdentityOf(const session::Session& session) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(session);
  if (entry == nullptr) return {};
  // The name is given only after a login.
  return {entry->guest, entry->loggedIn, entry->loggedIn ? entry->info.user : std::string()};
}

}  // namespace velmar::session
