// The SSH front end through the whole service: the controller with a users file, a key folder
// and the simulated server (the demo home), against the real OpenSSH client. One-shot
// commands and their exit statuses, logins and the limits shared with Telnet, the line
// editor in a pty, and Telnet and SSH sessions side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_control.h"
#include "access/password.h"
#include "api/json_rpc.h"
#include "api/server_calls.h"
#include "app/controller.h"
#include "sim/simulator.h"
#include "ssh/keys.h"
#include "support/password_hashes.h"
#include "support/ssh_client.h"
#include "support/telnet_client.h"
#include "support/terminal_screen.h"
#include "term/line_editor.h"
#include "text/console_layout.h"
#include "text/encoding.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandRun;
using testing::HashOf;
using testing::PtyClient;
using testing::RunCommand;
using testing::TelnetClient;
using velmar::testing::kTooManyConnections;

const std::string kPromptAdmin = "\x1b[36;1m@IP-Symcon>\x1b[0m";

std::string WithoutColours(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, colour, "");
}

// The screen an 80-column terminal shows after `bytes` (wider than any window used here).
test::TerminalScreen Screen(const std::string& bytes) {
  test::TerminalScreen screen(80, [](char32_t c) { return term::DisplayWidth(c); });
  screen.write(bytes);
  return screen;
}

class SshServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::InitializeRPCModule();
    text::gConsoleChars.store(80);
    sim_.start();
    // alice (10) and viewer (1) have keys in the folder; carol (5) has a key pair but no
    // file there; ghost has a file there but is no user.
    for (const char* name : {"alice", "viewer", "carol", "ghost"}) files_.makeKey(name);
    fs::create_directory(dir() / "keys");
    for (const char* name : {"alice", "viewer", "ghost"}) {
      testing::WriteFileText(dir() / "keys" / name, files_.publicKey(name),
                             fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  void TearDown() override {
    controller_.reset();
    text::gConsoleChars.store(80);
  }

  const fs::path& dir() const { return files_.dir(); }

  // Switches the service on: Telnet and SSH on ephemeral loopback ports, for the server at
  // `serverPort` (0: the demo home).
  void Start(access::AccessSettings accessSettings = {}, std::size_t maxPerAddress = 64,
             int serverPort = 0) {
    accessSettings.failurePause = 0ms;
    auto audit = std::make_shared<access::AuditTrail>();
    audit->setSink([this](const std::string& line) {
      std::lock_guard lock(auditMutex_);
      audit_.push_back(line);
    });
    auto access = std::make_shared<access::AccessControl>(accessSettings, audit);
    access_ = access;
    access->SetUsers(std::make_shared<const access::Users>(access::Users{
        {"alice", 10, HashOf("alice-pw")},
        {"viewer", 1, HashOf("viewer-pw")},
        {"carol", 5, HashOf("carol-pw")},
    }));
    ControllerSettings settings;
    settings.listenAddresses = {"127.0.0.1"};
    settings.access = access;
    settings.sshPort = 0;
    settings.ssh.hostKeyPath = (dir() / "host_key").string();
    ssh::LoadOrCreateHostKey(settings.ssh.hostKeyPath);  // as the program does at start
    settings.ssh.authorizedKeysDir = (dir() / "keys").string();
    settings.maxPerAddress = maxPerAddress;
    settings.idle = idle_;
    settings.writeLimit = writeLimit_;
    controller_ = std::make_unique<Controller>(settings);
    controller_->FormCreate();
    controller_->fields().port =
        text::Utf8ToUtf16(std::to_string(serverPort != 0 ? serverPort : sim_.port()));
    controller_->fields().telnetPort = std::u16string(1, u'0');  // any free port
    const ConnectResult result = controller_->BtnConnectClick();
    ASSERT_EQ(result.outcome, ConnectOutcome::Done) << result.message;
    sshPort_ = controller_->listener().boundPort(app::Controller::kSshService);
    ASSERT_GT(sshPort_, 0);
  }

  std::string withKey(const std::string& key) const { return files_.withKey(sshPort_, key); }
  std::string withPassword(const std::string& password) const {
    return files_.withPassword(sshPort_, password);
  }
  // A one-shot command list of `user`, logged in with their key.
  CommandRun Run(const std::string& user, const std::string& commands) const {
    return RunCommand(withKey(user) + " " + user + "@127.0.0.1 '" + commands + "'");
  }

  std::vector<std::string> Audit() {
    std::lock_guard lock(auditMutex_);
    return audit_;
  }
  // The audit lines that hold every one of `parts`.
  std::vector<std::string> AuditWith(const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const std::string& line : Audit()) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  }

  // A Telnet client logged in as `name`, at its first prompt.
  std::unique_ptr<TelnetClient> TelnetLogin(const std::string& name, const std::string& password) {
    auto client = std::make_unique<TelnetClient>(controller_->listener().boundPort());
    client->readUntil("Login: ");
    client->send(name + "\r\n");
    client->readUntil("Password: ");
    client->send(password + "\r\n");
    client->readUntil("IP-Symcon>\x1b[0m");
    return client;
  }

  // One Telnet command line; what it wrote before the next prompt.
  static std::string TelnetCommand(TelnetClient& client, const std::string& line,
                                   const std::string& prompt = kPromptAdmin) {
    client.send(line + "\r\n");
    std::string reply = client.readUntil("\r\n" + prompt);
    reply.resize(reply.size() - 2 - prompt.size());
    return reply;
  }

  session::IdleLimit idle_;  // of the sessions of the next Start
  std::chrono::milliseconds writeLimit_ = session::kDefaultWriteLimit;
  sim::Simulator sim_{sim::SimulatorOptions{}};  // the demo home
  testing::SshClientFiles files_;
  std::shared_ptr<access::AccessControl> access_;
  std::unique_ptr<Controller> controller_;
  int sshPort_ = 0;
  std::mutex auditMutex_;
  std::vector<std::string> audit_;
};

// ---------------------------------------------------------------------------------------------
// One-shot commands

TEST_F(SshServiceTest, OneShotCommandsGiveTheShellsOutputAndAnExitStatus) {
  Start();
  auto telnet = TelnetLogin("alice", "alice-pw");
  const std::string telnetList = TelnetCommand(*telnet, "ls");

  const CommandRun list = Run("alice", "ls");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, WithoutColours(telnetList));
  EXPECT_NE(list.out.find("57574 <Category>   Energie Tageswerte"), std::string::npos) << list.out;

  // A failing command's message goes to stderr, so that the output holds only what the
  // commands produced.
  const struct {
    const char* user;
    const char* commands;
    int status;
    std::vector<std::string> shown;     // in this order
    std::vector<std::string> notShown;  // anywhere
    std::string err;
  } cases[] = {
      {"alice", "show 99999", 1, {}, {"Object not found"}, "Object not found: 99999\n"},
      {"alice", "bogus", 1, {}, {"Command unknown"}, "Command unknown\n"},
      {"viewer", "set 45135 21", 2, {}, {"Permission denied."}, "Permission denied.\n"},
      {"alice", "find \"\"", 1, {}, {"pattern"}, "Search pattern not specified.\n"},
      // The list runs in order and the cd holds for what follows.
      {"alice",
       "cd 13917; ls -v",
       0,
       {"Showing Object: 13917 - K\xc3\xbc"
        "che",
        "Fenster offen"},
       {},
       ""},
      {"alice",
       "cd Au\xc3\x9f"
       "en; ls",
       0,
       {"Showing Object: 35181 - Au\xc3\x9f"
        "en",
        "Garten"},
       {},
       ""},
      // It stops at the first command that fails.
      {"alice",
       "uptime; show 99999; ls",
       1,
       {"IPS: "},
       {"Showing", "Object not found"},
       "Object not found: 99999\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.commands);
    const CommandRun run = Run(c.user, c.commands);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    std::size_t at = 0;
    for (const std::string& text : c.shown) {
      at = run.out.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in:\n" << run.out;
    }
    for (const std::string& text : c.notShown) {
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
    }
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    // Line ends as over Telnet.
    EXPECT_EQ(std::regex_search(run.out, std::regex("[^\r]\n")), false) << run.out;
  }
  // The one-shot sessions are logged as every other.
  EXPECT_FALSE(AuditWith({"permission denied", "user=\"viewer\"", "set 45135 21"}).empty());
}

// A command list is a line like any other: longer than 16384 characters, it is refused whole
// with the message an interactive line gets (on the error stream, as every one-shot failure),
// and nothing of it runs.
TEST_F(SshServiceTest, OneShotCommandListsKeepTheLineLimit) {
  Start();
  const std::string longest = "uptime" + std::string(16384 - 6, ' ');
  const CommandRun fits = Run("alice", longest);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out.rfind("IPS: ", 0), 0u) << fits.out;

  for (const std::string& list : {longest + "x", "set 10 1; " + longest}) {
    const CommandRun refused = Run("alice", list);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Line too long: more than 16384 characters.\n");
  }
  EXPECT_TRUE(AuditWith({"change "}).empty());
}

// A command list of megabytes is more than libssh takes in one packet: the connection ends at
// once instead of hanging until the login time runs out (RunCommand's 30 s would end it: 124).
TEST_F(SshServiceTest, AnExecRequestOfMegabytesEndsTheConnectionAtOnce) {
  Start();
  std::string words;
  for (int i = 0; i < 12; ++i) words += " " + std::string(120000, 'x');  // each under ARG_MAX
  const fs::path script = dir() / "long.sh";
  testing::WriteFileText(script, withKey("alice") + " alice@127.0.0.1 find" + words + "\n",
                         fs::perms::owner_read | fs::perms::owner_write);
  const CommandRun run = RunCommand("sh '" + script.string() + "'");
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(SshServiceTest, ScriptsChangeValuesUnlessTheServiceIsReadOnly) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    access::AccessSettings settings;
    settings.readOnly = readOnly;
    Start(settings);
    const CommandRun run = Run("alice", "set 45135 22.5");
    EXPECT_EQ(run.status, readOnly ? 2 : 0) << run.err;
    EXPECT_EQ(run.err, readOnly ? "Permission denied.\n" : "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(sim_.variableValueJson(45135), readOnly ? "21.0" : "22.5");
    EXPECT_EQ(AuditWith({readOnly ? "permission denied" : "change", "user=\"alice\"",
                         "transport=ssh", "command=\"set 45135 22.5\""})
                  .size(),
              1u);
  }
}

// A script's input is often at its end from the start (cron, ssh -n, < /dev/null): that ends
// no command that pauses (find, ping) while its output still reaches the client.
TEST_F(SshServiceTest, CommandsThatPauseRunToTheEndWithoutClientInput) {
  sim::SimulatorOptions options;
  options.treeJson = R"({"objects":[{"id":10001,"name":"Garten"},{"id":10002,"name":"Keller"}]})";
  sim::Simulator small(options);
  small.start();
  Start({}, 64, small.port());
  for (const char* flag : {"", "-n "}) {
    SCOPED_TRACE(*flag ? "ssh -n" : "input from /dev/null");
    const CommandRun run =
        RunCommand(withKey("alice") + " " + flag + "alice@127.0.0.1 'find Gart; show 10002'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 objects searched in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 objects matched pattern \"Gart\"\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Object Name: \t\tKeller"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// History as scripts get it: the chart plain and no wider than the default width, the
// document for a parser, the usual exit statuses. 54887 is the demo home's outside
// temperature, logged for 400 days.
TEST_F(SshServiceTest, OneShotHistoryChartsAndDocuments) {
  Start();
  const CommandRun chart = Run("viewer", "history 54887 7d");
  EXPECT_EQ(chart.status, 0) << chart.err;
  EXPECT_EQ(chart.out.find('\x1b'), std::string::npos) << chart.out;
  int rows = 0;
  for (std::size_t at = 0, end; (end = chart.out.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    const std::u16string line = text::Utf8ToUtf16(chart.out.substr(at, end - at));
    EXPECT_LE(line.size(), 80u) << text::Utf16ToUtf8(line);
    if (line.find(u" °C ┤") != std::u16string::npos || line.find(u"│") != std::u16string::npos)
      ++rows;
  }
  EXPECT_EQ(rows, 10) << chart.out;
  EXPECT_NE(chart.out.find("Außentemperatur (54887), from "), std::string::npos) << chart.out;
  EXPECT_NE(chart.out.find("means per hour"), std::string::npos) << chart.out;

  const CommandRun document = Run("viewer", "history 54887 30d -json");
  EXPECT_EQ(document.status, 0) << document.err;
  const nlohmann::json parsed = nlohmann::json::parse(document.out);
  EXPECT_EQ(parsed["id"], 54887);
  EXPECT_EQ(parsed["suffix"], " °C");
  EXPECT_GE(parsed["periods"].size(), 700u);  // hourly means: at least one per column

  const CommandRun missing = Run("viewer", "history 99999");
  EXPECT_EQ(missing.status, 1);
  // The message, wherever a one-shot session writes it.
  EXPECT_NE((missing.out + missing.err).find("Object not found: 99999"), std::string::npos);
}

// In a command list for a script, find writes only its matches and the summary, without the
// pause after each object that makes the names pass by on a screen; and "\;" is a semicolon
// of the command line.
TEST_F(SshServiceTest, OneShotListsAreMadeForScripts) {
  Start();
  const CommandRun find = Run("alice", "find Fenster -i");
  EXPECT_EQ(find.status, 0) << find.err;
  EXPECT_TRUE(std::regex_match(find.out, std::regex("([0-9]{5}\t[^\r\n\b]*\r\n)+"
                                                    "308 objects searched in [0-9]+\\.[0-9] "
                                                    "seconds\\.\r\n[0-9]+ objects matched "
                                                    "pattern \"Fenster\"\r\n")))
      << find.out;
  // The pauses alone would take 15 seconds.
  const auto started = std::chrono::steady_clock::now();
  const CommandRun none = Run("alice", "find Nirgendwo");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_NE(none.out.find("\r\nNothing found on pattern \"Nirgendwo\"\r\n"), std::string::npos)
      << none.out;

  const CommandRun set = Run("alice", "set 17345 a\\;b\\; c; show 17345");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(sim_.variableValueJson(17345), "\"a;b; c\"");
  EXPECT_NE(set.out.find("Value: \t\t\t\"a;b; c\""), std::string::npos) << set.out;
}

// What the README shows: `ssh admin@home 'ls 12345 -json' | jq`; and who's document.
TEST_F(SshServiceTest, JsonDocumentsReachScriptsWhole) {
  Start();
  const CommandRun list = Run("alice", "ls 57574 -json");
  EXPECT_EQ(list.status, 0) << list.err;
  const nlohmann::json category = nlohmann::json::parse(list.out);
  EXPECT_EQ(category["name"], "Energie Tageswerte");
  EXPECT_EQ(category["children"].size(), 121u);
  for (const auto& child : category["children"]) {
    EXPECT_EQ(child["type"], "variable") << child;
    EXPECT_TRUE(child["value"].is_number()) << child;
  }

  auto telnet = TelnetLogin("alice", "alice-pw");
  TelnetCommand(*telnet, "cd Erdgeschoss", "\x1b[36;1m@IP-Symcon\\Erdgeschoss>\x1b[0m");
  const CommandRun who = Run("viewer", "who -json");
  EXPECT_EQ(who.status, 2);  // level 10 only
  const nlohmann::json sessions = nlohmann::json::parse(Run("alice", "who -json").out);
  bool telnetSeen = false;
  for (const auto& session : sessions["sessions"]) {
    EXPECT_EQ(session["user"], "alice") << session;
    EXPECT_TRUE(std::regex_match(session["address"].get<std::string>(),
                                 std::regex("127\\.0\\.0\\.1:[0-9]+")))
        << session;
    EXPECT_TRUE(std::regex_match(session["since"].get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                            "[+-][0-9]{2}:[0-9]{2}")))
        << session;
    telnetSeen = telnetSeen || session["path"] == "IP-Symcon\\Erdgeschoss";
  }
  EXPECT_TRUE(telnetSeen) << sessions;
}

// watch in a one-shot list writes plain lines (or JSON Lines) and ends after -n changes; the
// list goes on after it.
TEST_F(SshServiceTest, OneShotWatchEndsAfterItsChanges) {
  Start();
  sim_.clearRequests();
  std::thread changer([this] {
    // Once the first round is done (two requests for the variable), the value changes.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int rounds = 0; rounds < 2 && std::chrono::steady_clock::now() < deadline;) {
      rounds = 0;
      for (const auto& request : sim_.requests())
        rounds += request.body.find("\"IPS_GetVariable\",\"params\":[45135]") != std::string::npos;
      std::this_thread::sleep_for(10ms);
    }
    api::InitializeRPCForThread();
    api::SetValueFloat(45135, 23.5);
    api::FinalizeRPCForThread();
  });
  const CommandRun run = Run("alice", "watch 45135 -i 0.2 -n 1 -json; show 45135");
  changer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  const auto firstEnd = run.out.find("\r\n");
  const auto secondEnd = run.out.find("\r\n", firstEnd + 2);
  ASSERT_NE(secondEnd, std::string::npos) << run.out;
  const auto first = nlohmann::json::parse(run.out.substr(0, firstEnd));
  const auto change = nlohmann::json::parse(run.out.substr(firstEnd + 2, secondEnd - firstEnd - 2));
  EXPECT_EQ(first["event"], "value");
  EXPECT_EQ(first["value"], 21);
  EXPECT_EQ(change["event"], "change");
  EXPECT_EQ(change["value"], 23.5);
  EXPECT_NE(run.out.find("Value: \t\t\t23.5", secondEnd), std::string::npos) << run.out;

  const CommandRun missing = Run("alice", "watch 99999");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Object not found: 99999\n");
}

TEST_F(SshServiceTest, ServerOutOfReachEndsACommandWithStatus255) {
  Start();
  sim_.stop();
  const CommandRun run = Run("alice", "ls");
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.err.find("Connection refused"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------------------
// Logins

TEST_F(SshServiceTest, LoginsByKeyAndPasswordAgainstTheUsersFile) {
  Start();
  const struct {
    const char* name;
    std::string client;
    const char* user;
    int status;
    std::string audit;  // a part of the line the attempt leaves
  } cases[] = {
      {"own key", withKey("alice"), "alice", 0, "login ok user=\"alice\""},
      {"password", withPassword("alice-pw"), "alice", 0, "login ok user=\"alice\""},
      {"someone else's key", withKey("ghost"), "alice", 255, ""},
      {"wrong password", withPassword("viewer-pw"), "alice", 255, "login failed user=\"alice\""},
      {"user without a keys file: key", withKey("carol"), "carol", 255, ""},
      {"user without a keys file: password", withPassword("carol-pw"), "carol", 0,
       "login ok user=\"carol\""},
      {"keys file but no user", withKey("ghost"), "ghost", 255, "login failed user=\"ghost\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Audit().size();
    const CommandRun run = RunCommand(c.client + " " + c.user + "@127.0.0.1 uptime");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.find("IPS: ") == 0, c.status == 0) << run.out;
    if (c.audit.empty()) continue;
    const std::vector<std::string> lines = Audit();
    bool found = false;
    for (std::size_t i = before; i < lines.size(); ++i) {
      found = found || lines[i].find(c.audit) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.audit;
  }
  // Every SSH line names its transport.
  for (const std::string& line : Audit()) {
    EXPECT_NE(line.find(" transport=ssh"), std::string::npos) << line;
  }
  EXPECT_EQ(AuditWith({"login ok user=\"alice\" peer=127.0.0.1:", " transport=ssh method=key",
                       " level=10"})
                .size(),
            1u);
  EXPECT_EQ(AuditWith({"login ok user=\"alice\"", " method=password"}).size(), 1u);
  EXPECT_EQ(AuditWith({"login failed user=\"ghost\"", "method=key", "unknown user"}).size(), 1u);
}

TEST_F(SshServiceTest, FailedSshLoginsShutTheAddressOutForTelnetToo) {
  access::AccessSettings settings;
  settings.limiter.maxFailures = 3;
  Start(settings);
  // Telnet's audit lines, before anything happened over SSH.
  TelnetLogin("carol", "carol-pw")->send("exit\r\n");

  // Three wrong passwords in one connection: the third shuts the address out.
  EXPECT_EQ(RunCommand(withPassword("wrong") + " alice@127.0.0.1 uptime").status, 255);
  EXPECT_EQ(AuditWith({"login failed user=\"alice\"", "transport=ssh", "wrong password"}).size(),
            3u);
  EXPECT_EQ(AuditWith({"login shut out peer=127.0.0.1:", "transport=ssh"}).size(), 1u);

  // Now not even the right key gets in over SSH, and Telnet says why.
  EXPECT_EQ(Run("alice", "uptime").status, 255);
  EXPECT_EQ(AuditWith({"login refused", "transport=ssh", "too many failed logins"}).size(), 1u);
  TelnetClient telnet(controller_->listener().boundPort());
  EXPECT_NE(telnet.readToEnd().find("Too many failed logins. Try again later.\r\n"),
            std::string::npos);

  // Telnet's lines name no transport.
  const auto telnetLines = AuditWith({"user=\"carol\""});
  ASSERT_FALSE(telnetLines.empty());
  for (const std::string& line : telnetLines) {
    EXPECT_EQ(line.find("transport="), std::string::npos) << line;
  }
  EXPECT_EQ(AuditWith({"login refused", "too many failed logins"}).size(), 2u);
}

TEST_F(SshServiceTest, EveryRefusedKeyCountsAndAnAcceptableOneDoesNot) {
  access::AccessSettings settings;
  settings.limiter.maxFailures = 3;
  Start(settings);
  // The client offers its key before it signs with it: an acceptable offer counts for nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Run("alice", "uptime").status, 0);
  EXPECT_TRUE(AuditWith({"login failed"}).empty());

  // Each refused key is a failed attempt, audited, over as many connections as it takes.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunCommand(withKey("ghost") + " alice@127.0.0.1 uptime").status, 255);
  }
  EXPECT_EQ(AuditWith({"login failed user=\"alice\" peer=127.0.0.1:", " transport=ssh method=key",
                       " key=\"SHA256:", " reason=\"key not authorized\""})
                .size(),
            3u);
  EXPECT_EQ(AuditWith({"login shut out peer=127.0.0.1:", "transport=ssh"}).size(), 1u);
  // Now the right password gets nowhere either, and a connection that never logged in is
  // logged as such.
  EXPECT_EQ(RunCommand(withPassword("alice-pw") + " alice@127.0.0.1 uptime").status, 255);
  EXPECT_TRUE(AuditWith({"login ok", "method=password"}).empty());
  EXPECT_FALSE(AuditWith({"connection closed user=- peer=127.0.0.1:", "transport=ssh"}).empty());
}

TEST_F(SshServiceTest, TheEleventhConnectionNotLoggedInIsTurnedAway) {
  Start();
  std::vector<std::unique_ptr<TelnetClient>> waiting;  // plain TCP: no key exchange yet
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(std::make_unique<TelnetClient>(sshPort_));
    waiting.back()->readUntil("SSH-2.0-");
  }
  EXPECT_EQ(TelnetClient(static_cast<std::uint16_t>(sshPort_)).readToEnd(), kTooManyConnections);
  EXPECT_EQ(TelnetClient(controller_->listener().boundPort()).readToEnd(), kTooManyConnections);
  EXPECT_EQ(AuditWith({"connection refused peer=127.0.0.1:",
                       "reason=\"too many connections not logged in\""})
                .size(),
            2u);
  waiting.clear();
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(10s));
  EXPECT_EQ(Run("alice", "uptime").status, 0);
}

// ---------------------------------------------------------------------------------------------
// Interactive sessions in a pty

// What an interactive session has shown so far, and how to drive it.
class Terminal {
 public:
  Terminal(const std::string& command, int width) : client_(command, width) {}

  PtyClient& client() { return client_; }

  // Waits for the first prompt.
  bool started() { return client_.waitFor(kPromptEnd); }

  // Types `keys` and waits for `expected` after what came before, then for the next prompt.
  bool enter(const std::string& keys, const std::string& expected) {
    const std::size_t mark = client_.output().size();
    client_.type(keys);
    if (!client_.waitFor(expected, mark)) return false;
    return client_.waitFor(kPromptEnd, client_.output().find(expected, mark));
  }

  test::TerminalScreen screen() const { return Screen(client_.output()); }

  // The last row before the cursor's that starts with a prompt: the line that was entered.
  std::string enteredRow() const {
    const test::TerminalScreen shown = screen();
    for (int r = shown.cursorRow() - 1; r >= 0; --r) {
      if (shown.row(r).rfind("@IP-Symcon", 0) == 0) return shown.row(r);
    }
    return {};
  }

  static constexpr char kPromptEnd[] = ">\x1b[0m";

 private:
  PtyClient client_;
};

TEST_F(SshServiceTest, ASessionOfAUserRemovedByAReloadEnds) {
  Start();
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  access_->SetUsers(std::make_shared<const access::Users>(access::Users{
      {"viewer", 1, HashOf("viewer-pw")},
  }));
  EXPECT_TRUE(terminal.client().waitFor("Your account was removed.\r\n"))
      << terminal.client().output();
  EXPECT_NE(terminal.client().exitStatus(), -1);
  EXPECT_EQ(AuditWith({"session ended user=\"alice\" peer=127.0.0.1:", "transport=ssh",
                       "reason=\"account removed\""})
                .size(),
            1u);
  // Nor does the key get in any more.
  EXPECT_EQ(Run("alice", "uptime").status, 255);
}

TEST_F(SshServiceTest, PtySessionGreetsAndEditsLinesOnTheServer) {
  Start();
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  const std::string& output = terminal.client().output();
  EXPECT_EQ(output.rfind("Welcome to the IPS Terminal Server powered by Velmar v", 0), 0u)
      << output;
  EXPECT_NE(output.find("\r\nYou are logged in as alice. Type \"help\" if you need "
                        "assistance.\r\nHave a lot of fun...\r\n\r\n" +
                        kPromptAdmin),
            std::string::npos)
      << output;

  const struct {
    const char* name;
    std::string keys;      // Enter follows
    std::string row;       // the entered line as the screen shows it
    std::string expected;  // what it brings
  } cases[] = {
      {"typing", "show 12", "@IP-Symcon>show 12", "Object not found: 12\r\n"},
      {"Backspace and Ctrl+H",
       "show 19\x7f"
       "2x\b3",
       "@IP-Symcon>show 123", "Object not found: 123\r\n"},
      {"Left, then insert", "show 13\x1b[D2", "@IP-Symcon>show 123", "Object not found: 123\r\n"},
      {"Left twice, Right, then insert", "show 46\x1b[D\x1b[D\x1b[C5", "@IP-Symcon>show 456",
       "Object not found: 456\r\n"},
      {"Home and End", "how 1\x1b[Hs\x1b[F2", "@IP-Symcon>show 12", "Object not found: 12\r\n"},
      {"Ctrl+A and Ctrl+E",
       "ow 7\x01sh\x05"
       "8",
       "@IP-Symcon>show 78", "Object not found: 78\r\n"},
      {"Ctrl+U", "ls -v\x15show 4", "@IP-Symcon>show 4", "Object not found: 4\r\n"},
      {"Ctrl+W",
       "show 999\x17"
       "5",
       "@IP-Symcon>show 5", "Object not found: 5\r\n"},
      {"Up runs the last line again", "\x1b[A", "@IP-Symcon>show 5", "Object not found: 5\r\n"},
      {"Up, then edit",
       "\x1b[A\x7f"
       "6",
       "@IP-Symcon>show 6", "Object not found: 6\r\n"},
      {"Up twice", "\x1b[A\x1b[A", "@IP-Symcon>show 5", "Object not found: 5\r\n"},
      {"Up twice, Down", "\x1b[A\x1b[A\x1b[B", "@IP-Symcon>show 5", "Object not found: 5\r\n"},
      {"Ctrl+C drops the line", "show 1\x03show 2", "@IP-Symcon>show 2", "Object not found: 2\r\n"},
      {"Tab: command word", "upti\t", "@IP-Symcon>uptime ", "IPS: "},
      {"Tab: a name with a blank", "cd En\t", "@IP-Symcon>cd \"Energie Tageswerte\" ",
       "\x1b[36;1m@IP-Symcon\\Energie Tageswerte>"},
      {"back to the root", "cd 0", "@IP-Symcon\\Energie Tageswerte>cd 0", kPromptAdmin},
      {"Tab: a name with an umlaut", "cd Au\t",
       "@IP-Symcon>cd Au\xc3\x9f"
       "en ",
       "\x1b[36;1m@IP-Symcon\\Au\xc3\x9f"
       "en>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(terminal.enter(c.keys + "\r", c.expected)) << terminal.client().output();
    EXPECT_EQ(terminal.enteredRow(), c.row);
  }
  EXPECT_EQ(output.find("Object not found: 1\r"), std::string::npos);  // dropped by Ctrl+C
  const test::TerminalScreen screen = terminal.screen();
  EXPECT_FALSE(screen.fault()) << screen.faultNote();

  // Ctrl+D on an empty line ends the session as exit does.
  terminal.client().type("\x04");
  EXPECT_EQ(terminal.client().exitStatus(), 0);
  EXPECT_NE(output.find("Disconnecting... Have a nice day!\r\n"), std::string::npos) << output;
}

TEST_F(SshServiceTest, PtySessionListsCandidatesFollowsTheWindowAndInterrupts) {
  Start();
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  PtyClient& client = terminal.client();

  // A second Tab lists the candidates (names with blanks quoted), then the line is back.
  std::size_t mark = client.output().size();
  client.type("cd E\t\t");
  ASSERT_TRUE(client.waitFor("Erdgeschoss", mark)) << client.output();
  ASSERT_TRUE(terminal.enter("r\t\r", "\x1b[36;1m@IP-Symcon\\Erdgeschoss>"));
  EXPECT_EQ(terminal.enteredRow(), "@IP-Symcon>cd Erdgeschoss ");
  test::TerminalScreen screen = terminal.screen();
  EXPECT_GE(screen.bells(), 1);  // the first Tab found no single completion
  EXPECT_EQ(screen.row(screen.cursorRow() - 3), "\"Energie Tageswerte\"  Erdgeschoss");
  ASSERT_TRUE(terminal.enter("cd K\xc3\xbc\t\r",
                             "Erdgeschoss\\K\xc3\xbc"
                             "che>"));

  // The listing is laid out for the terminal's width, which follows window changes.
  ASSERT_TRUE(terminal.enter("ls\r", "Fenster offen"));
  screen = terminal.screen();
  EXPECT_EQ(screen.row(screen.cursorRow() - 6),
            "25328  String      Einkaufsliste      \"Milch, K\xc3\xa4se & Brot\"");
  mark = client.output().size();
  client.type("ls");
  ASSERT_TRUE(client.waitFor("ls", mark));
  mark = client.output().size();
  client.resize(40);
  ASSERT_TRUE(client.waitFor("\x1b[K", mark)) << "the line is drawn again for the new width";
  ASSERT_TRUE(terminal.enter("\r", "Fenster offen"));
  screen = terminal.screen();
  EXPECT_EQ(screen.row(screen.cursorRow() - 6), "25328  String      Einkaufsliste      \"M");
  EXPECT_FALSE(screen.fault()) << screen.faultNote();

  // Ctrl+C stops a running ping before its first answer (it would take four seconds).
  ASSERT_TRUE(terminal.enter("cd 0\r", kPromptAdmin));
  mark = client.output().size();
  client.type("ping 127.0.0.1\r");
  ASSERT_TRUE(client.waitFor("ping 127.0.0.1\r\n", mark));
  ASSERT_TRUE(terminal.enter("\x03", Terminal::kPromptEnd));
  EXPECT_EQ(client.output().find("127.0.0.1 in", mark), std::string::npos) << client.output();
  EXPECT_EQ(client.output().find("from 127.0.0.1", mark), std::string::npos) << client.output();
}

// A chart fills a wide window to its last column, and nothing of it wraps.
TEST_F(SshServiceTest, PtySessionDrawsTheChartAsWideAsTheWindow) {
  Start();
  constexpr int kWidth = 100;
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", kWidth);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  ASSERT_TRUE(terminal.enter("history 54887 7d\r",
                             " \xc2\xb0"
                             "C."))
      << terminal.client().output();
  test::TerminalScreen screen(kWidth, [](char32_t c) { return term::DisplayWidth(c); });
  screen.write(terminal.client().output());
  EXPECT_FALSE(screen.fault()) << screen.faultNote();
  int axis = -1;
  for (int r = 0; r < screen.rowCount(); ++r)
    if (screen.row(r).find("\xe2\x94\x94") != std::string::npos) axis = r;  // └
  ASSERT_GE(axis, 10) << terminal.client().output();
  // Ten rows above the axis, labels on every other row; the value that holds now reaches the
  // last column.
  for (int r = axis - 10; r < axis; ++r) {
    const std::u16string row = text::Utf8ToUtf16(screen.row(r));
    EXPECT_NE(row.find((r - axis) % 2 == 0 ? u" \u00b0C \u2524" : u" \u2502"), std::u16string::npos)
        << screen.row(r);
  }
  EXPECT_NE(screen.cells(axis - 1, kWidth - 1, kWidth), " ") << screen.row(axis - 1);
  EXPECT_EQ(text::Utf8ToUtf16(screen.row(axis)).size(), static_cast<std::size_t>(kWidth));
  EXPECT_NE(screen.row(axis - 11).find("means per hour"), std::string::npos)
      << screen.row(axis - 11);
}

TEST_F(SshServiceTest, WithoutPtyTheShellReadsPlainLines) {
  Start();
  testing::WriteFileText(dir() / "input", "cd 13917\nshow 5\n", fs::perms::owner_read);
  const CommandRun run =
      RunCommand(withKey("alice") + " -T alice@127.0.0.1", (dir() / "input").string());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string kitchen =
      "\x1b[36;1m@IP-Symcon\\Erdgeschoss\\K\xc3\xbc"
      "che>\x1b[0m";
  // As over Telnet: the greeting, the prompts, no echo; the end of input ends the session.
  EXPECT_EQ(run.out.rfind("Welcome to the IPS Terminal Server powered by Velmar v", 0), 0u);
  EXPECT_NE(run.out.find("Have a lot of fun...\r\n\r\n" + kPromptAdmin + "\r\n" + kitchen +
                         "Object not found: 5\r\n\r\n" + kitchen),
            std::string::npos)
      << run.out;
}

TEST_F(SshServiceTest, TabCompletesOnlyCommandsTheUserMayRun) {
  Start();
  // "s" is set, setvalue or show for alice; the viewer may not set.
  const struct {
    const char* user;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"viewer", "s\t", "IP-Symcon>\x1b[0mshow "},
      {"alice", "s\t\t", "set       setvalue  show\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    Terminal terminal(withKey(c.user) + " -tt " + c.user + "@127.0.0.1", 80);
    ASSERT_TRUE(terminal.started()) << terminal.client().output();
    const std::size_t mark = terminal.client().output().size();
    terminal.client().type(c.keys);
    EXPECT_TRUE(terminal.client().waitFor(c.shown, mark)) << terminal.client().output();
  }
}

// ---------------------------------------------------------------------------------------------
// Telnet and SSH in one service

TEST_F(SshServiceTest, TelnetAndSshSessionsKeepTheirOwnState) {
  Start();
  auto telnet = TelnetLogin("alice", "alice-pw");
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();

  const std::string kitchen =
      "\x1b[36;1m@IP-Symcon\\Erdgeschoss\\K\xc3\xbc"
      "che>\x1b[0m";
  const std::string energy = "\x1b[36;1m@IP-Symcon\\Energie Tageswerte>\x1b[0m";
  EXPECT_EQ(TelnetCommand(*telnet, "cd 13917", kitchen), "");
  ASSERT_TRUE(terminal.enter("cd 57574\r", energy));
  EXPECT_NE(TelnetCommand(*telnet, "ls", kitchen).find("Showing Object: 13917"), std::string::npos);
  ASSERT_TRUE(terminal.enter("ls\r", "Showing Object: 57574"));

  // who lists both, each in its own category.
  const std::string who = TelnetCommand(*telnet, "who", kitchen);
  EXPECT_NE(who.find("IP-Symcon\\Erdgeschoss\\K\xc3\xbc"
                     "che"),
            std::string::npos)
      << who;
  EXPECT_NE(who.find("IP-Symcon\\Energie Tageswerte"), std::string::npos) << who;
  std::size_t alices = 0;
  for (std::size_t at = who.find("alice"); at != std::string::npos;
       at = who.find("alice", at + 1)) {
    ++alices;
  }
  EXPECT_EQ(alices, 2u) << who;
}

TEST_F(SshServiceTest, ConnectionLimitsCountTelnetAndSshTogether) {
  Start({}, /*maxPerAddress=*/1);
  {
    auto telnet = TelnetLogin("alice", "alice-pw");
    EXPECT_EQ(Run("alice", "uptime").status, 255);
  }
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(10s));

  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  TelnetClient telnet(controller_->listener().boundPort());
  EXPECT_EQ(telnet.readToEnd(), kTooManyConnections);
  // Each refusal is in the audit trail, with the transport it came by.
  const auto refused = AuditWith({"connection refused peer=127.0.0.1", "too many connections"});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_NE(refused[0].find(" transport=ssh "), std::string::npos) << refused[0];
  EXPECT_EQ(refused[1].find("transport="), std::string::npos) << refused[1];
  // The session that holds the place goes on.
  EXPECT_TRUE(terminal.enter("show 7\r", "Object not found: 7"));
}

// The idle limit closes SSH sessions as Telnet ones, with a line and an audit line that say
// why. A login waiting for its name is not a session at its prompt: it keeps its own limit.
TEST_F(SshServiceTest, IdleSessionsAreClosedOnBothTransports) {
  idle_ = {2, 150ms};  // 300 ms
  Start();
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  EXPECT_TRUE(terminal.client().waitFor("Idle for 2 minutes: session closed.\r\n"))
      << terminal.client().output();
  EXPECT_EQ(terminal.client().exitStatus(), 0);

  TelnetClient login(controller_->listener().boundPort());
  login.readUntil("Login: ");
  EXPECT_EQ(login.readFor(600ms), "");  // twice the idle limit, and still asked
  login.send("viewer\r\n");
  login.readUntil("Password: ");
  login.send("viewer-pw\r\n");
  login.readUntil("IP-Symcon>\x1b[0m");
  EXPECT_EQ(login.readToEnd(), "\r\nIdle for 2 minutes: session closed.\r\n");
  ASSERT_TRUE(controller_->listener().waitUntilNoConnections(10s));  // the audit is written

  const auto dropped = AuditWith({"connection dropped "});
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_NE(dropped[0].find("user=\"alice\" "), std::string::npos) << dropped[0];
  EXPECT_NE(dropped[0].find(" transport=ssh reason=\"idle for 2 minutes\""), std::string::npos)
      << dropped[0];
  EXPECT_NE(dropped[1].find("user=\"viewer\" "), std::string::npos) << dropped[1];
  EXPECT_NE(dropped[1].find(" reason=\"idle for 2 minutes\""), std::string::npos) << dropped[1];
}

// A client that takes no output is dropped after the write limit, as over Telnet, and the
// audit trail says why. (Dropbear's client takes a window as small as asked for, so that the
// server's writes stop after kilobytes; OpenSSH's would take megabytes first.)
TEST_F(SshServiceTest, AClientThatReadsNothingIsDroppedAfterTheWriteLimit) {
  if (::access("/usr/bin/dbclient", X_OK) != 0) GTEST_SKIP() << "dbclient is not installed";
  writeLimit_ = 500ms;
  Start();
  std::string list;  // hundreds of kilobytes of help pages (dbclient sends 8 KB of command)
  while (list.size() + 8 <= 8000) list += "help ls;";
  PtyClient client("env HOME='" + dir().string() +
                       "' DROPBEAR_PASSWORD=alice-pw dbclient -yy -W 4096 -p " +
                       std::to_string(sshPort_) + " alice@127.0.0.1 '" + list + "'",
                   80);  // its terminal is never read
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (AuditWith({"connection dropped "}).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);  // polling the audit trail, bounded by the deadline
  }
  const auto dropped = AuditWith({"connection dropped "});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("user=\"alice\" "), std::string::npos) << dropped[0];
  EXPECT_NE(dropped[0].find(" transport=ssh reason=\"the client read nothing for 500 ms\""),
            std::string::npos)
      << dropped[0];
  EXPECT_TRUE(controller_->listener().waitUntilNoConnections(10s));
}

TEST_F(SshServiceTest, SwitchOffEndsSshSessionsToo) {
  Start();
  Terminal terminal(withKey("alice") + " -tt alice@127.0.0.1", 80);
  ASSERT_TRUE(terminal.started()) << terminal.client().output();
  TelnetClient telnet(controller_->listener().boundPort());
  controller_->TimerShutdownTimer();
  EXPECT_EQ(controller_->listener().connectionCount(), 0u);
  EXPECT_EQ(terminal.client().exitStatus(), 255);
  EXPECT_TRUE(telnet.waitClosed());
}

// ---------------------------------------------------------------------------------------------
// The handshake

// The algorithms offered pass an audit: ssh-audit finds nothing in them to fail or warn about.
// Only the strict key exchange marker is news to the ssh-audit of Debian 12, which came before
// it and calls it "unknown"; the marker is kept on purpose (it closes the Terrapin attack).
TEST_F(SshServiceTest, OfferedAlgorithmsPassAnSshAudit) {
  if (::access("/usr/bin/ssh-audit", X_OK) != 0) GTEST_SKIP() << "ssh-audit is not installed";
  Start();
  const CommandRun audit = RunCommand("ssh-audit -n -p " + std::to_string(sshPort_) + " 127.0.0.1");
  std::map<std::string, std::vector<std::string>> offered;  // by the section's tag
  std::istringstream lines(audit.out);
  std::string line;
  std::string algorithm;
  while (std::getline(lines, line)) {
    if (line.size() > 6 && line[0] == '(' && line[4] == ')') {
      std::istringstream words(line.substr(6));
      words >> algorithm;
      offered[line.substr(1, 3)].push_back(algorithm);
    }
    // Notes on a line of their own ("`- [warn] ...") belong to the algorithm above them.
    const bool strictMarker = algorithm == "kex-strict-s-v00@openssh.com" &&
                              line.find("[warn] unknown algorithm") != std::string::npos;
    EXPECT_EQ(line.find("[fail]"), std::string::npos) << line;
    if (!strictMarker) {
      EXPECT_EQ(line.find("[warn]"), std::string::npos) << line;
    }
    if (line.rfind("(cve)", 0) == 0) std::printf("[ ssh-audit] %s\n", line.c_str());
  }
  using Names = std::vector<std::string>;
  EXPECT_EQ(offered["kex"], (Names{"curve25519-sha256", "curve25519-sha256@libssh.org",
                                   "diffie-hellman-group16-sha512", "diffie-hellman-group18-sha512",
                                   "kex-strict-s-v00@openssh.com"}))
      << audit.out;
  EXPECT_EQ(offered["key"], Names{"ssh-ed25519"});
  EXPECT_EQ(offered["enc"],
            (Names{"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com",
                   "aes128-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"}));
  EXPECT_EQ(offered["mac"],
            (Names{"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com"}));
}

// The clients people use still agree on algorithms with the server and log in: OpenSSH,
// PuTTY's plink and Dropbear's dbclient.
TEST_F(SshServiceTest, OpenSshPlinkAndDbclientLogIn) {
  Start();
  const std::string port = std::to_string(sshPort_);
  const std::string home = "env HOME='" + dir().string() + "' ";
  const std::string fingerprint =
      ssh::Fingerprint(ssh::LoadOrCreateHostKey((dir() / "host_key").string()).get());
  const struct {
    const char* program;
    std::string command;
  } clients[] = {
      {"/usr/bin/ssh", withPassword("alice-pw") + " alice@127.0.0.1 uptime"},
      {"/usr/bin/plink", home + "plink -ssh -batch -P " + port + " -pw alice-pw -hostkey " +
                             fingerprint + " alice@127.0.0.1 uptime"},
      {"/usr/bin/dbclient",
       home + "DROPBEAR_PASSWORD=alice-pw dbclient -yy -p " + port + " alice@127.0.0.1 uptime"},
  };
  int ran = 0;
  for (const auto& client : clients) {
    if (::access(client.program, X_OK) != 0) {
      std::printf("[ skipped  ] %s is not installed\n", client.program);
      continue;
    }
    ++ran;
    const CommandRun run = RunCommand(client.command);
    EXPECT_EQ(run.status, 0) << client.program << ": " << run.err;
    EXPECT_EQ(run.out.rfind("IPS: ", 0), 0u) << client.program << ": " << run.out;
  }
  if (ran == 0) GTEST_SKIP() << "none of the SSH clients is installed";
}

}  // namespace
}  // namespace velmar::app
