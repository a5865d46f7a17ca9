/*
 * Admits password checks through a first-come queue of waiting places and a count of running
 * checks, both under one mutex. A single condition variable is notified whenever either changes. A
 * check waits only when others are queued or every running slot is taken.
 */
#include "access/password_checks.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmar::access {

namespace {
constexpr std::chrono::milliseconds kAskSlice{100};
}  // namespace

PasswordChecks::Limits PasswordChecks::DefaultLimits() {
  // hardware_concurrency returns 0 when unknown, which max turns into 1; 8 cores give 8 running
  // and 4096 waiting.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return {cores, std::size_t{512} * cores};
}

// A running limit below 1 is raised to 1, or no check could ever start; a waiting limit of 0 turns
// away every check that would have to wait.
PasswordChecks::PasswordChecks(Limits limits)
    : limits_{std::max(1u, limits.running), limits.waiting} {}

bool PasswordChecks::wait(std::list<int>::iterator place, std::unique_lock<std::mutex>& lock,
                          const std::function<bool()>& wanted) {
  // Only the front of the queue may start, so a later waiter that wakes first cannot overtake.
  const auto ourTurn = [&] { return queue_.begin() == place && running_ < limits_.running; };
  while (!ourTurn()) {
    // On timeout, wanted is asked with the mutex released, since it may be slow or take other
    // locks.
    if (changed_.wait_for(lock, kAskSlice, ourTurn)) break;
    lock.unlock();
    const bool stillWanted = wanted();
    lock.lock();
    if (!stillWanted) return false;
  }
  return true;
}

session::LoginOutcome PasswordChecks::Run(const std::function<session::LoginOutcome()>& check,
                                          const std::function<bool()>& wanted) {
  {
    std::unique_lock lock(mutex_);
    // A newcomer queues behind existing waiters even when a slot is free, keeping arrival order.
    if (!queue_.empty() || running_ >= limits_.running) {
      if (queue_.size() >= limits_.waiting) return session::LoginOutcome::Busy;
      const auto place = queue_.insert(queue_.end(), 0);
      const bool turn = wait(place, lock, wanted);
      queue_.erase(place);
      // The next in line may start too, or take this one's place at the front.
      changed_.notify_all();
      if (!turn) return session::LoginOutcome::Abandoned;
    }
    ++running_;
  }
  // The destructor frees the slot and wakes the waiters even when check throws.
  struct Done {
    PasswordChecks& self;
    ~Done() {
      {
        std::lock_guard lock(self.mutex_);
        --self.running_;
      }
      self.changed_.notify_all();
    }
  } done{*this};
  return check();
}

std::size_t PasswordChecks::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace velmar::access
