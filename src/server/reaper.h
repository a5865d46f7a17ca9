#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmar::server {

struct ConnectionEntry;

// Joins the threads of connections that have ended while the listener runs, so that their
// stacks and sockets go at once rather than at switch-off. Once the last connection has gone
// and a second has passed without a new one, it gives the memory that the connection threads'
// allocator arenas keep cached back to the system, so that an idle service is small again
// after a busy hour instead of staying at its peak.
class Reaper {
 public:
  // `idle` says whether no connection is running; it is asked without the reaper's lock held,
  // so it may take the listener's.
  explicit Reaper(std::function<bool()> idle);
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Starts the reaping thread; std::system_error when it cannot be started.
  void start();
  // Moves `entry` out of `running` for joining; its thread has ended its work and is about
  // to return. The caller holds the lock that guards `running`.
  void take(std::list<ConnectionEntry>& running, std::list<ConnectionEntry>::iterator entry);
  // Stops the reaping thread and waits for it.
  void stop();
  // Joins the threads of every entry taken and not yet joined, once no thread is running any
  // more that could still be handed over.
  void joinRemaining();

 private:
  void run();

  std::function<bool()> idle_;
  std::mutex mutex_;  // guards finished_ and stopping_
  std::condition_variable wake_;
  std::list<ConnectionEntry> finished_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmar::server
