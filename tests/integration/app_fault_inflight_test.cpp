// Switching the service off while sessions have several requests in flight at once.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/json_rpc.h"
#include "app_fault_fixture.h"

namespace velmar::app::faults {
namespace {

class InFlightTest : public ServiceTest {
 protected:
  void SetUp() override {
    api::SetConnectionUse({.reuse = true, .parallel = 4});
    ServiceTest::SetUp();
  }
  void TearDown() override {
    ServiceTest::TearDown();
    api::SetConnectionUse({});
  }
};

TEST_F(InFlightTest, SwitchOffAbortsRequestsOnEveryConnectionOfEverySession) {
  constexpr int kSessions = 3;
  std::vector<std::unique_ptr<Shell>> shells;
  for (int i = 0; i < kSessions; ++i) shells.push_back(std::make_unique<Shell>(port()));
  sim::Fault forever{sim::FaultKind::Delay};
  forever.delay = 60s;
  host_->SetFault("IPS_GetObject", forever);
  for (auto& shell : shells) shell->client().send("ls\r\n");
  // The root has five children: four requests in flight per session.
  AwaitRequests("IPS_GetObject", 4 * kSessions, 5s);
  ASSERT_EQ(host_->Requests("IPS_GetObject"), 4 * kSessions);

  SwitchOffWith(std::to_string(4 * kSessions) + " requests in flight");
  for (auto& shell : shells) EXPECT_EQ(shell->client().readToEnd(), "");
  ExpectNothingLeftRunning();
}

}  // namespace
}  // namespace velmar::app::faults
