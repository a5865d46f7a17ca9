// Hostile Telnet clients against the whole service in-process: the controller with the standard
// shell, the simulated server with the demo home, loopback sockets on ephemeral ports. Whatever
// one client does, the service stays up, its memory stays bounded, other sessions keep working
// and switch-off still completes with the hostile client connected.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access/access_control.h"
#include "api/json_rpc.h"
#include "app/controller.h"
#include "core/error.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/telnet_client.h"
#include "text/console_layout.h"

namespace velmar::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TelnetClient;

constexpr const char* kPromptStart = "\x1b[36;1m";
constexpr const char* kPromptEnd = ">\x1b[0m";
// The demo home's category with more than a hundred children (daily energy readings).
const std::string kEnterBig = "cd 57574";

// ---------------------------------------------------------------------------------------------
// Process figures from /proc/self.

// Sanitizers keep freed memory in quarantine and add shadow memory of their own: RSS then says
// nothing about the program's growth, and the memory bounds are only printed, not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryBoundsChecked = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kMemoryBoundsChecked = false;
#else
constexpr bool kMemoryBoundsChecked = true;
#endif
#else
constexpr bool kMemoryBoundsChecked = true;
#endif

struct Memory {
  long rssKb = 0;
  long peakKb = 0;  // VmHWM: the highest RSS since start or since ResetPeak()
};

Memory ReadMemory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) m.peakKb = std::stol(line.substr(6));
  }
  return m;
}

// Lets VmHWM start again from the current RSS, so that a scenario's peak is its own.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Runs `condition` until it holds or `timeout` passes; returns its last result.
template <typename Condition>
bool WaitFor(Condition condition, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(1ms);  // polling interval of the check, not a synchronisation
  }
}

// ---------------------------------------------------------------------------------------------
// A raw client that misbehaves: writes without reading, reads nothing at all, or writes and
// throws away what comes back. Everything non-blocking and bounded by deadlines.

class RawClient {
 public:
  // `receiveBuffer` > 0 fixes the socket's receive buffer before connecting (no autotuning),
  // so that a client that does not read closes its window early.
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Error(std::string("socket: ") + std::strerror(errno));
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const sockaddr_in sa = velmar::testing::LoopbackAddress(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      const int error = errno;
      ::close(fd_);
      throw Error(std::string("connect: ") + std::strerror(error));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // Takes over a connected, non-blocking socket.
  static std::unique_ptr<RawClient> Adopt(int connectedFd) {
    return std::unique_ptr<RawClient>(new RawClient(Adopted{connectedFd}));
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }

  // Sends all of `bytes`, reading and discarding whatever the server sends meanwhile (so that
  // the server never blocks on us); DrainUntil() searches the latest of it.
  void SendDraining(std::string_view bytes, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
      Pump(POLLIN | POLLOUT, deadline);
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        throw Error(std::string("send: ") + std::strerror(errno) + " with " +
                    std::to_string(bytes.size()) + " bytes left");
      }
    }
  }

  // Reads and discards until `marker` has arrived (searched in what came since the last call).
  void DrainUntil(std::string_view marker, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto at = recent_.find(marker);
      if (at != std::string::npos) {
        recent_.erase(0, at + marker.size());
        return;
      }
      Pump(POLLIN, deadline);
    }
  }

  // Sends as much of `bytes` as the socket takes right now, without reading; returns the count.
  std::size_t SendWhatFits(std::string_view bytes) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
  }

  // Bytes received by the system and not read by us.
  int Unread() const {
    int bytes = 0;
    ::ioctl(fd_, FIONREAD, &bytes);
    return bytes;
  }

  std::size_t received() const { return received_; }

  // True once the server has closed the connection (reading and discarding until then).
  bool WaitClosed(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) Pump(POLLIN, deadline, false);
    return closed_;
  }

 private:
  struct Adopted {
    int fd;
  };
  explicit RawClient(Adopted adopted) : fd_(adopted.fd) {}

  void Pump(short events, Clock::time_point deadline, bool throwOnTimeout = true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (throwOnTimeout) throw Error("hostile client: deadline passed");
      return;
    }
    pollfd p{fd_, events, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buf[65536];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got > 0) {
      received_ += static_cast<std::size_t>(got);
      recent_.append(buf, static_cast<std::size_t>(got));
      if (recent_.size() > 1 << 20) recent_.erase(0, recent_.size() - (1 << 16));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      closed_ = true;
      if (throwOnTimeout) throw Error("hostile client: the server closed the connection");
    }
  }

  int fd_ = -1;
  bool closed_ = false;
  std::size_t received_ = 0;
  std::string recent_;
};

// The service's end of `client`'s connection to `port`, found without touching other threads'
// descriptors (which a thread sanitizer would rightly flag): the system's TCP table gives its
// socket inode and the bytes queued at it; /proc/self/fd gives the descriptor of that inode.
struct ServerEnd {
  int fd = -1;
  long queued = 0;  // bytes written and not yet acknowledged by the client (tx_queue)
};

ServerEnd FindServerEnd(const RawClient& client, std::uint16_t port) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &len);
  const unsigned clientPort = ntohs(local.sin_port);

  ServerEnd end;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  unsigned long inode = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout;
    fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >>
        uid >> timeout >> inode;
    auto portOf = [](const std::string& address) {
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (portOf(localAddress) == port && portOf(remoteAddress) == clientPort) {
      end.queued = std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
      break;
    }
    inode = 0;
  }
  if (inode == 0) return end;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(path.c_str(), target, sizeof target - 1) > 0 && wanted == target) {
        end.fd = std::atoi(e->d_name);
        break;
      }
    }
    ::closedir(dir);
  }
  return end;
}

// ---------------------------------------------------------------------------------------------

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::InitializeRPCModule();
    text::gConsoleChars.store(80);
    sim_.start();

    ControllerSettings settings;
    settings.shutdownInterval = 0ms;
    settings.listenAddresses = {"127.0.0.1"};
    settings.maxPerAddress = 0;  // the crowds here all come from one address
    settings.writeLimit = writeLimit_;
    auto audit = std::make_shared<access::AuditTrail>();
    audit->setSink([this](const std::string& line) {
      std::lock_guard lock(auditMutex_);
      audit_.push_back(line);
    });
    settings.access = std::make_shared<access::AccessControl>(access::AccessSettings{}, audit);
    controller_ = std::make_unique<Controller>(settings);
    controller_->FormCreate();
    controller_->fields().port = ToU16(std::to_string(sim_.port()));
    controller_->fields().telnetPort.assign(1, u'0');  // any free port
    const ConnectResult result = controller_->BtnConnectClick();
    ASSERT_EQ(result.outcome, ConnectOutcome::Done) << result.message;
    port_ = controller_->listener().boundPort();

    // What a well-behaved session sees; every later listing is compared with these.
    auto client = Greeted();
    rootListing_ = Run(*client, "ls");
    Run(*client, kEnterBig);
    bigListing_ = Run(*client, "ls");
    ASSERT_GT(bigListing_.size(), 100u * 40u) << bigListing_;
    ASSERT_NE(rootListing_.find("Erdgeschoss"), std::string::npos) << rootListing_;
  }

  void TearDown() override {
    controller_.reset();
    sim_.stop();
  }

  static std::u16string ToU16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }

  std::unique_ptr<TelnetClient> Greeted() {
    auto client = std::make_unique<TelnetClient>(port_);
    client->readUntil(std::string(kPromptStart) + "IP-Symcon" + kPromptEnd);
    return client;
  }

  // One command line; the output before the next prompt.
  static std::string Run(TelnetClient& client, const std::string& line) {
    client.send(line + "\r\n");
    std::string output = client.readUntil(std::string("\r\n") + kPromptStart, 10000ms);
    client.readUntil(kPromptEnd);
    return output;
  }

  // A fresh, well-behaved session lists the root while the hostile client is connected.
  void ExpectOthersServed() {
    auto other = Greeted();
    EXPECT_EQ(Run(*other, "ls"), rootListing_);
  }

  // Switch-off with the hostile client still connected: it must return (every connection
  // closed and every thread joined) well within the guard, and the client must see the close.
  void ExpectSwitchOffCompletes(const char* scenario) {
    const auto start = Clock::now();
    auto done = std::async(std::launch::async, [this] { controller_->TimerShutdownTimer(); });
    if (done.wait_for(15s) != std::future_status::ready) {
      // Waiting for the future would hang the whole test program; stop it with the reason.
      std::fprintf(stderr, "%s: switch-off hangs\n", scenario);
      std::abort();
    }
    done.get();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("[ hostile  ] %s: switch-off took %lld ms\n", scenario,
                static_cast<long long>(ms.count()));
    EXPECT_EQ(controller_->listener().connectionCount(), 0u);
    EXPECT_EQ(controller_->display().telnet, u"Offline");
  }

  // Prints the scenario's memory figures and checks that RSS did not grow by more than
  // `boundKb` over `before` at any moment.
  static void ExpectMemoryBounded(const char* scenario, const Memory& before, long boundKb) {
    const Memory after = ReadMemory();
    std::printf("[ hostile  ] %s: VmRSS %ld kB before, %ld kB after, peak %ld kB (+%ld kB)\n",
                scenario, before.rssKb, after.rssKb, after.peakKb, after.peakKb - before.rssKb);
    if (kMemoryBoundsChecked) {
      EXPECT_LT(after.peakKb - before.rssKb, boundKb) << scenario;
    }
  }

  // The audit lines so far that hold `part`.
  std::vector<std::string> AuditWith(const std::string& part) {
    std::lock_guard lock(auditMutex_);
    std::vector<std::string> found;
    for (const auto& line : audit_) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::chrono::milliseconds writeLimit_ = session::kDefaultWriteLimit;
  sim::Simulator sim_{sim::SimulatorOptions{}};
  std::unique_ptr<Controller> controller_;
  std::uint16_t port_ = 0;
  std::string rootListing_;
  std::string bigListing_;
  std::mutex auditMutex_;
  std::vector<std::string> audit_;
};

TEST_F(HostileClientTest, OneByteAtATimeBlocksNobody) {
  ResetPeak();
  const Memory before = ReadMemory();
  auto slow = Greeted();
  const std::string line = kEnterBig + "\r\nls\r\n";
  auto pace = Clock::now();
  for (std::size_t i = 0; i < line.size(); ++i) {
    pace += 20ms;
    std::this_thread::sleep_until(pace);  // the client's own pace, not a synchronisation
    slow->send(line.substr(i, 1));
    // Half-way through its line, other sessions are served as usual.
    if (i == line.size() / 2) ExpectOthersServed();
  }
  slow->readUntil(bigListing_, 10000ms);
  slow->readUntil(kPromptEnd);

  // A line left unfinished keeps its session waiting, and nothing else.
  slow->send("l");
  ExpectOthersServed();
  ExpectMemoryBounded("one byte every 20 ms", before, 16 * 1024);
  ExpectSwitchOffCompletes("unfinished slow line");
  EXPECT_TRUE(slow->waitClosed(5000ms));
}

TEST_F(HostileClientTest, MegabyteLineWithoutLineFeedStaysSmallAndTheSessionGoesOn) {
  const std::string megabyte(1 << 20, 'x');
  ResetPeak();
  const Memory before = ReadMemory();
  RawClient hostile(port_);
  hostile.DrainUntil(kPromptEnd, 5000ms);
  hostile.SendDraining(megabyte, 30000ms);
  ExpectOthersServed();
  // The line end ends the overlong line, which is refused, not run. The next line works.
  hostile.SendDraining("\r\nls\r\n", 5000ms);
  hostile.DrainUntil("Line too long: more than 16384 characters.\r\n", 10000ms);
  hostile.DrainUntil(rootListing_, 10000ms);
  ExpectMemoryBounded("1 MB line", before, 8 * 1024);
  hostile.SendDraining(megabyte.substr(0, 100000), 10000ms);
  ExpectSwitchOffCompletes("half-sent overlong line");
  EXPECT_TRUE(hostile.WaitClosed(5000ms));
}

// Random bytes from a fixed seed, as a client with a broken encoder or a port scanner sends
// them: line feeds included, so that many of them reach the command dispatch.
TEST_F(HostileClientTest, RandomBinaryLeavesTheServiceUsable) {
  std::mt19937 random(20261210);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);

  ResetPeak();
  const Memory before = ReadMemory();
  RawClient hostile(port_);
  hostile.SendDraining(noise, 60000ms);
  ExpectOthersServed();
  hostile.SendDraining("\r\nls\r\n", 5000ms);
  hostile.DrainUntil(rootListing_, 20000ms);
  std::printf("[ hostile  ] random binary: %zu bytes answered\n", hostile.received());
  ExpectMemoryBounded("1 MB random binary", before, 16 * 1024);
  ExpectSwitchOffCompletes("random binary");
  EXPECT_TRUE(hostile.WaitClosed(5000ms));
}

// A client that negotiates without end: IAC WILL/WONT/DO/DONT with every registered option
// code (LF and CR among them), sub-negotiations with option data, escaped 255s.
TEST_F(HostileClientTest, TelnetNegotiationFloodLeavesTheServiceUsable) {
  std::mt19937 random(23);
  std::string flood;
  while (flood.size() < (1 << 20)) {
    const unsigned char option = static_cast<unsigned char>(random() % 40);
    switch (random() % 4) {
      case 0:
      case 1:
        flood += "\xff";
        flood.push_back(static_cast<char>(0xFB + random() % 4));  // WILL, WONT, DO, DONT
        flood.push_back(static_cast<char>(option));
        break;
      case 2:
        flood += "\xff\xfa";  // SB option data IAC SE
        flood.push_back(static_cast<char>(option));
        for (int i = 0; i < 6; ++i) flood.push_back(static_cast<char>(random() & 0xFF));
        flood += "\xff\xf0";
        break;
      default:
        flood += "\xff\xff";
    }
  }

  ResetPeak();
  const Memory before = ReadMemory();
  RawClient hostile(port_);
  hostile.SendDraining(flood, 60000ms);
  ExpectOthersServed();
  hostile.SendDraining("\r\nls\r\n", 5000ms);
  hostile.DrainUntil(rootListing_, 20000ms);
  std::printf("[ hostile  ] negotiation flood: %zu bytes answered\n", hostile.received());
  ExpectMemoryBounded("1 MB IAC flood", before, 16 * 1024);
  hostile.SendDraining(flood.substr(0, 50000), 10000ms);
  ExpectSwitchOffCompletes("negotiation flood");
  EXPECT_TRUE(hostile.WaitClosed(5000ms));
}

// A client that asks for a large listing again and again and never reads: once the socket
// buffers are full its session's writes make no progress, and after the write limit the
// service ends the connection, with an audit line that says why. No such client holds a seat.
class StuckClientTest : public HostileClientTest {
 protected:
  StuckClientTest() { writeLimit_ = 2s; }
};

TEST_F(StuckClientTest, ClientThatNeverReadsIsDroppedAfterTheWriteLimit) {
  ResetPeak();
  const Memory before = ReadMemory();
  RawClient hostile(port_, 16 * 1024);
  ServerEnd serverEnd;
  ASSERT_TRUE(WaitFor([&] { return (serverEnd = FindServerEnd(hostile, port_)).fd >= 0; }, 5s));
  // On loopback the system gives the service's end a send buffer of megabytes at once, and
  // filling that with listings would take a minute. Fixed small buffers, as on a host short of
  // memory, get to the same state in a second. (The system doubles the size asked for.)
  const int requested = 32 * 1024;
  ::setsockopt(serverEnd.fd, SOL_SOCKET, SO_SNDBUF, &requested, sizeof requested);
  const int sendBuffer = 2 * requested;
  int receiveBuffer = 0;
  socklen_t optlen = sizeof receiveBuffer;
  ::getsockopt(hostile.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &optlen);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(hostile.fd(), reinterpret_cast<sockaddr*>(&local), &length);
  const std::string peer = "peer=127.0.0.1:" + std::to_string(ntohs(local.sin_port));

  // Enough listings that their output is twice what both buffers hold together.
  const std::size_t listings =
      2 * static_cast<std::size_t>(sendBuffer + receiveBuffer) / bigListing_.size() + 1;
  std::string requests = kEnterBig + "\r\n";
  for (std::size_t i = 0; i < listings; ++i) requests += "ls\r\n";

  // Others are served while the output piles up.
  std::size_t taken = hostile.SendWhatFits(requests);
  ExpectOthersServed();
  const bool dropped = WaitFor(
      [&] {
        if (taken < requests.size()) taken += hostile.SendWhatFits(requests.substr(taken));
        sim_.clearRequests();  // the simulator's request log is not the service's memory
        return !AuditWith("connection dropped").empty();
      },
      60s);
  std::printf(
      "[ hostile  ] never reads: %zu listings asked for, %zu request bytes taken, %d unread by "
      "the client (buffer %d), one listing %zu bytes\n",
      listings, taken, hostile.Unread(), receiveBuffer, bigListing_.size());
  ASSERT_TRUE(dropped) << "the session was never dropped";
  const std::vector<std::string> droppedLines = AuditWith("connection dropped");
  ASSERT_EQ(droppedLines.size(), 1u);
  EXPECT_EQ(droppedLines[0].rfind("velmar: audit: connection dropped user=", 0), 0u);
  EXPECT_NE(droppedLines[0].find(" " + peer + " reason=\"the client read nothing for 2 seconds\""),
            std::string::npos)
      << droppedLines[0];
  EXPECT_EQ(AuditWith(peer).size(), 3u);  // opened, dropped, closed
  // Nothing was read, so the output it asked for never went out whole.
  EXPECT_LT(static_cast<std::size_t>(hostile.Unread()), listings * bigListing_.size());
  EXPECT_TRUE(hostile.WaitClosed(10s));

  ExpectOthersServed();
  sim_.clearRequests();
  ExpectMemoryBounded("client that never reads", before, 16 * 1024);
  ExpectSwitchOffCompletes("after a client that never reads");
}

// Connections opened and closed as fast as the service takes them, several at a time: most
// wait for the first bytes of the greeting, every fourth leaves at once, and every other one
// ends with a reset instead of an orderly close. (Waiting for the greeting keeps the client in
// step with the accepting thread; a client that outruns a backlog of 15 only measures the
// system's SYN retry time.)
TEST_F(HostileClientTest, ThousandsOfShortConnectionsLeaveNothingBehind) {
  constexpr int kConnections = 2000;
  constexpr std::size_t kInFlight = 8;
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(5000ms));
  ResetPeak();
  const Memory before = ReadMemory();
  const std::size_t descriptorsBefore = OpenDescriptors();

  const sockaddr_in sa = velmar::testing::LoopbackAddress(port_);
  const auto start = Clock::now();
  const auto deadline = start + 40s;
  int started = 0, connected = 0, greeted = 0, failed = 0;
  struct Pending {
    int fd;
    int number;
    bool connected;
  };
  std::vector<Pending> pending;
  std::vector<pollfd> polls;
  auto finish = [&](const Pending& c) {
    if (c.number % 2 == 0) {
      const linger abort{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(c.fd);
  };
  while ((started < kConnections || !pending.empty()) && Clock::now() < deadline) {
    while (started < kConnections && pending.size() < kInFlight) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      ++started;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ||
          errno == EINPROGRESS) {
        pending.push_back({fd, started, false});
      } else {
        ++failed;
        ::close(fd);
      }
    }
    polls.clear();
    for (const Pending& c : pending) {
      polls.push_back({c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
    }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending c = pending[i];
      const short revents = polls[i].revents;
      if (revents == 0) {
        still.push_back(c);
        continue;
      }
      if (!c.connected) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          ++failed;
          ::close(c.fd);
          continue;
        }
        ++connected;
        c.connected = true;
        if (c.number % 4 == 0) {
          finish(c);  // gone before the service has said a word
          continue;
        }
        still.push_back(c);
        continue;
      }
      char byte = 0;
      if (::recv(c.fd, &byte, 1, 0) == 1) ++greeted;
      finish(c);
    }
    pending.swap(still);
  }
  for (const Pending& c : pending) ::close(c.fd);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("[ hostile  ] %d connections opened and closed in %lld ms, %d greeted, %d failed\n",
              connected, static_cast<long long>(ms.count()), greeted, failed);
  EXPECT_EQ(connected, kConnections);
  EXPECT_EQ(greeted, kConnections - kConnections / 4);
  EXPECT_EQ(failed, 0);

  ExpectOthersServed();
  EXPECT_TRUE(controller_->listener().waitUntilNoConnections(20000ms))
      << controller_->listener().connectionCount() << " connections still running";
  // Every connection's thread is joined and its socket closed.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= descriptorsBefore + 2; }, 10s))
      << OpenDescriptors() << " descriptors open, " << descriptorsBefore << " before";
  ExpectMemoryBounded("2000 short connections", before, 64 * 1024);

  auto last = Greeted();
  ExpectSwitchOffCompletes("after the connection storm");
  EXPECT_TRUE(last->waitClosed(5000ms));
}

// Hundreds of connections that say nothing and stay: each holds its own thread and nothing
// more, others are served, and switch-off closes them all at once.
TEST_F(HostileClientTest, HundredsOfSilentConnectionsAreClosedBySwitchOff) {
  constexpr int kSilent = 300;
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(5000ms));
  ResetPeak();
  const Memory before = ReadMemory();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<RawClient>(port_));
    silent.back()->DrainUntil(kPromptEnd, 10000ms);
  }
  EXPECT_EQ(controller_->listener().connectionCount(), static_cast<std::size_t>(kSilent));
  ExpectOthersServed();
  ExpectMemoryBounded("300 silent connections", before, 64 * 1024);
  ExpectSwitchOffCompletes("300 silent connections");
  for (auto& client : silent) EXPECT_TRUE(client->WaitClosed(5000ms));
}

// Clients that arrive while the process has no descriptor left: the accepting thread cannot
// take them, must neither die nor spin, and takes them once descriptors are free again.
TEST_F(HostileClientTest, AcceptingSurvivesRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // That build has UBSan too, whose check of a virtual call probes the vtable's memory through
  // a pipe it opens: with no descriptor left, any such check reports a false "invalid vptr".
  GTEST_SKIP() << "needs a build without UBSan's vptr check";
#endif
  constexpr int kClients = 6;
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(5000ms));
  std::vector<std::unique_ptr<RawClient>> clients;
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  std::vector<int> fillers;
  {
    // The client sockets exist before the limit; connecting them needs no descriptor.
    std::vector<int> sockets;
    for (int i = 0; i < kClients; ++i) {
      sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ASSERT_GE(sockets.back(), 0);
    }
    rlimit tight = original;
    tight.rlim_cur = OpenDescriptors() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers.push_back(fd);
    }
    const int exhausted = errno;
    auto release = [&] {
      for (const int fd : fillers) ::close(fd);
      fillers.clear();
      ::setrlimit(RLIMIT_NOFILE, &original);
    };
    if (exhausted != EMFILE) {
      release();
      FAIL() << "could not exhaust the descriptors: " << std::strerror(exhausted);
    }

    const sockaddr_in sa = velmar::testing::LoopbackAddress(port_);
    for (const int fd : sockets) {
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        const int error = errno;
        release();
        FAIL() << "connect: " << std::strerror(error);
      }
    }
    // No descriptor for the service: the clients wait in the listen queue, unanswered (but for
    // one or two that descriptors closing late in other threads may let in). The accepting
    // thread retries at intervals instead of spinning on the ready listening socket.
    timespec cpuBefore{}, cpuAfter{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    std::vector<pollfd> waiting;
    for (const int fd : sockets) waiting.push_back({fd, POLLIN, 0});
    int answered = 0;
    const auto windowEnd = Clock::now() + 500ms;
    for (auto now = Clock::now(); now < windowEnd && !waiting.empty(); now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - now);
      if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
      for (std::size_t i = 0; i < waiting.size();) {
        if (waiting[i].revents != 0) {
          ++answered;
          waiting[i] = waiting.back();
          waiting.pop_back();
        } else {
          ++i;
        }
      }
    }
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    const double cpuMs =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    release();
    std::printf(
        "[ hostile  ] out of descriptors: %d of %d clients answered, %.1f ms CPU in 500 ms\n",
        answered, kClients, cpuMs);
    EXPECT_LE(answered, kClients / 2) << "the service did not run out of descriptors";
    EXPECT_LT(cpuMs, 250.0) << "the accepting thread spins";
    for (const int fd : sockets) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      clients.push_back(RawClient::Adopt(fd));
    }
  }
  // With descriptors free again, every waiting client gets its shell.
  for (auto& client : clients) {
    client->DrainUntil(kPromptEnd, 10000ms);
    client->SendDraining("ls\r\n", 5000ms);
    client->DrainUntil(rootListing_, 10000ms);
  }
  ExpectOthersServed();
  ExpectSwitchOffCompletes("after running out of descriptors");
}

}  // namespace
}  // namespace velmar::app
