// The controller against the simulated server in-process: the Connect action step by step,
// the shutdown timer, and the listener it drives, over real loopback sockets.
#include "app/controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/json_rpc.h"
#include "api/server_calls.h"
#include "core/error.h"
#include "sim/simulator.h"
#include "support/ports.h"
#include "support/stderr_capture.h"
#include "support/telnet_client.h"
#include "text/console_layout.h"

namespace velmar::app {
namespace {

using namespace std::chrono_literals;

using testing::TelnetClient;

// One observer notification: the display item that changed and the whole display state at that
// moment, so tests can check both the order of changes and the values each carried.
struct Change {
  DisplayItem item;
  DisplayState state;
};

// Each test gets a fresh simulator that reports kernel version "6.4" on its own port, a console
// width reset to 80, and a list of display changes filled by the observer that Make installs.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program start: the module's settings and this thread's client, as every run begins.
    api::InitializeRPCModule();
    // The width is a process-wide atomic that a completed Connect writes, so it is reset here and
    // in TearDown to keep one test's value out of the next.
    text::gConsoleChars.store(80);
    // The simulator must be listening before Make reads its port.
    sim_.start();
  }
  void TearDown() override { text::gConsoleChars.store(80); }

  // A controller on loopback with the simulator's port and an ephemeral Telnet port.
  std::unique_ptr<Controller> Make(ControllerSettings settings = {}) {
    // An empty address list is replaced so that the listener binds loopback only; a list given by
    // the caller is kept as it is.
    if (settings.listenAddresses.empty()) settings.listenAddresses = {"127.0.0.1"};
    auto controller = std::make_unique<Controller>(std::move(settings));
    // Records every change in order; tests that count changes depend on changes_ being cleared
    // after FormCreate.
    controller->setObserver([this](DisplayItem item, const DisplayState& state) {
      changes_.push_back({item, state});
    });
    controller->FormCreate();
    // FormCreate's own initial display changes would otherwise be counted together with those of
    // the first press.
    changes_.clear();
    // Replaces the default "3777" that FormCreate fills in with the simulator's real port; Telnet
    // port "0" lets the listener take a free port, which tests read back with boundPort.
    controller->fields().port = std::u16string(u"") + ToU16(std::to_string(sim_.port()));
    controller->fields().telnetPort = u"0";
    return controller;
  }

  // Widens each byte to one char16_t, so it is only correct for ASCII input such as the digits
  // used here.
  static std::u16string ToU16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }

  // The options are built in a lambda that is invoked at once, so the member is initialised in
  // place; "6.4" reappears in the expected text "IPS Version 6.4 detected.".
  sim::Simulator sim_{[] {
    sim::SimulatorOptions options;
    options.kernelVersion = "6.4";
    return options;
  }()};
  std::vector<Change> changes_;
};

TEST_F(ControllerTest, FormCreateShowsTheConsoleWidthAndStartsTheTimer) {
  // Set before FormCreate to show that the width field is filled from the global at that call: 132
  // becomes u"132".
  text::gConsoleChars.store(132);
  ControllerSettings settings;
  settings.shutdownInterval = 600000ms;
  Controller controller(settings);
  // No shutdown is scheduled until FormCreate runs.
  EXPECT_FALSE(controller.nextShutdown());
  auto before = std::chrono::steady_clock::now();
  controller.FormCreate();
  EXPECT_EQ(controller.fields().consoleChars, u"132");
  EXPECT_EQ(controller.display().version, u"");
  EXPECT_EQ(controller.display().status, u"Disconected");
  EXPECT_EQ(controller.display().telnet, u"Offline");
  EXPECT_TRUE(controller.display().connectEnabled);
  EXPECT_EQ(controller.fields().host, u"127.0.0.1");
  EXPECT_EQ(controller.fields().port, u"3777");
  EXPECT_EQ(controller.fields().telnetPort, u"23");
  ASSERT_TRUE(controller.nextShutdown());
  // 600000 ms is ten minutes, so the first due time is at least that far from the moment taken
  // just before FormCreate.
  EXPECT_GE(*controller.nextShutdown(), before + 600000ms);

  // The timer repeats from its first due time, not from when it was served.
  auto first = *controller.nextShutdown();
  // Serving the timer moves the due time by exactly one interval from the previous due time: a
  // timer due at T becomes due at T + 600000 ms, however late it was served.
  controller.TimerFired();
  EXPECT_EQ(*controller.nextShutdown(), first + 600000ms);

  ControllerSettings off;
  // A zero interval schedules no shutdown at all.
  off.shutdownInterval = 0ms;
  Controller never(off);
  never.FormCreate();
  EXPECT_FALSE(never.nextShutdown());
}

TEST_F(ControllerTest, ConnectWithDefaultsTurnsTheServiceOnAndServesTheShell) {
  auto controller = Make();
  ConnectResult result = controller->BtnConnectClick();
  ASSERT_EQ(result.outcome, ConnectOutcome::Done) << result.message;
  // The URL is built from the host and port fields with the /api/ path.
  EXPECT_EQ(result.url, "http://127.0.0.1:" + std::to_string(sim_.port()) + "/api/");

  // The display changes in the action's order.
  ASSERT_EQ(changes_.size(), 4u);
  // The order is Version, Status, Telnet, ConnectButton. The Status change still carries Telnet
  // "Offline", so the server check finishes before the listener starts.
  EXPECT_EQ(changes_[0].item, DisplayItem::Version);
  EXPECT_EQ(changes_[0].state.version, u"IPS Version 6.4 detected.");
  EXPECT_EQ(changes_[1].item, DisplayItem::Status);
  EXPECT_EQ(changes_[1].state.status, u"Connected");
  EXPECT_EQ(changes_[1].state.statusColor, StatusColor::Green);
  EXPECT_EQ(changes_[1].state.telnet, u"Offline");
  EXPECT_EQ(changes_[2].item, DisplayItem::Telnet);
  EXPECT_EQ(changes_[2].state.telnet, u"Online");
  EXPECT_EQ(changes_[2].state.telnetColor, StatusColor::Green);
  EXPECT_EQ(changes_[3].item, DisplayItem::ConnectButton);
  // A finished action leaves the Connect button disabled.
  EXPECT_FALSE(controller->display().connectEnabled);

  // A real Telnet connection to the port the listener was bound to.
  TelnetClient client(controller->listener().boundPort());
  // Reads up to the first prompt. The greeting opens with the welcome line and ends, in CR LF
  // lines, with a blank line before the prompt.
  std::string greeting = client.readUntil("\x1b[36;1mIP-Symcon>\x1b[0m");
  EXPECT_EQ(greeting.find("Welcome to the IPS Terminal Server powered by Velmar v"), 0u);
  EXPECT_NE(greeting.find("\r\nHave a lot of fun...\r\n\r\n\x1b[36;1mIP-Symcon>\x1b[0m"),
            std::string::npos);

  // The width is read only by the action: a later edit of the field changes nothing.
  controller->fields().consoleChars = u"40";
  // The global still holds the 80 that this press stored from the field, not the 40 typed
  // afterwards.
  EXPECT_EQ(text::gConsoleChars.load(), 80);
}

TEST_F(ControllerTest, ConsoleWidthFieldIsStoredOnConnect) {
  auto controller = Make();
  controller->fields().consoleChars = u"120";
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
  // u"120" in the field reaches the global only through a completed press.
  EXPECT_EQ(text::gConsoleChars.load(), 120);
}

TEST_F(ControllerTest, FailedServerCheckChangesNothing) {
  struct Case {
    const char* name;
    std::u16string host, port;
  };
  // A loopback port with nothing listening on it, so the connection is refused.
  const int closed = testing::UnusedLoopbackPort();
  std::vector<Case> cases = {
      {"refused", u"127.0.0.1", ToU16(std::to_string(closed))},
      {"empty port", u"127.0.0.1", u""},
      {"letters in port", u"127.0.0.1", u"37a7"},
      {"unresolvable host", u"no-such-host.invalid", ToU16(std::to_string(sim_.port()))},
  };
  // Each case gets its own controller, and Make clears changes_, so the checks below see only this
  // case's press.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = Make();
    controller->fields().host = c.host;
    controller->fields().port = c.port;
    ConnectResult result = controller->BtnConnectClick();
    EXPECT_EQ(result.outcome, ConnectOutcome::ServerCheckFailed);
    EXPECT_FALSE(result.message.empty());
    // A failed server check produces no display change and leaves the listener off.
    EXPECT_TRUE(changes_.empty());
    EXPECT_EQ(controller->display().status, u"Disconected");
    EXPECT_EQ(controller->display().telnet, u"Offline");
    EXPECT_TRUE(controller->display().connectEnabled);
    EXPECT_FALSE(controller->listener().active());
  }
}

TEST_F(ControllerTest, CredentialsAreSentAndWrongOnesFailTheCheck) {
  // From here on the simulator demands exactly these credentials.
  sim_.setCredentials("admin@example.com", "geheim");
  auto controller = Make();
  controller->fields().username = u"admin@example.com";
  controller->fields().password = u"falsch";
  // The wrong password fails at the server check, before any display change.
  EXPECT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::ServerCheckFailed);
  EXPECT_TRUE(changes_.empty());

  // Pressing again repeats the whole action with the corrected fields.
  controller->fields().password = u"geheim";
  // No reset is needed between presses; the second press runs every step again.
  EXPECT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
}

TEST_F(ControllerTest, TelnetPortInUseLeavesTheServerReachedState) {
  // The first controller holds a Telnet port, so the second controller's bind on that same port
  // fails.
  auto holder = Make();
  ASSERT_EQ(holder->BtnConnectClick().outcome, ConnectOutcome::Done);
  const std::uint16_t taken = holder->listener().boundPort();

  auto controller = Make();
  controller->fields().telnetPort = ToU16(std::to_string(taken));
  ConnectResult result = controller->BtnConnectClick();
  // ListenFailed comes after a successful server check: version and status are already updated,
  // while Telnet stays offline and the button stays enabled for another try.
  EXPECT_EQ(result.outcome, ConnectOutcome::ListenFailed);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(controller->display().status, u"Connected");
  EXPECT_EQ(controller->display().version, u"IPS Version 6.4 detected.");
  EXPECT_EQ(controller->display().telnet, u"Offline");
  EXPECT_TRUE(controller->display().connectEnabled);
}

// Each case stops at the step of its bad field. The Telnet port is checked before listening
// starts, so nothing is listening; the width is checked after, so the listener stays on. In every
// case the server check has already passed and the global width stays 80.
TEST_F(ControllerTest, BadNumericFieldsStopTheActionAtTheirStep) {
  struct Case {
    std::u16string telnetPort, consoleChars;
    ConnectOutcome outcome;
    bool listening;
  };
  // u"" and u"65536" are not valid ports (65536 is one above the 16-bit maximum); u"" and
  // u"99999999999" are not valid widths, the second being beyond the 32-bit int range.
  std::vector<Case> cases = {
      {u"", u"80", ConnectOutcome::TelnetPortInvalid, false},
      {u"65536", u"80", ConnectOutcome::TelnetPortInvalid, false},
      {u"0", u"", ConnectOutcome::ConsoleCharsInvalid, true},
      {u"0", u"99999999999", ConnectOutcome::ConsoleCharsInvalid, true},
  };
  for (const Case& c : cases) {
    auto controller = Make();
    controller->fields().telnetPort = c.telnetPort;
    controller->fields().consoleChars = c.consoleChars;
    ConnectResult result = controller->BtnConnectClick();
    EXPECT_EQ(result.outcome, c.outcome);
    // The message for every invalid field contains "is not a valid".
    EXPECT_NE(result.message.find("is not a valid"), std::string::npos) << result.message;
    EXPECT_EQ(controller->display().status, u"Connected");
    EXPECT_EQ(controller->listener().active(), c.listening);
    EXPECT_EQ(controller->display().telnet, c.listening ? u"Online" : u"Offline");
    EXPECT_TRUE(controller->display().connectEnabled);
    EXPECT_EQ(text::gConsoleChars.load(), 80);
  }
}

TEST_F(ControllerTest, PressAfterBadConsoleWidthCompletesWithTheListenerStillOn) {
  auto controller = Make();
  controller->fields().consoleChars = u"";
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::ConsoleCharsInvalid);
  // The listener started by the failed press keeps this port.
  const std::uint16_t port = controller->listener().boundPort();
  controller->fields().consoleChars = u"100";
  // The second press finishes with the same listener instead of binding a new one, stores 100 and
  // disables the button.
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
  EXPECT_EQ(controller->listener().boundPort(), port);
  EXPECT_EQ(text::gConsoleChars.load(), 100);
  EXPECT_FALSE(controller->display().connectEnabled);
}

TEST_F(ControllerTest, TimerSwitchesTheServiceOffAndDropsClients) {
  auto controller = Make();
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
  const std::uint16_t port = controller->listener().boundPort();
  TelnetClient first(port);
  TelnetClient second(port);
  // Both clients must reach the prompt, so both sessions are fully running before switch-off.
  first.readUntil("IP-Symcon>");
  second.readUntil("IP-Symcon>");
  // Only the changes made by the switch-off are checked below.
  changes_.clear();

  // Switch-off drops every client and reports Telnet "Offline" first, then Status "Disconected",
  // both in DarkRed.
  controller->TimerShutdownTimer();
  EXPECT_TRUE(first.waitClosed());
  EXPECT_TRUE(second.waitClosed());
  EXPECT_EQ(controller->listener().connectionCount(), 0u);
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0].item, DisplayItem::Telnet);
  EXPECT_EQ(changes_[0].state.telnet, u"Offline");
  EXPECT_EQ(changes_[0].state.telnetColor, StatusColor::DarkRed);
  EXPECT_EQ(changes_[1].item, DisplayItem::Status);
  EXPECT_EQ(changes_[1].state.status, u"Disconected");
  EXPECT_EQ(changes_[1].state.statusColor, StatusColor::DarkRed);
  // Version line and button stay as they were.
  EXPECT_EQ(controller->display().version, u"IPS Version 6.4 detected.");
  EXPECT_FALSE(controller->display().connectEnabled);
  // After switch-off nothing listens on the port, so connecting throws Error.
  EXPECT_THROW(TelnetClient late(port), Error);
}

// The listening socket of this process on `port` (found by asking each descriptor).
int ListeningSocketOn(std::uint16_t port) {
  // Scans descriptors 3 to 4095, leaving out the standard streams. A descriptor that is not open,
  // or is not a socket, makes getsockopt fail and is passed over.
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    // SO_ACCEPTCONN is nonzero only for a socket in the listening state. getsockname then matches
    // an IPv4 address whose port, converted from network byte order, equals `port`.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  // Returns -1 when no listening socket on that port is found.
  return -1;
}

// A listener that cannot accept any more goes off for all to see: the Telnet state "Offline"
// (on stdout for the headless service) and a line on stderr that says what failed. The
// session that is in goes on.
TEST_F(ControllerTest, AListenerThatFailsGoesOffAndSaysWhy) {
  auto controller = Make();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::u16string> telnetStates;
  // Replaces the observer that Make installed. Changes may now arrive from a thread other than the
  // test's, so Telnet states are collected under a mutex and the test waits on the condition
  // variable.
  controller->setObserver([&](DisplayItem item, const DisplayState& state) {
    std::lock_guard lock(mutex);
    if (item == DisplayItem::Telnet) telnetStates.push_back(state.telnet);
    changed.notify_all();
  });
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
  const std::uint16_t port = controller->listener().boundPort();
  TelnetClient in(port);
  // Waiting for the full prompt makes sure this session is accepted before the listening socket is
  // broken.
  in.readUntil("IP-Symcon>\x1b[0m");

  // Capturing starts before the failure so that the listener's stderr line is not missed.
  testing::StderrCapture err;
  const int listening = ListeningSocketOn(port);
  // -1 here would mean that no listening socket on the port was found.
  ASSERT_GE(listening, 0);
  ::shutdown(listening, SHUT_RDWR);  // accept() fails from now on
  {
    std::unique_lock lock(mutex);
    // Two Telnet states are expected, "Online" from the press and "Offline" from the failure; the
    // wait is bounded by 10 s.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return telnetStates.size() == 2; }));
    EXPECT_EQ(telnetStates, (std::vector<std::u16string>{u"Online", u"Offline"}));
  }
  EXPECT_EQ(controller->display().telnet, u"Offline");
  const auto line = err.waitForLine("has failed", 10s);
  ASSERT_TRUE(line) << err.text();
  // The line names the address and port, the failed call with its errno text, and what happens to
  // the connections.
  EXPECT_EQ(*line, "velmar: the listener on 127.0.0.1:" + std::to_string(port) +
                       " has failed (accept: Invalid argument): no more connections are taken; "
                       "those in go on until the service stops");
  // The session that was already accepted still answers commands after the listener failed.
  in.send("ls\r\n");
  EXPECT_NE(in.readUntil("IP-Symcon>\x1b[0m").find("Showing Object: 0"), std::string::npos);
  // Switch-off still closes the session that outlived its listener.
  controller->TimerShutdownTimer();
  EXPECT_TRUE(in.waitClosed());
}

TEST_F(ControllerTest, PressAfterTheTimerFailsInTheServerCheck) {
  auto controller = Make();
  // Switch-off without any earlier press still shows "Disconected" and enables the button.
  controller->TimerShutdownTimer();
  EXPECT_EQ(controller->display().status, u"Disconected");
  EXPECT_TRUE(controller->display().connectEnabled);
  changes_.clear();

  // The main thread's API client is gone: every later press fails without a trace.
  ConnectResult result = controller->BtnConnectClick();
  EXPECT_EQ(result.outcome, ConnectOutcome::ServerCheckFailed);
  // The message comes from the RPC layer for a thread that has no client.
  EXPECT_EQ(result.message, "JSON-RPC is not initialized for this thread yet.");
  EXPECT_TRUE(changes_.empty());
  // The simulator recorded no request, so the failure happens before anything is sent.
  EXPECT_EQ(sim_.requests().size(), 0u);
}

// A connection handler that asks the server for its version once per cycle and keeps what
// the call raised.
class VersionAsker : public session::ConnectionHandler {
 public:
  // Keeps a reference to its connection and a pointer into the test, so both must outlive the
  // handler.
  VersionAsker(session::Client& connection, std::string* failure)
      : connection_(connection), failure_(failure) {}
  // Each connection thread sets up its own RPC client here and releases it in OnDisconnect.
  void OnConnect() override { api::InitializeRPCForThread(); }
  // Makes one version call per cycle. When the call throws, the message is stored and the
  // connection is told to disconnect.
  void OnExecute() override {
    try {
      api::IPS_GetKernelVersion();
    } catch (const std::exception& e) {
      *failure_ = e.what();
      connection_.Disconnect();
    }
  }
  void OnDisconnect() override { api::FinalizeRPCForThread(); }

 private:
  session::Client& connection_;
  std::string* failure_;
};

TEST_F(ControllerTest, SwitchOffAbortsARequestWaitingForASlowServer) {
  std::string failure;
  ControllerSettings settings;
  // The factory replaces the default handler, so each Telnet connection runs a VersionAsker
  // instead of a shell.
  settings.handlerFactory = [&failure](session::Client& connection) {
    return std::make_unique<VersionAsker>(connection, &failure);
  };
  auto controller = Make(settings);
  ASSERT_EQ(controller->BtnConnectClick().outcome, ConnectOutcome::Done);
  // A delay fault on every method ("" matches all) holds each request for 10 s. It is set after
  // the press so that the server check itself is not delayed.
  sim::Fault slow{sim::FaultKind::Delay};
  slow.delay = 10s;
  sim_.setFault("", slow);
  const std::size_t before = sim_.requests().size();

  TelnetClient client(controller->listener().boundPort());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits up to 5 s for the handler's first request to reach the simulator, so the switch-off
  // below meets a request that is in flight.
  while (sim_.requests().size() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);  // polling the recorder, bounded by the deadline
  }
  ASSERT_GT(sim_.requests().size(), before);

  // The request in flight is cut short instead of waiting out the server's delay.
  controller->TimerShutdownTimer();
  // The waiting call is aborted and records "Request aborted." well before the 10 s delay would
  // end.
  EXPECT_EQ(failure, "Request aborted.");
  EXPECT_TRUE(client.waitClosed());
  // Clearing the fault keeps the delay from outliving this test.
  sim_.clearFaults();
}

}  // namespace
}  // namespace velmar::app
