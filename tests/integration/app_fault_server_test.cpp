// The server going away and coming back while the service runs, and a server that never
// answers while the service is switched off.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_fault_fixture.h"
#include "support/loopback.h"

namespace velmar::app::faults {
namespace {

using ServerGoneTest = ServiceTest;

TEST_F(ServerGoneTest, CommandsFailWhileTheServerIsAwayAndWorkAgainOnceItIsBack) {
  Shell stays(port());
  const CommandResult listing = stays.Run("ls");
  const int serverPort = host_->port();
  host_->Stop();

  // A listing cannot be had: that connection ends without a word. A name that cannot be
  // looked up is reported as not found, and that connection goes on.
  {
    Shell ends(port());
    EXPECT_EQ(ends.RunUntilClosed("ls"), "");
  }
  EXPECT_EQ(stays.Run("show Counter"),
            (CommandResult{"Object not found: Counter\r\n", "IP-Symcon"}));
  EXPECT_EQ(stays.Run("cd Floor"), (CommandResult{"Object not found: Floor\r\n", "IP-Symcon"}));
  // The service itself stays on.
  EXPECT_EQ(controller_->display().telnet, u"Online");
  EXPECT_EQ(controller_->display().status, u"Connected");

  host_->Start(serverPort);
  ASSERT_EQ(host_->port(), serverPort);
  EXPECT_EQ(stays.Run("ls"), listing);
  EXPECT_EQ(stays.Run("cd Floor"), (CommandResult{"", "IP-Symcon\\Floor"}));
  Shell fresh(port());
  EXPECT_EQ(fresh.Run("ls"), listing);
}

// How the server keeps a request waiting for ever.
enum class Silence {
  SlowScript,    // the server takes the request and sits on its answer
  SilentSocket,  // nothing behind the port but a listening socket that never accepts
  FullQueue,     // the same with its queue full: the connection attempt itself hangs
};

class SilentServerTest : public ServiceTest, public ::testing::WithParamInterface<Silence> {
 protected:
  void TearDown() override {
    if (filler_ >= 0) ::close(filler_);
    silent_.reset();
    ServiceTest::TearDown();
  }

  // Replaces the server on its port by a socket that lets clients connect and send, and then
  // never reads or answers.
  void Silence(int serverPort, int queue) {
    host_->Stop();
    silent_.emplace(queue, serverPort);
  }

  // Takes the one place in the queue of a silent socket that listens with a queue of 0; the
  // system then drops every further attempt to connect without an answer.
  void FillQueue(int serverPort) {
    filler_ = velmar::testing::ConnectToLoopback(serverPort);
    ASSERT_GE(filler_, 0) << std::strerror(errno);
  }

  // True once a connection attempt to `serverPort` hangs (in the system's table of TCP
  // sockets, state SYN_SENT towards that port).
  static bool ConnectHangs(int serverPort, std::chrono::milliseconds timeout) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", serverPort);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::ifstream table("/proc/net/tcp");
      std::string line;
      std::getline(table, line);  // the heading
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "02" && remote.size() > 5 && remote.substr(remote.size() - 4) == wanted)
          return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);  // polling the table, bounded by the deadline
    }
  }

  // True once a client waits in the silent socket's queue.
  bool SomeoneWaits(std::chrono::milliseconds timeout) const {
    pollfd p{silent_->fd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
  }

  std::optional<velmar::testing::LoopbackListener> silent_;
  int filler_ = -1;
};

TEST_P(SilentServerTest, SwitchOffDoesNotWaitForTheServer) {
  Shell waiting(port());
  Shell idle(port());
  const CommandResult listing = idle.Run("ls");
  const CommandResult help = idle.Run("help run");

  if (GetParam() == Silence::SlowScript) {
    sim::Fault forever{sim::FaultKind::Delay};
    forever.delay = 60s;
    host_->SetFault("IPS_RunScriptWait", forever);
    waiting.client().send("run 30000 -w\r\n");
    ASSERT_TRUE(AwaitRequests("IPS_RunScriptWait", 1, 5000ms));
    // The other connection asks the same server meanwhile and gets its answers.
    EXPECT_EQ(idle.Run("ls"), listing);
  } else if (GetParam() == Silence::SilentSocket) {
    Silence(host_->port(), 8);
    waiting.client().send("ls\r\n");
    ASSERT_TRUE(SomeoneWaits(5000ms));
    EXPECT_EQ(idle.Run("help run"), help);
  } else {
    const int serverPort = host_->port();
    Silence(serverPort, 0);
    FillQueue(serverPort);
    waiting.client().send("ls\r\n");
    ASSERT_TRUE(ConnectHangs(serverPort, 5000ms));
    EXPECT_EQ(idle.Run("help run"), help);
  }

  SwitchOffWith("a request in flight");
  // Nothing of the interrupted command reached its client; both connections are closed.
  EXPECT_EQ(waiting.client().readToEnd(), "");
  EXPECT_TRUE(idle.client().waitClosed());
  EXPECT_EQ(controller_->display().telnet, u"Offline");
  ExpectNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentServerTest,
                         ::testing::Values(Silence::SlowScript, Silence::SilentSocket,
                                           Silence::FullQueue),
                         [](const ::testing::TestParamInfo<Silence>& param) {
                           switch (param.param) {
                             case Silence::SlowScript:
                               return std::string("SlowScript");
                             case Silence::SilentSocket:
                               return std::string("SilentSocket");
                             case Silence::FullQueue:
                               return std::string("FullQueue");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace velmar::app::faults
