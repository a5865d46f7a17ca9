/*
 * Runs one background thread that joins the connection threads handed over by take and then
 * destroys their entries, which unmaps their stacks and closes their sockets. When a batch leaves
 * nothing running and a second passes with no new entry, it trims the heap. The owner calls start,
 * lets connection threads call take, then calls stop and, once no thread can still call take,
 * joinRemaining.
 */
#include "server/reaper.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <utility>

#include "server/connection_entry.h"

namespace velmar::server {

Reaper::Reaper(std::function<bool()> idle) : idle_(std::move(idle)) {}

Reaper::~Reaper() {
  stop();
  joinRemaining();
}

void Reaper::start() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void Reaper::take(std::list<ConnectionEntry>& running, std::list<ConnectionEntry>::iterator entry) {
  {
    std::lock_guard lock(mutex_);
    finished_.splice(finished_.end(), running, entry);
  }
  wake_.notify_one();
}

void Reaper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Reaper::joinRemaining() {
  std::list<ConnectionEntry> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  for (auto& entry : finished) pthread_join(entry.thread, nullptr);
}

void Reaper::run() {
  std::unique_lock lock(mutex_);
  // Set when the last connection has gone: a second later, if none has ended meanwhile and
  // none runs, the cached memory goes back.
  bool trimPending = false;
  for (;;) {
    // Entries taken while the thread is stopping stay in finished_ for joinRemaining.
    auto ready = [this] { return stopping_ || !finished_.empty(); };
    if (trimPending) {
      // wait_for returns false only on timeout with nothing ready, and idle_ is asked again
      // because a connection may have started meanwhile.
      if (!wake_.wait_for(lock, std::chrono::seconds(1), ready)) {
        trimPending = false;
        lock.unlock();
        if (idle_()) ::malloc_trim(0);
        lock.lock();
        continue;
      }
    } else {
      wake_.wait(lock, ready);
    }
    if (stopping_) return;
    std::list<ConnectionEntry> done;
    done.swap(finished_);
    lock.unlock();
    // Joining happens outside the lock, so connection threads calling take are never blocked by a
    // slow join.
    for (auto& entry : done) pthread_join(entry.thread, nullptr);
    done.clear();  // closes the sockets
    trimPending = idle_();
    lock.lock();
  }
}

}  // namespace velmar::server
