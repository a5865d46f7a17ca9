/*
 * One lazily started thread serves every login deadline. Start adds an entry under the mutex and
 * wakes the thread, which runs each overdue entry's expiry once while holding that lock. A Watch
 * removes its entry through end() under the same lock, so removal never overlaps a running expiry.
 */
#include "session/login_deadlines.h"

#include <algorithm>

namespace velmar::session {

bool LoginDeadlines::Watch::End() {
  if (owner_ != nullptr) {
    expired_ = owner_->end(entry_);
    owner_ = nullptr;
  }
  return expired_;
}

LoginDeadlines::~LoginDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

LoginDeadlines::Watch LoginDeadlines::Start(std::chrono::milliseconds limit,
                                            std::function<void()> expire) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  entries_.push_back({Clock::now() + limit, std::move(expire)});
  changed_.notify_all();
  // A list iterator stays valid while other entries are added or erased, so the Watch can keep it
  // until End.
  return Watch(*this, std::prev(entries_.end()));
}

bool LoginDeadlines::end(std::list<Entry>::iterator entry) {
  std::lock_guard lock(mutex_);
  const bool expired = entry->expired;
  entries_.erase(entry);
  return expired;
}

void LoginDeadlines::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto& entry : entries_) {
      if (entry.expired) continue;
      if (entry.when <= now) {
        entry.expired = true;
        entry.expire();
      } else {
        next = std::min(next, entry.when);
      }
    }
    // With no pending deadline, the thread sleeps until Start or the destructor notifies;
    // otherwise it wakes at the earliest deadline.
    if (next == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

}  // namespace velmar::session
