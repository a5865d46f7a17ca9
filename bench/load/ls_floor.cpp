/*
 * Records the HTTP requests that velmar sends for each command of the mix and replays them with a
 * bare client to give the protocol's floor. recordMix starts an in-process simulator whose clock
 * is frozen at the measured simulator's start time, spawns velmar against it, and keeps the
 * requests that the simulator saw for each command. buildReplay turns them into raw HTTP/1.1 text
 * for a given port. replayAll sends that text one request per fresh connection; exchangeOn reads
 * each reply up to its Content-Length and stops the program unless it is 200. spawnVelmar and
 * stopVelmar run the child process, learning its Telnet port from its stderr.
 */
#include "ls_floor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "load_common.h"
#include "telnet_io.h"

// Passed to posix_spawn so velmar inherits this process's environment.
extern char** environ;

namespace velmar::load {

SpawnedVelmar spawnVelmar(const std::string& velmarPath, int serverPort,
                          const std::vector<std::string>& extraArgs) {
  int errPipe[2];
  // O_CLOEXEC closes both original pipe ends in the child at exec; the dup2 copy on descriptor 2
  // stays open, so the read end sees end-of-file only once velmar exits.
  if (pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string port = std::to_string(serverPort);
  // Telnet port 0 lets velmar bind any free port, which it reports on stderr; its stdout goes to
  // /dev/null.
  std::vector<std::string> args = {
      velmarPath, "--host",    "127.0.0.1",          "--port", port, "--telnet-port", "0",
      "--listen", "127.0.0.1", "--shutdown-minutes", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay alive until posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  SpawnedVelmar velmar;
  if (posix_spawn(&velmar.pid, velmarPath.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    fail("cannot start " + velmarPath);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Without closing the parent's write end, read below would never return 0 when velmar dies.
  close(errPipe[1]);
  velmar.errFd = errPipe[0];

  // "velmar: Telnet listening on 127.0.0.1:PORT"
  std::string err;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (velmar.telnetPort == 0) {
    if (Clock::now() > deadline) fail("the started velmar did not start: " + err);
    pollfd p{velmar.errFd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(velmar.errFd, chunk, sizeof chunk);
    if (n <= 0) fail("the started velmar ended: " + err);
    err.append(chunk, static_cast<std::size_t>(n));
    const std::string marker = "Telnet listening on 127.0.0.1:";
    const auto at = err.find(marker);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      velmar.telnetPort = std::atoi(err.c_str() + at + marker.size());
    }
  }
  return velmar;
}

void stopVelmar(SpawnedVelmar& velmar) {
  kill(velmar.pid, SIGTERM);
  int status = 0;
  waitpid(velmar.pid, &status, 0);
  close(velmar.errFd);
  // Resets to pid 0, Telnet port 0 and errFd -1.
  velmar = SpawnedVelmar{};
}

namespace {

// The simulator at `port` built its tree (and the demo meter's reading) at the moment it
// reports as the server's start.
std::int64_t simulatorStartTime(int port) {
  // Asks the measured simulator over JSON-RPC.
  const std::string body =
      R"({"jsonrpc":"2.0","method":"IPS_GetKernelStartTime","params":[],"id":1})";
  HttpRequest req;
  req.head = "POST /api/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  req.tail = "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
  const int fd = connectLoopback(port, true);
  std::string reply;
  exchangeOn(fd, req, reply);
  close(fd);
  const auto at = reply.find("\"result\":");
  if (at == std::string::npos) fail("the simulator did not tell its start time: " + reply);
  // No JSON parsing: strtoll reads the digits after the 9-character `"result":`.
  return std::strtoll(reply.c_str() + at + 9, nullptr, 10);
}

}  // namespace

std::vector<std::vector<velmar::sim::RecordedRequest>> recordMix(
    const std::string& velmarPath, int simPort, std::vector<std::string>& replies) {
  velmar::sim::SimulatorOptions options;
  // Port 0 binds a free port, read back through sim.port().
  options.port = 0;
  const std::int64_t started = simulatorStartTime(simPort);
  // With the clock frozen at that value, clock-derived readings equal those the measured velmar
  // lists, so the recorded replies can be compared.
  options.clock = [started] { return started; };
  velmar::sim::Simulator sim(options);
  sim.start();
  SpawnedVelmar velmar = spawnVelmar(velmarPath, sim.port(), {});

  const int fd = connectLoopback(velmar.telnetPort, true);
  // Drops the greeting so the first reply is the first command's alone.
  readUntilPrompt(fd);
  std::vector<std::vector<velmar::sim::RecordedRequest>> requests;
  replies.clear();
  for (const auto& command : kMix) {
    // Cleared before each command, so requests[i] holds only kMix[i]'s traffic.
    sim.clearRequests();
    writeAll(fd, command + "\r\n");
    replies.push_back(readUntilPrompt(fd));
    requests.push_back(sim.requests());
  }
  close(fd);
  stopVelmar(velmar);
  sim.stop();
  return requests;
}

std::vector<velmar::sim::RecordedRequest> recordLs(const std::string& velmarPath, int simPort,
                                                   std::string& lsReply) {
  std::vector<std::string> replies;
  auto requests = recordMix(velmarPath, simPort, replies);
  lsReply = replies[kLsIndex];
  return requests[kLsIndex];
}

std::vector<HttpRequest> buildReplay(const std::vector<velmar::sim::RecordedRequest>& recorded,
                                     int simPort) {
  std::vector<HttpRequest> out;
  for (const auto& r : recorded) {
    HttpRequest req;
    req.head = r.method + " " + r.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(simPort) +
               "\r\n";
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The HTTP parser adds the socket addresses as headers; the length is set below.
      if (lower == "host" || lower == "content-length" || lower.rfind("remote_", 0) == 0 ||
          lower.rfind("local_", 0) == 0) {
        continue;
      }
      req.tail += name + ": " + value + "\r\n";
    }
    // The length is recomputed from the body: a 70-byte body gives "Content-Length: 70".
    req.tail += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
    out.push_back(std::move(req));
  }
  return out;
}

namespace {

// One request on a fresh connection: send, read the reply up to its Content-Length. Returns
// the connection, still open.
int exchange(int port, const HttpRequest& req, std::string& buffer) {
  const int fd = connectLoopback(port, true);
  exchangeOn(fd, req, buffer);
  return fd;
}

}  // namespace

void exchangeOn(int fd, const HttpRequest& req, std::string& buffer) {
  writeAll(fd, req.head + req.tail);
  buffer.clear();
  std::size_t headerEnd = std::string::npos;
  std::size_t total = std::string::npos;
  char chunk[65536];
  // total stays npos until the headers are in; for example headers ending at offset 100 with a
  // length of 50 give 100 + 4 + 50 = 154 bytes.
  while (total == std::string::npos || buffer.size() < total) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // A reply without Content-Length ends at the server's close. A close before the headers are
      // complete, or one short of a known length, is a failure.
      if (total == std::string::npos && headerEnd != std::string::npos) break;  // until close
      fail("the simulator closed the connection early");
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = buffer.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      std::string head = buffer.substr(0, headerEnd);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The search is on the lowercased head; 17 is the length of "\r\ncontent-length:", which
      // only matches a header at the start of a line.
      const auto at = head.find("\r\ncontent-length:");
      if (at != std::string::npos) {
        total = headerEnd + 4 + std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
    }
  }
  // Only the start of the status line is checked, so the server must answer HTTP/1.1 exactly.
  if (buffer.compare(0, 12, "HTTP/1.1 200") != 0) fail("the simulator answered: " + buffer);
}

// One buffer serves every reply, since each exchange clears it first.
void replayAll(int port, const std::vector<HttpRequest>& replay, bool keepPrevious) {
  std::string buffer;
  int previous = -1;
  for (const auto& req : replay) {
    const int fd = exchange(port, req, buffer);
    // The previous connection is closed only after the next reply has arrived.
    if (previous >= 0) close(previous);
    previous = fd;
    if (!keepPrevious) {
      close(fd);
      previous = -1;
    }
  }
  // With keepPrevious the last connection is still open here.
  if (previous >= 0) close(previous);
}

}  // namespace velmar::load
