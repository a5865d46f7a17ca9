// The login time limit of every transport. A connection that has not logged in within its
// limit is closed, whatever it waits for (a typed name, a password check's turn, the next
// SSH packet). One thread watches the deadlines of all logins under way: it starts with the
// first login and ends with this object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmar::session {

class LoginDeadlines {
  struct Entry;

 public:
  using Clock = std::chrono::steady_clock;

  // One login under way; ending it (or destroying it) stops the watch.
  class Watch {
   public:
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { End(); }

    // Stops watching: from now on the expiry neither runs nor is running. True when the time
    // had run out (the expiry has run). Later calls return the same.
    bool End();

   private:
    friend class LoginDeadlines;
    Watch(LoginDeadlines& owner, std::list<Entry>::iterator entry)
        : owner_(&owner), entry_(entry) {}

    LoginDeadlines* owner_;  // null once ended
    std::list<Entry>::iterator entry_;
    bool expired_ = false;
  };

  LoginDeadlines() = default;
  LoginDeadlines(const LoginDeadlines&) = delete;
  LoginDeadlines& operator=(const LoginDeadlines&) = delete;
  // Every Watch must have ended before.
  ~LoginDeadlines();

  // Watches a login that may take `limit`. Once that has passed, `expire` runs on the
  // deadline thread: it closes the connection so that whatever waits on it wakes up. It must
  // be quick, and it runs with the deadlines locked.
  Watch Start(std::chrono::milliseconds limit, std::function<void()> expire);

 private:
  struct Entry {
    Clock::time_point when;
    std::function<void()> expire;
    bool expired = false;
  };

  void run();
  bool end(std::list<Entry>::iterator entry);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmar::session
