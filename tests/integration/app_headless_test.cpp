// The headless `velmar` as a user runs it: separate processes (velmar, velmar-sim) over
// loopback, its stdout states, stderr messages, exit codes and signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "sim/simulator.h"
#include "support/hostile_server.h"
#include "support/loopback.h"
#include "support/ports.h"
#include "support/ssh_client.h"
#include "support/telnet_client.h"

// Declared here so that posix_spawn can hand each child the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmar::testing::kTooManyConnections;
using velmar::testing::TelnetClient;

// Folder of the built binaries, taken from the VELMAR_BIN_DIR macro; every program path below is
// built from it.
const std::string kBin = VELMAR_BIN_DIR;

// A child process with its stdout and stderr read through pipes, always with a deadline.
class Process {
 public:
  // Spawns args[0] directly, with its stdout and stderr on two pipes. posix_spawn does not search
  // PATH, so args[0] must be a full path, as kBin + "/velmar" or "/bin/sh" are.
  explicit Process(std::vector<std::string> args) {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child except the two that dup2 puts on descriptors
    // 1 and 2, because dup2 clears the flag on the copy.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw velmar::Error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child inherits the environment of the test process.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_.fd = out[0];
    err_.fd = err[0];
    // The parent's write ends are closed before this point, so a read sees end of file once the
    // child and its own children have closed theirs.
    if (rc != 0) throw velmar::Error("cannot start " + args[0]);
  }

  // A child that was never waited for to the end is killed and reaped, so a failed assertion
  // leaves no process running or unreaped.
  ~Process() {
    if (!exitCode_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_.fd);
    ::close(err_.fd);
  }

  // The next line of stdout (without its line end); nothing at end of output or deadline.
  std::optional<std::string> StdoutLine(std::chrono::milliseconds limit = 10s) {
    // An incomplete last line without '\n' is never returned here; it stays in the buffer and
    // shows up in RestOfStdout.
    return Line(out_, Clock::now() + limit);
  }

  // Reads stderr until a line holds `needle`; that line, or nothing.
  std::optional<std::string> StderrLineWith(const std::string& needle,
                                            std::chrono::milliseconds limit = 10s) {
    // One deadline covers the whole search, not each line.
    auto deadline = Clock::now() + limit;
    while (auto line = Line(err_, deadline)) {
      // Every line read while searching is kept, so Stderr() can still return lines that an
      // earlier search passed over.
      stderrSeen_ += *line + "\n";
      if (line->find(needle) != std::string::npos) return line;
    }
    // Reached at end of stderr or at the deadline; lines read so far remain in stderrSeen_.
    return std::nullopt;
  }

  // Only sends the signal; the child is not reaped until Wait.
  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit code once the process has ended; nothing if it is still running at the deadline.
  // Drains both pipes meanwhile.
  std::optional<int> Wait(std::chrono::milliseconds limit = 15s) {
    // Polls waitpid with WNOHANG and drains both pipes between polls. A child that fills a pipe
    // and blocks on the write could otherwise never exit.
    auto deadline = Clock::now() + limit;
    while (!exitCode_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child killed by a signal gets the shell's convention of 128 plus the signal number, so
        // SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // On a timeout exitCode_ stays empty, so the destructor still kills the child.
      if (Clock::now() >= deadline) return std::nullopt;
      // Each drain round lasts at most 20 ms, so waitpid is checked again soon after the child
      // ends.
      Drain(std::min(deadline, Clock::now() + 20ms));
    }
    // After the exit, reads whatever the pipes still hold until both reach end of file or 200 ms
    // pass. This is what RestOfStdout and Stderr then return.
    Drain(Clock::now() + 200ms, true);
    // Calling Wait again returns the stored code at once, apart from a further short drain.
    return exitCode_;
  }

  // Everything left on stdout and stderr after the process ended (call after Wait).
  std::string RestOfStdout() const { return out_.buffer; }
  // Lines that StderrLineWith already consumed come first, followed by the unread rest, so the
  // whole of stderr is kept in order.
  std::string Stderr() const { return stderrSeen_ + err_.buffer; }

 private:
  // One pipe end plus the bytes read from it but not yet handed out as lines.
  struct Stream {
    // -1 until the constructor stores the read end of the pipe.
    int fd = -1;
    // Bytes read but not yet returned as a line.
    std::string buffer;
    // Once set, the stream is never polled or read again.
    bool eof = false;
  };

  // Waits up to the deadline for the stream to become readable, then appends one read of at most
  // 4096 bytes. Returns true only when bytes were added. End of file and read errors both set eof
  // for good.
  static bool Fill(Stream& stream, Clock::time_point deadline) {
    // Once eof is set, Fill never reads again.
    if (stream.eof) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline exactly reached still gives a 0 ms poll, which only checks readiness without
    // waiting.
    if (left.count() < 0) return false;
    pollfd p{stream.fd, POLLIN, 0};
    // A timeout or poll error is not end of file: a later call may still read data.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(stream.fd, chunk, sizeof chunk);
    if (n <= 0) {
      stream.eof = true;
      return false;
    }
    stream.buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Returns the text before the first '\n' and removes it from the buffer, newline included. It
  // reads more only when no full line is buffered. Given the buffer "a\nb", it returns "a" and
  // leaves "b".
  static std::optional<std::string> Line(Stream& stream, Clock::time_point deadline) {
    for (;;) {
      std::size_t end = stream.buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = stream.buffer.substr(0, end);
        stream.buffer.erase(0, end + 1);
        return line;
      }
      // Deadline or end of file while no full line is buffered.
      if (!Fill(stream, deadline)) return std::nullopt;
    }
  }

  // With toEnd false this is a single poll round that waits at most until the deadline. With toEnd
  // true it repeats until both streams reach end of file or the deadline passes.
  void Drain(Clock::time_point deadline, bool toEnd = false) {
    pollfd p[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Stops as soon as both pipes are finished, so a child that has exited does not cost the
      // whole drain time.
      if (left.count() <= 0 || (out_.eof && err_.eof)) return;
      // poll ignores entries whose fd is negative, so a finished stream no longer reports POLLHUP
      // and turns the loop into a busy spin.
      p[0].fd = out_.eof ? -1 : out_.fd;
      p[1].fd = err_.eof ? -1 : err_.fd;
      // A timeout or poll error ends the drain.
      if (::poll(p, 2, static_cast<int>(left.count())) <= 0) return;
      // Passing now as the deadline makes Fill's own poll return at once; at most one chunk per
      // ready stream is read each round.
      if (p[0].revents) Fill(out_, Clock::now());
      if (p[1].revents) Fill(err_, Clock::now());
    } while (toEnd);
  }

  // -1 until posix_spawn stores the child's pid.
  pid_t pid_ = -1;
  // The two pipe read ends, stdout and stderr, each with its unread bytes.
  Stream out_, err_;
  // Stderr lines already consumed by StderrLineWith, joined with '\n'.
  std::string stderrSeen_;
  // Set once the child has been reaped. It doubles as the flag that tells the destructor not to
  // kill again.
  std::optional<int> exitCode_;
};

// The port in "...:<port>" at the end of the first endpoint on a stderr/stdout line.
int PortAfterColon(const std::string& line, const std::string& prefix) {
  // Returns -1 when the prefix is absent. Otherwise it finds the first ':' after the prefix.
  std::size_t at = line.find(prefix);
  if (at == std::string::npos) return -1;
  std::size_t colon = line.find(':', at + prefix.size());
  return std::stoi(line.substr(colon + 1));
}

// A simulated server as its own process on an ephemeral loopback port.
class SimProcess {
 public:
  // Port 0 lets the simulator pick a free port. Its first stdout line names the URL, from which
  // the port is read.
  explicit SimProcess(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {kBin + "/velmar-sim", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The process is kept in an optional so it can be built after the argument list is complete.
    // It is killed when the SimProcess is destroyed.
    process_.emplace(args);
    auto line = process_->StdoutLine();
    // No stdout line within the default 10 s deadline.
    if (!line) throw velmar::Error("velmar-sim did not start");
    port_ = PortAfterColon(*line, "http://127.0.0.1");
  }
  // -1 only if the constructor never set it.
  int port() const { return port_; }

 private:
  // Destroying it kills the simulator process.
  std::optional<Process> process_;
  // -1 until PortAfterColon reads the port from the URL line.
  int port_ = -1;
};

// velmar's Telnet port, from its "listening on <address>:<port>" line on stderr.
int TelnetPort(Process& velmar) {
  // Consumes stderr up to and including this line. Earlier lines stay available through Stderr().
  // Returns -1 if the line never arrives.
  auto line = velmar.StderrLineWith("Telnet listening on ");
  return line ? PortAfterColon(*line, "listening on ") : -1;
}

std::vector<std::string> Velmar(std::vector<std::string> args) {
  // Puts the velmar binary in front as argv[0], which Process spawns by that path.
  args.insert(args.begin(), kBin + "/velmar");
  return args;
}

// Runs velmar with `args` and expects it to refuse to start: exit `status`, nothing on
// stdout, and one line on stderr, which it returns.
std::string RefusedStart(const std::vector<std::string>& args, int status) {
  // Wait's 15 s deadline applies. A velmar that keeps running yields an empty optional, which
  // fails the comparison with status.
  Process velmar(Velmar(args));
  EXPECT_EQ(velmar.Wait(), status);
  EXPECT_EQ(velmar.RestOfStdout(), "");
  const std::string err = velmar.Stderr();
  // Exactly one '\n' in the whole of stderr, which means one line and nothing else.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  return err;
}

// The lines velmar wrote to stderr for the operator, without the audit trail's.
std::vector<std::string> ServiceLines(const std::string& err) {
  // Every stderr line that does not start with the audit prefix is kept, in order.
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    if (line.rfind("velmar: audit: ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// What velmar says when it starts listening for Telnet on 127.0.0.1 `port`.
std::vector<std::string> ListeningLines(int port) {
  // These two lines are the expected stderr for a Telnet listener on loopback.
  const std::string shown = std::to_string(port);
  return {"velmar: Telnet listening on 127.0.0.1:" + shown,
          "velmar: connect with: telnet 127.0.0.1 " + shown +
              "   (type help in the shell; Ctrl+C here stops Velmar)"};
}

// A --max-connections that any open-file limit serves, so that the lines below are the same
// on every host (velmar warns when the limit cannot serve the default 1000).
const std::string kFewConnections = "20";

// The same start and stop cycle runs once for each signal, each time against a fresh simulator and
// a fresh velmar.
TEST(HeadlessTest, ServesATelnetSessionAndStopsInOrderOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    // The simulator reports version 5.2, which must appear in the first stdout line.
    SimProcess sim({"--kernel-version", "5.2"});
    Process velmar(
        Velmar({"--port", std::to_string(sim.port()), "--telnet-port", "0", "--listen", "127.0.0.1",
                "--shutdown-minutes", "0", "--max-connections", kFewConnections}));
    // stdout carries only state lines, in this order, each one line.
    EXPECT_EQ(velmar.StdoutLine(), "IPS Version 5.2 detected.");
    EXPECT_EQ(velmar.StdoutLine(), "Connected");
    EXPECT_EQ(velmar.StdoutLine(), "Online");
    int port = TelnetPort(velmar);
    ASSERT_GT(port, 0);

    TelnetClient client(static_cast<std::uint16_t>(port));
    // Reads up to the first prompt, which is wrapped in terminal color sequences; the greeting
    // comes before it.
    std::string greeting = client.readUntil("\x1b[36;1mIP-Symcon>\x1b[0m");
    EXPECT_EQ(greeting.rfind("Welcome to the IPS Terminal Server powered by Velmar v", 0), 0u);
    client.send("ls\r\n");
    EXPECT_NE(client.readUntil("IP-Symcon>").find("Showing Object: 0"), std::string::npos);

    // The connected client is dropped by the switch-off.
    velmar.Signal(signal);
    EXPECT_EQ(velmar.StdoutLine(), "Offline");
    // The two states after the signal; nothing else may follow them on stdout.
    EXPECT_EQ(velmar.StdoutLine(), "Disconected");
    EXPECT_EQ(velmar.Wait(), 0);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(velmar.RestOfStdout(), "");
    // Loopback only: nothing to warn about.
    EXPECT_EQ(ServiceLines(velmar.Stderr()), ListeningLines(port)) << velmar.Stderr();
  }
}

// Each case must make velmar exit 1 during its start-up check, with the failing URL in its single
// stderr line.
TEST(HeadlessTest, FailedServerCheckExitsOneNamingTheUrl) {
  SimProcess sim;
  // A loopback port with nothing behind it, which the first case expects the check to fail on.
  const std::string closed = std::to_string(velmar::testing::UnusedLoopbackPort());
  const std::string plain = std::to_string(sim.port());
  struct Case {
    std::vector<std::string> args;
    std::string url;
  };
  const std::vector<Case> cases = {
      {{"--port", closed}, "http://127.0.0.1:" + closed + "/api/"},
      // TLS spoken to a plain HTTP server fails in the handshake.
      {{"--port", plain, "--tls"}, "https://127.0.0.1:" + plain + "/api/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--telnet-port", "0", "--listen", "127.0.0.1"});
    // RefusedStart also insists on empty stdout and exactly one stderr line.
    const std::string err = RefusedStart(args, 1);
    EXPECT_NE(err.find(c.url), std::string::npos) << err;
  }
}

// A signal has to stop velmar even while its start-up request to the server has no answer.
TEST(HeadlessTest, SignalDuringAServerCheckThatHangsStopsInOrder) {
  // A server that takes the connection and never answers.
  const velmar::testing::LoopbackListener silent(4);

  // No --listen is given, so the check runs with velmar's own default listen address.
  Process velmar(Velmar({"--port", std::to_string(silent.port()), "--telnet-port", "0"}));
  // Once the request has reached the server, the check is waiting for the reply.
  pollfd p{silent.fd(), POLLIN, 0};
  // The listening socket turns readable once velmar's connection waits in the queue, with up to 10
  // s allowed.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  int accepted = ::accept(silent.fd(), nullptr, nullptr);
  p = {accepted, POLLIN, 0};
  // The accepted socket turns readable once the request bytes have arrived. Only then is velmar
  // known to be waiting for the reply.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);

  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
  // The check never finished, so no version or Connected line was printed; only the two shutdown
  // states appear.
  EXPECT_EQ(velmar.RestOfStdout(), "Offline\nDisconected\n");
  ::close(accepted);
}

TEST(HeadlessTest, WrongCredentialsExitOneAndAPasswordFileIsRead) {
  // The simulator accepts only this user and password.
  SimProcess sim({"--username", "me@example.com", "--password", "s3cret"});
  {
    Process velmar(Velmar({"--port", std::to_string(sim.port()), "--telnet-port", "0", "--listen",
                           "127.0.0.1", "--username", "me@example.com", "--password", "wrong"}));
    // A wrong password makes velmar exit 1, and its stderr must mention the HTTP status 401.
    EXPECT_EQ(velmar.Wait(), 1);
    EXPECT_NE(velmar.Stderr().find("401"), std::string::npos) << velmar.Stderr();
  }
  const std::string file = ::testing::TempDir() + "velmar_password";
  // The file ends in a newline, and the login below still succeeds with it.
  std::ofstream(file) << "s3cret\n";
  Process velmar(
      Velmar({"--port", std::to_string(sim.port()), "--telnet-port", "0", "--listen", "127.0.0.1",
              "--username", "me@example.com", "--password-file", file, "--shutdown-minutes", "0"}));
  // The version line is only required to exist; its text is not checked.
  EXPECT_TRUE(velmar.StdoutLine());
  EXPECT_EQ(velmar.StdoutLine(), "Connected");
  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
  // The temporary password file is removed once velmar has stopped.
  std::remove(file.c_str());
}

TEST(HeadlessTest, TelnetPortInUseExitsTwo) {
  // Holds a loopback port so that velmar cannot bind its Telnet listener there.
  const velmar::testing::LoopbackListener holder(1);
  const int taken = holder.port();

  // The demo server needs no external simulator process.
  Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", std::to_string(taken)}));
  EXPECT_EQ(velmar.Wait(), 2);
  // The server check succeeds before the Telnet bind fails, so stdout has the version and
  // Connected lines but no Online.
  EXPECT_EQ(velmar.RestOfStdout(), "IPS Version 6.4 detected.\nConnected\n");
  // The error must name the port that is taken.
  EXPECT_NE(velmar.Stderr().find(std::to_string(taken)), std::string::npos) << velmar.Stderr();
}

TEST(HeadlessTest, BadOptionValuesExitSixtyFourWithUsage) {
  // Every argument list here must be refused with exit code 64, the usage text on stderr and
  // nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},
      {"--port", "abc"},
      {"--telnet-port", "70000"},
      {"--console-chars", "0"},
      {"--console-chars", "2147483647"},
      {"--request-timeout", "-1"},
      {"--max-reply-mib", "0"},
      {"--shutdown-minutes", "-1"},
      {"--shutdown-minutes", "nan"},
      {"--shutdown-minutes", "1e12"},
      {"--listen", "localhost"},
      {"--insecure"},
      {"--demo-port", "5000"},
      {"--password", "x", "--password-file", "/dev/null"},
      {"--password-file", "/nonexistent/velmar-password"},
      {"--demo", "--host", "192.0.2.1"},
      {"--bogus"},
      {"stray"},
  };
  // Each case gets its own velmar process.
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    // The arguments are joined with spaces so a failing case shows in the test output.
    SCOPED_TRACE(shown);
    Process velmar(Velmar(args));
    EXPECT_EQ(velmar.Wait(), 64);
    EXPECT_EQ(velmar.RestOfStdout(), "");
    EXPECT_NE(velmar.Stderr().find("Usage: velmar"), std::string::npos) << velmar.Stderr();
  }
}

// Both --help and --version must exit 0 and write to stdout.
TEST(HeadlessTest, HelpAndVersionGoToStdout) {
  Process help(Velmar({"--help"}));
  EXPECT_EQ(help.Wait(), 0);
  for (const char* option : {"--host", "--port", "--username", "--password-file", "--telnet-port",
                             "--console-chars", "--listen", "--shutdown-minutes", "--tls",
                             "--insecure", "--demo", "--demo-port", "--version"}) {
    // Each listed option must appear somewhere in the help text.
    EXPECT_NE(help.RestOfStdout().find(option), std::string::npos) << option;
  }
  Process version(Velmar({"--version"}));
  EXPECT_EQ(version.Wait(), 0);
  // The exact version line, newline included.
  EXPECT_EQ(version.RestOfStdout(), "velmar 2.0.7\n");
}

// The demo needs no external server and must list a home whose listing contains "Erdgeschoss".
TEST(HeadlessTest, DemoServesTheDemoHome) {
  Process velmar(Velmar(
      {"--demo", "--demo-port", "0", "--telnet-port", "0", "--max-connections", kFewConnections}));
  EXPECT_EQ(velmar.StdoutLine(), "IPS Version 6.4 detected.");
  EXPECT_EQ(velmar.StdoutLine(), "Connected");
  EXPECT_EQ(velmar.StdoutLine(), "Online");
  // The demo listens on loopback only, so there is nothing to warn about.
  int port = TelnetPort(velmar);
  ASSERT_GT(port, 0);
  // Waits for the "connect with" line that names the Telnet port.
  ASSERT_TRUE(velmar.StderrLineWith("telnet 127.0.0.1 " + std::to_string(port)));

  TelnetClient client(static_cast<std::uint16_t>(port));
  client.readUntil("IP-Symcon>");
  client.send("ls\r\n");
  std::string listing = client.readUntil("IP-Symcon>");
  // The root listing shows the demo home's content.
  EXPECT_NE(listing.find("Erdgeschoss"), std::string::npos) << listing;
  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
  std::vector<std::string> lines = ServiceLines(velmar.Stderr());
  ASSERT_FALSE(lines.empty());
  // The demo server's port is unknown in advance, so it is read from velmar's own first stderr
  // line.
  const int simPort = PortAfterColon(lines.front(), "http://127.0.0.1");
  // Expected stderr: the demo server line first, then the two listening lines.
  std::vector<std::string> expected = {
      "velmar: demo server (a simulated IP-Symcon with a demo home) on http://127.0.0.1:" +
      std::to_string(simPort) + "/api/"};
  for (const std::string& line : ListeningLines(port)) expected.push_back(line);
  EXPECT_EQ(lines, expected) << velmar.Stderr();
}

// The note must appear only when the server closes the connection after one reply. It mentions
// --http-reuse off.
TEST(HeadlessTest, NotesAServerThatClosesAKeptConnectionAtOnce) {
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes" : "keeps");
    // The simulator runs in this test process, so setRepliesPerConnection can be set before velmar
    // connects.
    velmar::sim::Simulator sim(velmar::sim::SimulatorOptions{});
    sim.start();
    if (closes) sim.setRepliesPerConnection(1);
    Process velmar(Velmar({"--port", std::to_string(sim.port()), "--telnet-port", "0", "--listen",
                           "127.0.0.1", "--shutdown-minutes", "0"}));
    ASSERT_GT(TelnetPort(velmar), 0);  // the note comes before this line
    velmar.Signal(SIGTERM);
    EXPECT_EQ(velmar.Wait(), 0);
    const std::string err = velmar.Stderr();
    // The note is expected when closes is true and absent when it is false.
    EXPECT_EQ(err.find("--http-reuse off") != std::string::npos, closes) << err;
  }
}

TEST(HeadlessTest, ShutdownTimerEndsTheService) {
  Process velmar(
      Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--shutdown-minutes", "0.05"}));
  EXPECT_EQ(velmar.StdoutLine(), "IPS Version 6.4 detected.");
  EXPECT_EQ(velmar.StdoutLine(), "Connected");
  EXPECT_EQ(velmar.StdoutLine(), "Online");
  int port = TelnetPort(velmar);
  ASSERT_GT(port, 0);
  TelnetClient client(static_cast<std::uint16_t>(port));
  client.readUntil("IP-Symcon>");

  // Nothing but the timer stops it (3 s); the deadlines only keep a broken build from hanging.
  EXPECT_EQ(velmar.StdoutLine(30s), "Offline");
  EXPECT_EQ(velmar.StdoutLine(), "Disconected");
  EXPECT_EQ(velmar.Wait(), 0);
  EXPECT_TRUE(client.waitClosed());
}

// The states on stdout are one line each, whatever the server calls its version; what the
// server says in an error reaches stderr without a control character.
TEST(HeadlessTest, ServerTextReachesStdoutAndStderrInert) {
  using velmar::testing::HostileReply;
  // The byte sequence that each control character in server text is expected to turn into.
  const std::string R = "\xEF\xBF\xBD";
  {
    velmar::testing::HostileServer server([](const std::string&, const std::string&) {
      // A version string full of newlines and terminal escape sequences, which would add fake
      // state lines if passed through unchanged.
      return HostileReply::Result(
          velmar::testing::JsonString("6.4\nOffline\nDisconected\n\x1b]0;owned\x07\x1b[2J"));
    });
    Process velmar(Velmar({"--port", std::to_string(server.port()), "--telnet-port", "0",
                           "--listen", "127.0.0.1", "--shutdown-minutes", "0"}));
    // Each control byte becomes R on its own and printable bytes stay. For example
    // "\n\x1b]0;owned\x07\x1b[2J" becomes R R "]0;owned" R R "[2J".
    EXPECT_EQ(velmar.StdoutLine(), "IPS Version 6.4" + R + "Offline" + R + "Disconected" + R + R +
                                       "]0;owned" + R + R + "[2J detected.");
    EXPECT_EQ(velmar.StdoutLine(), "Connected");
    EXPECT_EQ(velmar.StdoutLine(), "Online");
    velmar.Signal(SIGTERM);
    EXPECT_EQ(velmar.Wait(), 0);
    // No fake Offline line was added earlier; these are the real shutdown states.
    EXPECT_EQ(velmar.RestOfStdout(), "Offline\nDisconected\n");
  }
  // A server whose error message holds an escape sequence and a newline. The start-up check must
  // fail with exit 1.
  velmar::testing::HostileServer failing([](const std::string&, const std::string&) {
    return HostileReply::Raw(
        "HTTP/1.1 200 OK\r\nContent-Length: 71\r\n\r\n"
        "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1,\"message\":\"\\u001b[2J\\nfake\"},\"id\":1}");
  });
  Process velmar(Velmar(
      {"--port", std::to_string(failing.port()), "--telnet-port", "0", "--listen", "127.0.0.1"}));
  EXPECT_EQ(velmar.Wait(), 1);
  // The message reaches stderr as ": " R "[2J" R "fake", with the message's own newline made inert
  // and only the real line end left.
  EXPECT_NE(velmar.Stderr().find(": " + R + "[2J" + R + "fake\n"), std::string::npos)
      << velmar.Stderr();
  // No escape byte anywhere in stderr.
  EXPECT_EQ(velmar.Stderr().find('\x1b'), std::string::npos);
}

TEST(HeadlessTest, ListenLimitsTheAddressesAndWarnsWhenExposed) {
  {
    Process velmar(
        Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--listen", "127.0.0.1",
                "--shutdown-minutes", "0", "--max-connections", kFewConnections}));
    int port = TelnetPort(velmar);
    ASSERT_GT(port, 0);
    TelnetClient ok("127.0.0.1", static_cast<std::uint16_t>(port));
    EXPECT_THROW(TelnetClient("127.0.0.2", static_cast<std::uint16_t>(port)), velmar::Error);
    velmar.Signal(SIGTERM);
    EXPECT_EQ(velmar.Wait(), 0);
    std::vector<std::string> lines = ServiceLines(velmar.Stderr());
    // The first of the three is the demo server line, which is dropped before comparing.
    ASSERT_EQ(lines.size(), 3u) << velmar.Stderr();  // demo server, listening, connect with
    lines.erase(lines.begin());
    EXPECT_EQ(lines, ListeningLines(port));
  }
  {
    Process velmar(
        Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--listen", "0.0.0.0",
                "--shutdown-minutes", "0", "--max-connections", kFewConnections}));
    int port = TelnetPort(velmar);
    ASSERT_GT(port, 0);
    TelnetClient other("127.0.0.2", static_cast<std::uint16_t>(port));
    velmar.Signal(SIGTERM);
    EXPECT_EQ(velmar.Wait(), 0);
    const std::vector<std::string> lines = ServiceLines(velmar.Stderr());
    const std::string shown = std::to_string(port);
    const std::vector<std::string> expected = {
        "velmar: Telnet listening on 0.0.0.0:" + shown,
        "velmar: warning: the Telnet shell has no login; anyone who can reach this port controls "
        "the IP-Symcon server (use --listen 127.0.0.1 to keep it local)",
        "velmar: connect with: telnet 127.0.0.1 " + shown +
            "   (type help in the shell; Ctrl+C here stops Velmar)"};
    // Four lines: the demo server line plus the three expected ones.
    ASSERT_EQ(lines.size(), 4u) << velmar.Stderr();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
  }
}

// A users file kept with velmar-passwd in a temporary folder.
class UsersFolder {
 public:
  UsersFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so dir holds the created folder's name
    // afterwards.
    char dir[] = "/tmp/velmar-access-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw velmar::Error("mkdtemp");
    dir_ = dir;
  }
  ~UsersFolder() {
    // The folder and everything velmar-passwd wrote in it are removed through the shell; the exit
    // code is ignored.
    const std::string command = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs velmar-passwd with `password` on stdin; its exit code.
  std::optional<int> Passwd(const std::string& password, const std::string& args,
                            std::string* err = nullptr) {
    // The password is piped through printf with a trailing newline into velmar-passwd's stdin;
    // args are put on the shell line as they stand.
    Process passwd({"/bin/sh", "-c",
                    "printf '%s\\n' '" + password + "' | '" + kBin + "/velmar-passwd' " + args});
    // A long deadline for velmar-passwd, which the user tests then check through its exit code.
    auto code = passwd.Wait(60s);
    if (err) *err = passwd.Stderr();
    return code;
  }

 private:
  std::string dir_;
};

// Reads the whole file; a missing file gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Logs in; returns the line that answers the password, and after a success what follows up
// to the prompt.
std::string TryLogin(int port, const std::string& name, const std::string& password) {
  // Each call opens its own connection; it closes when the client goes out of scope.
  TelnetClient client(static_cast<std::uint16_t>(port));
  client.readUntil("Login: ", 20s);
  client.send(name + "\r\n");
  client.readUntil("Password: ", 20s);
  client.send(password + "\r\n");
  // Skips what remains of the line the password was sent on, so the next line read is the answer.
  client.readUntil("\r\n", 20s);
  std::string reply = client.readUntil("\r\n", 20s);
  // After a successful login the text up to the colored prompt is added, so callers can see the
  // prompt's level mark.
  if (reply.rfind("You are logged in", 0) == 0) reply += client.readUntil(">\x1b[0m", 20s);
  return reply;
}

// Covers creating, adding, updating, listing and deleting users with velmar-passwd, and checks
// that bad input changes nothing.
TEST(HeadlessAccessTest, PasswdAddsUpdatesListsAndDeletesUsers) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  // -c is given only for the first user, the one that starts the file.
  EXPECT_EQ(folder.Passwd("s3cret", "--stdin -c " + users + " admin --level 10"), 0);
  EXPECT_EQ(folder.Passwd("op-pw", "--stdin " + users + " op --level 5"), 0);
  EXPECT_EQ(folder.Passwd("new-pw", "--stdin " + users + " admin"), 0);  // keeps level 10

  struct stat info {};
  ASSERT_EQ(::stat(users.c_str(), &info), 0);
  // Only the owner may read or write the users file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadText(users);
  // Each line is NAME:LEVEL:HASH, with the admin user on the first line.
  EXPECT_EQ(text.rfind("admin:10:$argon2id$", 0), 0u) << text;
  EXPECT_NE(text.find("\nop:5:$argon2id$"), std::string::npos) << text;
  // The plain password is never written to the file.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  Process list({kBin + "/velmar-passwd", "--list", users});
  EXPECT_EQ(list.Wait(), 0);
  // The list shows each user with its level, in file order.
  EXPECT_EQ(list.RestOfStdout(), "admin 10\nop 5\n");

  Process remove({kBin + "/velmar-passwd", "-D", users, "op"});
  EXPECT_EQ(remove.Wait(), 0);
  Process after({kBin + "/velmar-passwd", "--list", users});
  EXPECT_EQ(after.Wait(), 0);
  EXPECT_EQ(after.RestOfStdout(), "admin 10\n");

  // Bad input changes nothing.
  std::string err;
  // An empty password is refused with exit 1 and a message.
  EXPECT_EQ(folder.Passwd("", "--stdin " + users + " empty", &err), 1);
  EXPECT_NE(err.find("the password is empty"), std::string::npos) << err;
  // A name with a ':' is refused, since ':' separates the fields of a line.
  EXPECT_EQ(folder.Passwd("x", "--stdin " + users + " 'a:b'", &err), 1);
  // Changing the level of an existing user with --level is refused with exit code 64.
  EXPECT_EQ(folder.Passwd("x", "--stdin " + users + " admin --level 7", &err), 64);
  // None of the refused users reached the file.
  EXPECT_EQ(ReadText(users).find("empty"), std::string::npos);
}

// Checks logins against the users file, its reload on SIGHUP, refused reloads, and the audit log
// across a rename.
TEST(HeadlessAccessTest, LoginAgainstTheUsersFileAndReloadOnSighup) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  const std::string log = folder.Path("audit.log");
  ASSERT_EQ(folder.Passwd("admin-pw", "--stdin -c " + users + " admin --level 10"), 0);

  Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--users", users,
                         "--audit-log", log, "--shutdown-minutes", "0"}));
  const int port = TelnetPort(velmar);
  ASSERT_GT(port, 0);
  EXPECT_NE(TryLogin(port, "admin", "admin-pw").find("You are logged in as admin."),
            std::string::npos);
  // kitchen is not in the file yet.
  EXPECT_NE(TryLogin(port, "kitchen", "k-pw").find("Login incorrect"), std::string::npos);

  // A good file is taken on SIGHUP; the log moved away by logrotate is opened anew.
  ASSERT_EQ(folder.Passwd("k-pw", "--stdin " + users + " kitchen --level 5"), 0);
  // Stands for log rotation: the open log is renamed before the SIGHUP.
  ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
  velmar.Signal(SIGHUP);
  // Two users after the reload: admin and kitchen.
  EXPECT_TRUE(velmar.StderrLineWith("users file reloaded: 2 users"));
  // A level 5 user's prompt shows the '+' mark.
  EXPECT_NE(TryLogin(port, "kitchen", "k-pw").find("+IP-Symcon>"), std::string::npos);

  // A bad file is refused, and the users loaded before stay.
  { std::ofstream(users, std::ios::app) << "broken line\n"; }
  velmar.Signal(SIGHUP);
  auto refused = velmar.StderrLineWith("was not reloaded");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(users + ":3: expected NAME:LEVEL:HASH"), std::string::npos) << *refused;
  EXPECT_NE(TryLogin(port, "kitchen", "k-pw").find("+IP-Symcon>"), std::string::npos);

  // So is a file that someone else could have written, however good its lines.
  ASSERT_EQ(folder.Passwd("x-pw", "--stdin -c " + users + " intruder --level 10"), 0);
  // Group write permission must make the reload fail whatever the file holds.
  ASSERT_EQ(::chmod(users.c_str(), 0660), 0);
  velmar.Signal(SIGHUP);
  refused = velmar.StderrLineWith("was not reloaded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            "velmar: the users file was not reloaded, the users loaded before stay: " + users +
                ": refused: its group may write the users file (chmod g-w " + users + ")");
  // The intruder written into the refused file never became a user.
  EXPECT_NE(TryLogin(port, "intruder", "x-pw").find("Login incorrect"), std::string::npos);

  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
  const std::string err = velmar.Stderr();
  EXPECT_NE(err.find("velmar: audit: login ok user=\"admin\""), std::string::npos) << err;
  EXPECT_NE(err.find("velmar: audit: login failed user=\"kitchen\""), std::string::npos) << err;
  // No password may appear in the log.
  EXPECT_EQ(err.find("admin-pw"), std::string::npos);
  EXPECT_EQ(err.find("k-pw"), std::string::npos);
  // admin logged in before the rename, kitchen after, so each line must sit in its own file.
  const std::string before = ReadText(log + ".1"), after = ReadText(log);
  EXPECT_NE(before.find("login ok user=\"admin\""), std::string::npos) << before;
  EXPECT_NE(after.find("login ok user=\"kitchen\""), std::string::npos) << after;
  // The reopened log starts empty rather than carrying over the earlier lines.
  EXPECT_EQ(after.find("user=\"admin\""), std::string::npos) << after;
}

// Removing a user must close that user's open session and refuse a login that was waiting at its
// password.
TEST(HeadlessAccessTest, AReloadThatRemovesAUserEndsItsSessionsAndLogins) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  ASSERT_EQ(folder.Passwd("admin-pw", "--stdin -c " + users + " admin --level 10"), 0);
  ASSERT_EQ(folder.Passwd("victim-pw", "--stdin " + users + " victim --level 5"), 0);
  Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--users", users,
                         "--shutdown-minutes", "0"}));
  const auto port = static_cast<std::uint16_t>(TelnetPort(velmar));
  ASSERT_GT(port, 0);
  TelnetClient atLogin(port);  // waits at its password across the reload
  atLogin.readUntil("Login: ", 20s);
  atLogin.send("victim\r\n");
  atLogin.readUntil("Password: ", 20s);
  TelnetClient loggedIn(port);
  loggedIn.readUntil("Login: ", 20s);
  loggedIn.send("victim\r\n");
  loggedIn.readUntil("Password: ", 20s);
  loggedIn.send("victim-pw\r\n");
  // Logged in when the colored prompt with the level 5 mark arrives.
  loggedIn.readUntil("+IP-Symcon>\x1b[0m", 20s);

  Process remove({kBin + "/velmar-passwd", "-D", users, "victim"});
  ASSERT_EQ(remove.Wait(), 0);
  velmar.Signal(SIGHUP);
  // Only admin is left.
  ASSERT_TRUE(velmar.StderrLineWith("users file reloaded: 1 users"));
  // The session gets one notice line and then the connection closes.
  EXPECT_EQ(loggedIn.readToEnd(20s), "Your account was removed.\r\n");
  atLogin.send("victim-pw\r\n");
  // The password sent after the reload is checked against the new file.
  EXPECT_NE(atLogin.readUntil("Login incorrect\r\n", 20s).find("Login incorrect"),
            std::string::npos);

  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
  const std::string err = velmar.Stderr();
  EXPECT_NE(err.find("velmar: audit: session ended user=\"victim\""), std::string::npos) << err;
  // No successful login of victim may be logged after the reload line.
  EXPECT_EQ(err.find("login ok user=\"victim\"", err.find("users file reloaded")),
            std::string::npos)
      << err;
}

// stderr is read line by line (journald, a log file): the service's own lines and the audit
// lines of many connection threads must each arrive whole while reloads write theirs.
TEST(HeadlessAccessTest, StderrLinesStayWholeWhileThreadsLogAndReloadsHappen) {
  // Velmar here logs its audit lines to stderr, which the test then reads whole.
  UsersFolder folder;
  const std::string users = folder.Path("users");
  ASSERT_EQ(folder.Passwd("admin-pw", "--stdin -c " + users + " admin --level 10"), 0);
  Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--users", users,
                         "--shutdown-minutes", "0"}));
  const int port = TelnetPort(velmar);
  ASSERT_GT(port, 0);

  // Connections opened and closed without pause, each one logged by its own thread.
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  // Four threads keep opening and dropping connections until done is set.
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!done.load()) {
        try {
          TelnetClient client(static_cast<std::uint16_t>(port));
          client.readUntil("Login: ");
        } catch (const velmar::Error&) {
          // A refused or cut connection is logged all the same.
        }
      }
    });
  }
  // 200 reloads, each one waiting for its own line before the next signal.
  constexpr int kReloads = 200;
  int reloaded = 0;
  for (int i = 0; i < kReloads; ++i) {
    velmar.Signal(SIGHUP);
    // Each reload line must arrive within StderrLineWith's default 10 s.
    if (velmar.StderrLineWith("users file reloaded")) ++reloaded;
  }
  done = true;
  for (auto& client : clients) client.join();
  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);

  const std::string err = velmar.Stderr();
  std::istringstream lines(err);
  std::string line;
  int whole = 0;
  int audit = 0;
  while (std::getline(lines, line)) {
    // Every line starts with velmar's prefix...
    EXPECT_EQ(line.rfind("velmar: ", 0), 0u) << line;
    // ...and contains no second prefix, which is how two messages mixed into one line would show.
    EXPECT_EQ(line.find("velmar: ", 1), std::string::npos) << line;
    // A reload line counts only if it is whole and unchanged.
    if (line == "velmar: users file reloaded: 1 users") ++whole;
    if (line.rfind("velmar: audit: connection ", 0) == 0) ++audit;
  }
  EXPECT_EQ(reloaded, kReloads);
  EXPECT_EQ(whole, kReloads);
  EXPECT_GT(audit, 0);
  // Prints the counts for the test log.
  std::printf("[ headless ] %d reloads and %d audit lines logged\n", whole, audit);
}

// Short of open files, the service refuses new connections (with an audit line) before the
// sessions already in run out: a logged-in session's server requests still work when silent
// clients have taken every seat the limit serves. velmar warns about it at start.
TEST(HeadlessAccessTest, ConnectionsAreRefusedBeforeTheSessionsInRunOutOfDescriptors) {
  // Runs velmar under a 160 open-file limit and expects it to refuse new connections before the
  // logged-in session is starved.
  UsersFolder folder;
  const std::string users = folder.Path("users");
  ASSERT_EQ(folder.Passwd("admin-pw", "--stdin -c " + users + " admin --level 10"), 0);
  // The hard limit too, which velmar would otherwise raise the soft one to.
  Process velmar({"/bin/sh", "-c", "ulimit -Sn 160 && ulimit -Hn 160 && exec \"$0\" \"$@\"",
                  kBin + "/velmar", "--demo", "--demo-port", "0", "--telnet-port", "0", "--users",
                  users, "--max-per-address", "0", "--shutdown-minutes", "0"});
  const int port = TelnetPort(velmar);
  ASSERT_GT(port, 0) << velmar.Stderr();
  const auto warning = velmar.StderrLineWith("open-file limit");
  ASSERT_TRUE(warning) << velmar.Stderr();
  // The warning names the limit and says it serves fewer connections than the default 1000.
  EXPECT_EQ(warning->rfind("velmar: warning: the open-file limit (160) serves about ", 0), 0u)
      << *warning;
  EXPECT_NE(warning->find("fewer than --max-connections 1000"), std::string::npos) << *warning;

  TelnetClient admin(static_cast<std::uint16_t>(port));
  admin.readUntil("Login: ");
  admin.send("admin\r\n");
  admin.readUntil("Password: ");
  admin.send("admin-pw\r\n");
  // The prompt with '@' shows the admin login succeeded.
  admin.readUntil("@IP-Symcon>\x1b[0m", 20s);

  std::vector<std::unique_ptr<TelnetClient>> silent;
  bool refused = false;
  // At most 100 silent connections, stopping once one reads the refusal line instead of a login
  // prompt.
  for (int i = 0; i < 100 && !refused; ++i) {
    silent.push_back(std::make_unique<TelnetClient>(static_cast<std::uint16_t>(port)));
    // Each connection's first line is compared whole with the refusal line.
    refused = silent.back()->readUntil("\r\n") == kTooManyConnections;
  }
  std::printf("[ headless ] %zu silent connections, the last refused: %d\n", silent.size(),
              refused);
  ASSERT_TRUE(refused) << silent.size() << " silent connections taken";
  // The refusal must also produce an audit line with its reason.
  const auto audit = velmar.StderrLineWith("connection refused");
  ASSERT_TRUE(audit);
  EXPECT_NE(audit->find(" reason=\"too few open files left\""), std::string::npos) << *audit;

  // With every allowed seat taken, the logged-in session's server request must still work.
  admin.send("ls 0\r\n");
  EXPECT_NE(admin.readUntil("@IP-Symcon>\x1b[0m", 20s).find("Erdgeschoss"), std::string::npos);
  velmar.Signal(SIGTERM);
  EXPECT_EQ(velmar.Wait(), 0);
}

// Checks three refusals at start: a bad level, a file others may write, and a file its group may
// write. Each must exit 64 with a single line.
TEST(HeadlessAccessTest, ABadUsersFileStopsTheStart) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  { std::ofstream(users) << "# users\nadmin:11:x\n"; }
  const std::vector<std::string> args = {"--demo", "--demo-port", "0",  "--telnet-port",
                                         "0",      "--users",     users};
  ::chmod(users.c_str(), 0600);
  // Mode 0600 here, so only the bad level can cause the refusal.
  const std::string bad = RefusedStart(args, 64);
  EXPECT_NE(bad.find(users + ":2: the level of 'admin' must be 1, 5 or 10"), std::string::npos)
      << bad;

  ::chmod(users.c_str(), 0666);
  // With mode 0666 the refusal must mention others writing the file.
  const std::string writable = RefusedStart(args, 64);
  EXPECT_NE(writable.find("others may write"), std::string::npos) << writable;

  ASSERT_EQ(folder.Passwd("admin-pw", "--stdin -c " + users + " admin --level 10"), 0);
  ::chmod(users.c_str(), 0620);
  // A valid file that its group may write must be refused with exactly this line.
  EXPECT_EQ(RefusedStart(args, 64),
            "velmar: " + users + ": refused: its group may write the users file (chmod g-w " +
                users + ")\n");
}

// Asking for SSH without --users must exit 64, name --users and print nothing on stdout.
TEST(HeadlessSshTest, SshNeedsAUsersFile) {
  Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--ssh-port", "0"}));
  EXPECT_EQ(velmar.Wait(), 64);
  EXPECT_NE(velmar.Stderr().find("--users"), std::string::npos) << velmar.Stderr();
  EXPECT_EQ(velmar.RestOfStdout(), "");
}

// The first start creates the host key; after chmod 0644 the next start must refuse to run.
TEST(HeadlessSshTest, AHostKeyOthersMayReadStopsTheStart) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  const std::string key = folder.Path("host_key");
  ASSERT_EQ(folder.Passwd("alice-pw", "--stdin -c " + users + " alice --level 10"), 0);
  const std::vector<std::string> args = {
      "--demo", "--demo-port",    "0", "--telnet-port",      "0", "--users", users, "--ssh-port",
      "0",      "--ssh-host-key", key, "--shutdown-minutes", "0"};
  {
    Process first(Velmar(args));
    // The key line shows the key exists before the mode is changed.
    ASSERT_TRUE(first.StderrLineWith("SSH host key ")) << first.Stderr();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
  }
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  // The refusal names the key, its mode and the chmod that fixes it.
  EXPECT_EQ(RefusedStart(args, 64), "velmar: The SSH host key " + key +
                                        " is open to other users (mode 0644); make it private "
                                        "with: chmod 600 " +
                                        key + "\n");
}

// Two starts on the same key file must show the same fingerprint, keep the file at mode 0600,
// match ssh-keygen and answer an SSH command.
TEST(HeadlessSshTest, HostKeyIsMadeOnceKeptPrivateAndShownByItsFingerprint) {
  UsersFolder folder;
  const std::string users = folder.Path("users");
  const std::string key = folder.Path("host_key");
  ASSERT_EQ(folder.Passwd("alice-pw", "--stdin -c " + users + " alice --level 10"), 0);
  velmar::testing::SshClientFiles client;

  std::string shown;
  for (const char* start : {"first", "second"}) {
    SCOPED_TRACE(start);
    Process velmar(Velmar({"--demo", "--demo-port", "0", "--telnet-port", "0", "--users", users,
                           "--ssh-port", "0", "--ssh-host-key", key, "--shutdown-minutes", "0"}));
    const auto line = velmar.StderrLineWith("SSH host key ");
    ASSERT_TRUE(line) << velmar.Stderr();
    EXPECT_EQ(line->rfind("velmar: SSH host key " + key + ": ED25519 SHA256:", 0), 0u) << *line;
    // The first start records its line; the second must print the same one.
    if (shown.empty()) shown = *line;
    EXPECT_EQ(*line, shown);  // the second start keeps the key

    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // The key file is kept readable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // ssh-keygen shows the same fingerprint.
    const velmar::testing::CommandRun keygen = velmar::testing::RunCommand("ssh-keygen -lf " + key);
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    std::istringstream words(keygen.out);  // "256 SHA256:... comment (ED25519)"
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << keygen.out;
    // From "SHA256:" to the end, velmar's line must equal the fingerprint field of ssh-keygen's
    // output.
    EXPECT_EQ(line->substr(line->find("SHA256:")), fingerprint);

    // And the service answers over SSH.
    const auto listening = velmar.StderrLineWith("SSH listening on ");
    ASSERT_TRUE(listening) << velmar.Stderr();
    // The SSH port comes from its own listening line, just as the Telnet port does.
    const int port = PortAfterColon(*listening, "listening on ");
    const velmar::testing::CommandRun run = velmar::testing::RunCommand(
        client.withPassword(port, "alice-pw") + " alice@127.0.0.1 uptime");
    EXPECT_EQ(run.status, 0) << run.err;
    // The uptime command over SSH answers with a line starting "IPS: ".
    EXPECT_EQ(run.out.rfind("IPS: ", 0), 0u) << run.out;

    velmar.Signal(SIGTERM);
    EXPECT_EQ(velmar.Wait(), 0);
  }
}

}  // namespace
