// The simulated server over real sockets, driven by a minimal HTTP/1.1 client of the test's own.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "support/loopback.h"

namespace velmar::sim {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 5s;

struct HttpReply {
  bool complete = false;  // status line, headers and the whole body arrived
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;  // every byte received for this reply
};

// One TCP connection to the server; requests are written and replies read byte-exact.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = testing::ConnectToLoopback(port);
    if (fd_ < 0) throw std::runtime_error("cannot connect to the simulator");
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  void Post(const std::string& body, const std::vector<std::string>& headers = {},
            const std::string& path = "/api/", const std::string& method = "POST") {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request += "Content-Type: application/json\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Send(request);
  }

  // Reads one reply, or what arrives of it before the server closes or the deadline passes.
  HttpReply Read() {
    HttpReply reply;
    std::size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return Take(reply, buffer_.size());
    std::size_t length = 0;
    std::size_t lineStart = buffer_.find("\r\n") + 2;
    reply.status = std::stoi(buffer_.substr(9, 3));
    while (lineStart < headerEnd) {
      std::size_t lineEnd = buffer_.find("\r\n", lineStart);
      std::string line = buffer_.substr(lineStart, lineEnd - lineStart);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[name] = value;
      if (name == "content-length") length = std::stoul(value);
      lineStart = lineEnd + 2;
    }
    while (buffer_.size() < headerEnd + 4 + length)
      if (!Fill()) return Take(reply, buffer_.size());
    reply.body = buffer_.substr(headerEnd + 4, length);
    reply.complete = true;
    return Take(reply, headerEnd + 4 + length);
  }

  HttpReply Call(const std::string& body, const std::vector<std::string>& headers = {}) {
    Post(body, headers);
    return Read();
  }

  // True once the server has closed its side (before the deadline).
  bool ClosedByServer() {
    while (Fill()) {
    }
    return eof_;
  }

 private:
  bool Fill() {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        eof_ = true;
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }
  HttpReply& Take(HttpReply& reply, std::size_t n) {
    reply.raw = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return reply;
  }

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

const char* kTree = R"({"objects":[
  {"id":11111,"name":"Küche"},
  {"id":22222,"parent":11111,"name":"Temp","type":"variable","variable":{"type":"float","value":20.5}},
  {"id":33333,"parent":0,"name":"Wetter","type":"script","script":{"output":"<b>Sonne</b>"}}
]})";

std::string Request(const std::string& method, const std::string& params,
                    const std::string& id = "1") {
  return R"({"method":")" + method + R"(","params":)" + params + R"(,"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

class SimServer : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(SimulatorOptions options) {
    if (options.treeJson.empty()) options.treeJson = kTree;
    sim_.emplace(std::move(options));
    sim_->start();
  }

  std::optional<Simulator> sim_;
};

TEST_F(SimServer, AnswersJsonRpcOverHttp) {
  Connection c(sim_->port());
  HttpReply reply = c.Call(Request("IPS_GetName", "[11111]", "\"req-1\""));
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "application/json");
  EXPECT_EQ(reply.body,
            "{\"jsonrpc\":\"2.0\",\"result\":\"K\xc3\xbc"
            "che\",\"id\":\"req-1\"}");

  reply = c.Call(Request("IPS_GetObjectIDByName", R"(["Nichts",0])"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.body,
      R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Object with name Nichts could not be found"},"id":1})");

  reply = c.Call("{not json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})");
}

TEST_F(SimServer, EscapesNonAsciiWhenSwitched) {
  Connection c(sim_->port());
  sim_->setEscapeUnicode(true);
  EXPECT_EQ(c.Call(Request("IPS_GetName", "[11111]")).body,
            R"({"jsonrpc":"2.0","result":"K\u00fcche","id":1})");
  sim_->setEscapeUnicode(false);
  EXPECT_EQ(c.Call(Request("IPS_GetName", "[11111]")).body,
            "{\"jsonrpc\":\"2.0\",\"result\":\"K\xc3\xbc"
            "che\",\"id\":1}");

  SimulatorOptions options;
  options.escapeUnicode = true;
  Start(options);
  Connection d(sim_->port());
  EXPECT_EQ(d.Call(Request("IPS_GetName", "[11111]")).body,
            R"({"jsonrpc":"2.0","result":"K\u00fcche","id":1})");
}

TEST_F(SimServer, KeepsConnectionsAliveOrClosesThemOnRequest) {
  {
    Connection c(sim_->port());
    for (int i = 0; i < 3; ++i) {
      HttpReply reply = c.Call(Request("IPS_GetKernelVersion", "[]"), {"Connection: keep-alive"});
      ASSERT_TRUE(reply.complete);
      EXPECT_EQ(reply.body, R"({"jsonrpc":"2.0","result":"6.4","id":1})");
    }
  }
  EXPECT_EQ(sim_->connectionsAccepted(), 1u);

  for (int i = 0; i < 2; ++i) {
    Connection c(sim_->port());
    HttpReply reply = c.Call(Request("IPS_GetKernelVersion", "[]"), {"Connection: close"});
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_EQ(sim_->connectionsAccepted(), 3u);
}

TEST_F(SimServer, AnswersExpectContinueBeforeTheBodyIsSent) {
  Connection c(sim_->port());
  const std::string body = Request("IPS_GetName", "[11111]");
  c.Send("POST /api/ HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n");
  HttpReply interim = c.Read();
  ASSERT_TRUE(interim.complete);
  EXPECT_EQ(interim.status, 100);
  c.Send(body);
  HttpReply reply = c.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "{\"jsonrpc\":\"2.0\",\"result\":\"K\xc3\xbc"
            "che\",\"id\":1}");
}

TEST_F(SimServer, RequiresBasicCredentialsWhenSet) {
  sim_->setCredentials("admin@example.com", "geheim");
  Connection c(sim_->port());
  // "admin@example.com:geheim" and "admin@example.com:falsch" in Base64.
  const std::string good = "Authorization: Basic YWRtaW5AZXhhbXBsZS5jb206Z2VoZWlt";
  const std::string bad = "Authorization: Basic YWRtaW5AZXhhbXBsZS5jb206ZmFsc2No";
  for (const auto& headers : {std::vector<std::string>{}, std::vector<std::string>{bad},
                              std::vector<std::string>{"Authorization: Bearer abc"}}) {
    HttpReply reply = c.Call(Request("IPS_GetKernelVersion", "[]"), headers);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.headers["www-authenticate"], "Basic realm=\"IP-Symcon\"");
    EXPECT_EQ(reply.headers["content-type"], "text/plain");
    EXPECT_FALSE(reply.body.empty());
  }
  HttpReply reply = c.Call(Request("IPS_GetKernelVersion", "[]"), {good});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"jsonrpc":"2.0","result":"6.4","id":1})");

  sim_->setCredentials("", "");
  EXPECT_EQ(c.Call(Request("IPS_GetKernelVersion", "[]")).status, 200);

  SimulatorOptions options;
  options.username = "u";
  options.password = "p";
  Start(options);
  Connection d(sim_->port());
  EXPECT_EQ(d.Call(Request("IPS_GetKernelVersion", "[]")).status, 401);
  EXPECT_EQ(d.Call(Request("IPS_GetKernelVersion", "[]"), {"Authorization: Basic dTpw"}).status,
            200);
}

TEST_F(SimServer, RecordsEveryRequestWithRawBody) {
  Connection c(sim_->port());
  const std::string latin1 =
      "{\"method\":\"IPS_GetName\",\"params\":[\"K\xfc"
      "che\"]}";
  c.Call(latin1, {"X-Probe: 1"});
  c.Post("", {}, "/other");
  c.Read();
  std::vector<RecordedRequest> requests = sim_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/");
  EXPECT_EQ(requests[0].body, latin1);
  auto header = [&](const std::string& name) {
    for (const auto& [key, value] : requests[0].headers)
      if (key == name) return value;
    return std::string("<missing>");
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("X-Probe"), "1");
  EXPECT_EQ(header("Content-Length"), std::to_string(latin1.size()));
  EXPECT_EQ(requests[1].path, "/other");

  sim_->clearRequests();
  EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(SimServer, AnswersOtherPathsAndVerbsWithHttpErrors) {
  Connection c(sim_->port());
  c.Post(Request("IPS_GetKernelVersion", "[]"), {}, "/api");
  EXPECT_EQ(c.Read().status, 404);
  c.Post("", {}, "/api/", "GET");
  HttpReply reply = c.Read();
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.headers["allow"], "POST");
}

TEST_F(SimServer, FaultsOnDemand) {
  struct Case {
    Fault fault;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {{FaultKind::ErrorReply, 500, "Kaputt"},
       200,
       R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Kaputt"},"id":"f"})"},
      {{FaultKind::HttpStatus, 503}, 503, "Simulated failure\n"},
      {{FaultKind::HttpStatus, 404, "Nope"}, 404, "Nope\n"},
      {{FaultKind::EmptyBody}, 200, ""},
      {{FaultKind::NonJsonBody}, 200, "<html><body>Internal error</body></html>"},
      {{FaultKind::Delay, 500, "", 30ms}, 200, R"({"jsonrpc":"2.0","result":"Küche","id":"f"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    sim_->setFault("IPS_GetName", c.fault);
    Connection conn(sim_->port());
    HttpReply reply = conn.Call(Request("IPS_GetName", "[11111]", "\"f\""));
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Other methods are untouched.
    EXPECT_EQ(conn.Call(Request("IPS_GetKernelVersion", "[]")).body,
              R"({"jsonrpc":"2.0","result":"6.4","id":1})");
  }

  sim_->clearFaults();
  sim_->setFault("", {FaultKind::EmptyBody});
  Connection conn(sim_->port());
  EXPECT_EQ(conn.Call(Request("IPS_GetKernelVersion", "[]")).body, "");
  EXPECT_EQ(conn.Call("garbage").body, "");
  // A fault for the method itself wins over the one for every method.
  sim_->setFault("IPS_GetName", {FaultKind::NonJsonBody});
  EXPECT_EQ(conn.Call(Request("IPS_GetName", "[11111]")).body,
            "<html><body>Internal error</body></html>");
  sim_->clearFaults();
  EXPECT_EQ(conn.Call(Request("IPS_GetKernelVersion", "[]")).body,
            R"({"jsonrpc":"2.0","result":"6.4","id":1})");
}

TEST_F(SimServer, DropsTheConnectionPartwayThroughTheHeaders) {
  sim_->setFault("IPS_GetName", {FaultKind::DropConnection});
  Connection c(sim_->port());
  HttpReply reply = c.Call(Request("IPS_GetName", "[11111]"));
  EXPECT_FALSE(reply.complete);
  EXPECT_EQ(reply.raw, "HTTP/1.1 200 OK\r\nContent-Type: appli");
  EXPECT_TRUE(c.ClosedByServer());
  // The server itself carries on.
  Connection d(sim_->port());
  EXPECT_EQ(d.Call(Request("IPS_GetKernelVersion", "[]")).status, 200);
}

TEST_F(SimServer, StopEndsADelayedReplyAndIsIdempotent) {
  sim_->setFault("", {FaultKind::Delay, 500, "", 60s});
  Connection c(sim_->port());
  c.Post(Request("IPS_GetKernelVersion", "[]"));
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (sim_->requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(sim_->requests().size(), 1u);
  sim_->stop();  // must not wait out the minute
  sim_->stop();
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(SimServer, StopClosesIdleKeptAliveConnections) {
  // Idle connections wait for their next request without a time slice; stop must wake them.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<Connection>(sim_->port()));
    ASSERT_EQ(idle.back()->Call(Request("IPS_GetKernelVersion", "[]")).status, 200) << i;
  }
  sim_->stop();
  for (auto& c : idle) EXPECT_TRUE(c->ClosedByServer());
}

TEST(SimStartStop, StopRightAfterStartEnds) {
  // start() returns before the accept loop runs; stop() must end the loop all the same. The
  // starts and stops run on a thread of their own, so that a stop that hangs fails the test.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 20; ++i) {
      SimulatorOptions options;
      options.treeJson = kTree;
      Simulator sim(options);
      sim.start();
      sim.stop();
    }
    done->set_value();
  }).detach();
  EXPECT_EQ(ended.wait_for(kDeadline), std::future_status::ready);
}

TEST_F(SimServer, StartFailuresAreReported) {
  SimulatorOptions busy;
  busy.port = sim_->port();
  busy.treeJson = kTree;
  Simulator second(busy);
  try {
    second.start();
    ADD_FAILURE() << "started on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(busy.port)),
              std::string::npos)
        << e.what();
  }

  SimulatorOptions badTree;
  badTree.treeJson = R"({"objects":[{"id":5}]})";
  EXPECT_THROW(Simulator(badTree).start(), std::runtime_error);
  SimulatorOptions missingFile;
  missingFile.treeFile = "/nonexistent/tree.json";
  EXPECT_THROW(Simulator(missingFile).start(), std::runtime_error);
}

TEST_F(SimServer, ServesParallelClients) {
  constexpr int kClients = 8, kCalls = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      Connection c(sim_->port());
      for (int i = 0; i < kCalls; ++i) {
        const std::string value = std::to_string(t * 1000 + i) + ".5";
        HttpReply set =
            c.Call(Request("SetValueFloat", "[22222," + value + "]", std::to_string(i)));
        HttpReply get = c.Call(Request("IPS_GetObject", "[22222]", std::to_string(i)));
        if (set.body == R"({"jsonrpc":"2.0","result":true,"id":)" + std::to_string(i) + "}" &&
            get.status == 200 && get.body.find("\"ObjectID\":22222") != std::string::npos)
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kClients * kCalls);
  EXPECT_EQ(sim_->connectionsAccepted(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(sim_->requests().size(), static_cast<std::size_t>(2 * kClients * kCalls));
}

TEST_F(SimServer, IdleConnectionsDoNotStarveNewOnes) {
  // Each open connection holds a worker; more than a fixed pool of 64 stay open here.
  constexpr std::size_t kIdle = 80;
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Connection>(sim_->port()));
    ASSERT_EQ(idle.back()->Call(Request("IPS_GetKernelVersion", "[]")).status, 200) << i;
  }
  Connection fresh(sim_->port());
  HttpReply reply = fresh.Call(Request("IPS_GetKernelVersion", "[]"));
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(sim_->connectionsAccepted(), kIdle + 1);
}

// Walks the demo home from the root over the wire: every object of IPS_GetObjectList is reached
// exactly once, each child names its parent, and every link points at an existing object.
TEST(SimDemoServer, TreeIsConsistentOverTheWire) {
  Simulator sim;
  sim.start();
  Connection c(sim.port());
  auto result = [&](const std::string& method, int id) {
    HttpReply reply = c.Call(Request(method, "[" + std::to_string(id) + "]"));
    nlohmann::json answer = nlohmann::json::parse(reply.body);
    EXPECT_TRUE(answer.contains("result")) << method << " " << id << ": " << reply.body;
    return answer["result"];
  };
  nlohmann::json all =
      nlohmann::json::parse(c.Call(Request("IPS_GetObjectList", "[]")).body)["result"];
  std::set<int> listed(all.begin(), all.end());
  ASSERT_EQ(listed.size(), all.size());
  ASSERT_TRUE(listed.count(0));

  std::set<int> reached{0};
  std::vector<int> pending{0};
  while (!pending.empty()) {
    const int id = pending.back();
    pending.pop_back();
    nlohmann::json object = result("IPS_GetObject", id);
    EXPECT_EQ(object["ObjectID"], id);
    EXPECT_EQ(object["HasChildren"], !object["ChildrenIDs"].empty());
    EXPECT_EQ(result("IPS_GetChildrenIDs", id), object["ChildrenIDs"]);
    for (int child : object["ChildrenIDs"]) {
      EXPECT_TRUE(reached.insert(child).second) << child;
      EXPECT_EQ(result("IPS_GetObject", child)["ParentID"], id);
      pending.push_back(child);
    }
    if (object["ObjectType"] == 6) {
      EXPECT_TRUE(listed.count(result("IPS_GetLink", id)["TargetID"]));
    }
  }
  EXPECT_EQ(reached, listed);
  EXPECT_EQ(sim.connectionsAccepted(), 1u);
}

// With live changes on, the generated variables move while the server runs, on the server's
// clock; stop() ends the timer (or the test would hang).
TEST(SimDemoServer, LiveChangesMoveTheGeneratedVariables) {
  std::atomic<int64_t> now{1800000000};
  SimulatorOptions options;
  options.liveSeconds = 0.01;
  options.clock = [&now] { return now.fetch_add(600); };
  Simulator sim(options);
  sim.start();
  int meter = 0;
  const nlohmann::json tree = nlohmann::json::parse(Simulator::demoHomeJson());
  for (const auto& object : tree["objects"])
    if (object["name"] == "Zählerstand Strom") meter = object["id"];
  ASSERT_NE(meter, 0);
  const std::string first = sim.variableValueJson(meter);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sim.variableValueJson(meter) == first && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_GT(std::stod(sim.variableValueJson(meter)), std::stod(first));
  sim.stop();
}

}  // namespace
}  // namespace velmar::sim
