// Many connections meeting a failing or hanging server at the same moment.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fault_fixture.h"

namespace velmar::app::faults {
namespace {

// Sixteen clients at once; the second test waits for this many held requests.
constexpr int kCrowd = 16;

using CrowdTest = ServiceTest;

TEST_F(CrowdTest, ManyConnectionsFailingAtOnceLeaveNothingBehind) {
  Shell other(port());
  const CommandResult listing = other.Run("ls");
  // The baseline is taken with one idle extra shell connected, after its first "ls" output was
  // kept for comparison.
  const Resources idle = CountResources();

  std::vector<std::unique_ptr<Shell>> crowd;
  for (int i = 0; i < kCrowd; ++i) crowd.push_back(std::make_unique<Shell>(port()));
  // With every connection dropped, each "ls" ends in a closed session with no output.
  host_->SetFault("", sim::Fault{sim::FaultKind::DropConnection});
  for (auto& shell : crowd) shell->client().send("ls\r\n");
  for (auto& shell : crowd) EXPECT_EQ(shell->client().readToEnd(), "");
  crowd.clear();
  host_->ClearFaults();

  // The surviving shell gets the same listing, and the counts return to the baseline.
  EXPECT_EQ(other.Run("ls"), listing);
  EXPECT_SETTLES_AT(idle);
}

TEST_F(CrowdTest, SwitchOffAbortsEveryRequestWaitingForTheServer) {
  sim::Fault forever{sim::FaultKind::Delay};
  forever.delay = 60s;
  host_->SetFault("IPS_GetChildrenIDs", forever);

  std::vector<std::unique_ptr<Shell>> crowd;
  for (int i = 0; i < kCrowd; ++i) crowd.push_back(std::make_unique<Shell>(port()));
  for (auto& shell : crowd) shell->client().send("ls\r\n");
  // All sixteen requests must be held at the server before switch-off, so each one is aborted in
  // flight.
  AwaitRequests("IPS_GetChildrenIDs", kCrowd, 10s);
  ASSERT_EQ(host_->Requests("IPS_GetChildrenIDs"), kCrowd);

  SwitchOffWith(std::to_string(kCrowd) + " requests in flight");
  for (auto& shell : crowd) EXPECT_EQ(shell->client().readToEnd(), "");
  ExpectNothingLeftRunning();
}

}  // namespace
}  // namespace velmar::app::faults
