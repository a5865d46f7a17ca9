// The open sessions of every transport: what `who` lists, and what a reload of the users file means
// for the sessions already logged in (ended for a removed user, the new level for a changed one).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/levels.h"
#include "session/session.h"

namespace velmar::session {

// One open session as `who` lists it.
struct SessionInfo {
  std::string user;  // empty: the guest of a shell without login
  std::string peer;
  std::int64_t sinceUnixMilliseconds = 0;
  std::u16string path;  // the current category as the prompt shows it
};

class SessionRegistry {
 public:
  // `session` has opened; `guest`: it is let in without a login (no users file).
  void Add(session::Session& session, bool guest);
  // Once, when the session ends.
  void Remove(const session::Session& session);
  void LoggedIn(const session::Session& session, const std::string& user, std::uint8_t level);
  void SetPath(const session::Session& session, const std::u16string& path);

  // The sessions `who` lists, in the order they opened: those logged in, and guests.
  std::vector<SessionInfo> Listed() const;

  // What the users file says of the user of a logged-in session now.
  struct Standing {
    bool removed = false;  // the user is no longer in the file
    std::uint8_t level = kLevelGuest;
  };
  std::optional<Standing> StandingOf(const session::Session& session) const;

  // The users file has been read again; `levelOf` gives a user's level in it, none for a
  // user no longer in it. The sessions of users no longer there are ended (their command
  // interrupted, their input closed) and given back; the others take their user's level from
  // their next command.
  struct Ended {
    std::string user;
    std::string peer;
    std::string transport;
  };
  using LevelOf = std::function<std::optional<std::uint8_t>(const std::string& user)>;
  std::vector<Ended> ApplyUsers(const LevelOf& levelOf);

  // Who `session` is: the guest of a shell without login, a user logged in, or a connection
  // that has not logged in (nor is known).
  struct Identity {
    bool guest = false;
    bool loggedIn = false;
    std::string user;
  };
  Identity IdentityOf(const session::Session& session) const;

 private:
  struct Entry {
    session::Session* session;
    SessionInfo info;
    bool guest = false;
    bool loggedIn = false;
    Standing standing;
  };
  Entry* find(const session::Session& session);
  const Entry* find(const session::Session& session) const;

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};

}  // namespace velmar::session
