#include "ssh_rows.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "load_common.h"
#include "login_velmar.h"
#include "proc_figures.h"
#include "ssh_client.h"
#include "telnet_io.h"

namespace velmar::load {

namespace {

// velmar's connection threads (Telnet and SSH alike) run on stacks of this size.
constexpr long kConnectionStackKiB = 256;
// Sessions are opened and run the mix this many at a time: logins and key exchanges overlap.
constexpr int kClientThreads = 4;

// Runs work(i) for every i below k on kClientThreads threads, each taking the next i.
void inParallel(std::size_t k, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < k; i = next++) work(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

// One transport's sessions: opens one, runs a command line on one (false: wrong or no reply),
// closes all.
struct Transport {
  std::function<void(const LoginVelmar&, std::size_t)> open;
  std::function<bool(std::size_t, const std::string&)> command;
  std::function<void()> closeAll;
};

// What velmar holds for one transport's idle sessions.
struct MemoryFigures {
  double perIdleKiB = 0;
  double perAfterMixKiB = 0;
  long stackIdleMaxKiB = 0;  // the deepest connection stack at the prompt
  long stackMixMaxKiB = 0;   // ... after a round of the mix
  std::size_t stacks = 0;    // connection stacks found
  bool good = true;
};

long maxOf(const std::vector<long>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// On a fresh velmar, after one login of each kind (`warm`): opens k sessions, measures, runs
// the mix once on each, measures again and closes them.
MemoryFigures measureSessions(const Args& args, const char* name, std::size_t k,
                              const std::function<void(const LoginVelmar&)>& warm,
                              const Transport& transport) {
  LoginVelmar velmar(args, name);
  const int pid = velmar.pid();
  warm(velmar);
  const ProcFigures idle = settled(pid);
  inParallel(k, [&](std::size_t i) { transport.open(velmar, i); });
  const ProcFigures held = settled(pid);
  const auto stacksIdle = threadStackResidentKiB(pid, kConnectionStackKiB);
  std::atomic<bool> replies{true};
  inParallel(k, [&](std::size_t i) {
    for (const auto& line : kMix) {
      if (!transport.command(i, line)) replies = false;
    }
  });
  MemoryFigures m;
  m.good = replies;
  const ProcFigures after = settled(pid);
  const auto stacksMix = threadStackResidentKiB(pid, kConnectionStackKiB);
  transport.closeAll();
  const double n = static_cast<double>(k);
  m.perIdleKiB = static_cast<double>(held.rssKiB - idle.rssKiB) / n;
  m.perAfterMixKiB = static_cast<double>(after.rssKiB - idle.rssKiB) / n;
  m.stackIdleMaxKiB = maxOf(stacksIdle);
  m.stackMixMaxKiB = maxOf(stacksMix);
  m.stacks = stacksIdle.size();
  if (stacksIdle.size() != k) m.good = false;
  return m;
}

// The reply to `ls` in the category lists its children.
bool plausible(const std::string& line, const std::string& reply) {
  return line != "ls" || reply.find("Verbrauch") != std::string::npos;
}

struct LoginWay {
  std::string label;
  std::function<void(const LoginVelmar&)> loginAndClose;  // stops the program on failure
  std::vector<double> times;                              // seconds from connect to prompt
  double velmarCpu = 0;                                   // seconds, over the counted logins
};

// Times args.logins logins of each way, one at a time, on one velmar (after `warm`).
void timeLogins(const Args& args, std::vector<LoginWay>& ways,
                const std::function<void(const LoginVelmar&)>& warm) {
  LoginVelmar velmar(args, "velmar-logins");
  const int pid = velmar.pid();
  warm(velmar);
  const long baseThreads = settled(pid).threads;
  // Alternate the ways, so that a disturbance on the shared machine hits all alike. Each
  // login starts once the previous connection's thread has ended, so that velmar's CPU time
  // belongs to this login alone.
  for (long i = 0; i < args.logins; ++i) {
    for (auto& way : ways) {
      if (!waitForThreads(pid, baseThreads, std::chrono::seconds(30)))
        fail("velmar's connection threads did not end");
      const double cpu0 = processCpuSeconds(pid);
      const auto t0 = Clock::now();
      way.loginAndClose(velmar);
      const auto t1 = Clock::now();
      if (!waitForThreads(pid, baseThreads, std::chrono::seconds(30)))
        fail("velmar's connection threads did not end");
      way.times.push_back(seconds(t1 - t0));
      way.velmarCpu += processCpuSeconds(pid) - cpu0;
    }
  }
}

// k idle Telnet sessions logged in by name and password, in line or character mode.
MemoryFigures telnetSessions(const Args& args, const char* name, std::size_t k, bool characterMode,
                             const std::function<void(const LoginVelmar&)>& warm) {
  std::vector<int> fds(k, -1);
  return measureSessions(args, name, k, warm,
                         {[&](const LoginVelmar& v, std::size_t i) {
                            fds[i] = telnetLogin(v.telnetPort(), args.loginUser, args.loginPassword,
                                                 characterMode);
                          },
                          [&](std::size_t i, const std::string& line) {
                            writeAll(fds[i], line + "\r\n");
                            return plausible(line, readUntilSuffix(fds[i], kPromptEnd));
                          },
                          [&] {
                            for (int& fd : fds) close(fd);
                          }});
}

// k idle SSH sessions logged in with `key`.
MemoryFigures sshSessions(const Args& args, std::size_t k, ssh_key key,
                          const std::function<void(const LoginVelmar&)>& warm) {
  std::vector<std::unique_ptr<SshClient>> clients(k);
  return measureSessions(args, "velmar-ssh-sessions", k, warm,
                         {[&](const LoginVelmar& v, std::size_t i) {
                            clients[i] = std::make_unique<SshClient>();
                            std::string error;
                            if (!clients[i]->open(v.sshPort(), args.loginUser, key, {}, error))
                              fail("SSH session " + std::to_string(i + 1) + ": " + error);
                          },
                          [&](std::size_t i, const std::string& line) {
                            std::string reply;
                            return clients[i]->command(line, reply) && plausible(line, reply);
                          },
                          [&] { clients.clear(); }});
}

struct SessionFigures {
  MemoryFigures telnet;
  MemoryFigures characterMode;
  MemoryFigures ssh;
};

void printTable(std::size_t k, long logins, const std::vector<LoginWay>& ways,
                const SessionFigures& f) {
  const double refMedian = percentile(ways[0].times, 0.5);
  std::printf(
      "\nSSH against Telnet, velmar with a users file (one user; %zu sessions of each transport "
      "on a fresh velmar, opened %d at a time, memory at their prompt and after one round of "
      "the mix; %ld logins of each kind, one at a time, connect to prompt):\n",
      k, kClientThreads, logins);
  std::printf(
      "| transport | sessions | RSS per idle session KiB | ratio to Telnet | RSS per session after "
      "the mix KiB | login median ms | login p90 ms | ratio to Telnet | velmar CPU ms per login "
      "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const double telnetKiB = f.telnet.perIdleKiB;
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const LoginWay& way = ways[w];
    const double median = percentile(way.times, 0.5);
    const MemoryFigures* m = w == 0 ? &f.telnet : w == 1 ? &f.ssh : nullptr;
    if (m != nullptr) {
      std::printf("| %s | %zu | %.1f | %.2f | %.1f |", way.label.c_str(), k, m->perIdleKiB,
                  m->perIdleKiB / telnetKiB, m->perAfterMixKiB);
    } else {
      std::printf("| %s | | | | |", way.label.c_str());
    }
    std::printf(" %.1f | %.1f | %.2f | %.2f |\n", median * 1000, percentile(way.times, 0.9) * 1000,
                median / refMedian, way.velmarCpu * 1000 / static_cast<double>(way.times.size()));
    if (w == 0) {
      std::printf("| Telnet, character mode (line editor) | %zu | %.1f | %.2f | %.1f | | | | |\n",
                  k, f.characterMode.perIdleKiB, f.characterMode.perIdleKiB / telnetKiB,
                  f.characterMode.perAfterMixKiB);
    }
  }
  std::printf(
      "\nconnection thread stacks (%ld KiB each), deepest use at the prompt / after the mix: "
      "Telnet %ld / %ld KiB, SSH %ld / %ld KiB (%zu and %zu stacks found)\n",
      kConnectionStackKiB, f.telnet.stackIdleMaxKiB, f.telnet.stackMixMaxKiB, f.ssh.stackIdleMaxKiB,
      f.ssh.stackMixMaxKiB, f.telnet.stacks, f.ssh.stacks);
}

}  // namespace

bool sshRows(const Args& args) {
  const SshKey key(args.sshKey);
  std::vector<LoginWay> ways;
  const auto addWay = [&](std::string label, std::function<void(const LoginVelmar&)> login) {
    ways.emplace_back();
    ways.back().label = std::move(label);
    ways.back().loginAndClose = std::move(login);
  };
  addWay("Telnet, name and password", [&](const LoginVelmar& v) {
    close(telnetLogin(v.telnetPort(), args.loginUser, args.loginPassword));
  });
  const auto sshLogin = [&](const LoginVelmar& v, ssh_key k) {
    SshClient client;
    std::string error;
    if (!client.open(v.sshPort(), args.loginUser, k, args.loginPassword, error))
      fail("SSH login: " + error);
  };
  addWay("SSH, Ed25519 key, pty", [&](const LoginVelmar& v) { sshLogin(v, key.get()); });
  addWay("SSH, password, pty", [&](const LoginVelmar& v) { sshLogin(v, nullptr); });
  // One login of each kind, not counted: it warms caches, and velmar starts a thread of its
  // own at its first connection, which stays.
  const auto warm = [&](const LoginVelmar& v) {
    for (auto& way : ways) way.loginAndClose(v);
  };

  timeLogins(args, ways, warm);
  const auto k = static_cast<std::size_t>(args.sshSessions);
  SessionFigures figures;
  figures.telnet = telnetSessions(args, "velmar-telnet-sessions", k, false, warm);
  figures.characterMode = telnetSessions(args, "velmar-telnet-character-sessions", k, true, warm);
  figures.ssh = sshSessions(args, k, key.get(), warm);
  printTable(k, args.logins, ways, figures);
  const bool good = figures.telnet.good && figures.characterMode.good && figures.ssh.good;
  if (!good) std::printf("some replies were wrong or stacks were not found\n");
  std::fflush(stdout);
  return good;
}

}  // namespace velmar::load
