// The login time limit shared by the transports: one thread, any number of logins, each
// closed once its own time is up and never after its login has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "session/login_deadlines.h"

namespace velmar::session {
namespace {

using namespace std::chrono_literals;

// Records the order in which logins ran out of time.
class Expiries {
 public:
  std::function<void()> Of(char login) {
    return [this, login] {
      std::lock_guard lock(mutex_);
      order_ += login;
      changed_.notify_all();
    };
  }
  // Waits (bounded) until `count` logins have run out of time; what ran out by then.
  std::string Await(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string order_;
};

TEST(LoginDeadlinesTest, EachLoginRunsOutAtItsOwnTimeAndAnEndedOneNever) {
  Expiries expiries;
  LoginDeadlines deadlines;
  LoginDeadlines::Watch slow = deadlines.Start(10min, expiries.Of('s'));
  LoginDeadlines::Watch ended = deadlines.Start(50ms, expiries.Of('e'));
  // Logged in in time, unless this thread stalled for 50 ms: End says which, and only a
  // login it reports as run out has been closed.
  const std::string expected = ended.End() ? "eql" : "ql";
  // Started later, yet due first: the thread does not keep waiting for the earlier one.
  LoginDeadlines::Watch quick = deadlines.Start(100ms, expiries.Of('q'));
  LoginDeadlines::Watch later = deadlines.Start(200ms, expiries.Of('l'));
  EXPECT_EQ(expiries.Await(expected.size()), expected);
  EXPECT_TRUE(quick.End());
  EXPECT_TRUE(quick.End());  // asked again, the same answer
  EXPECT_TRUE(later.End());
  EXPECT_FALSE(slow.End());
  EXPECT_EQ(expiries.Await(expected.size()), expected);
}

}  // namespace
}  // namespace velmar::session
