// The TLS form of the transport against a loopback TLS peer with a self-signed certificate.
// The peer uses the OpenSSL library that curl has loaded already, reached through dlopen so
// that the tests need no link dependency of their own.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "api/json_rpc.h"
#include "api/server_calls.h"
#include "core/error.h"
#include "support/loopback.h"

namespace velmar::api {
namespace {

using ::testing::HasSubstr;

// A self-signed certificate for 127.0.0.1 (valid until 2126) and its key; test use only.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBlTCCATqgAwIBAgIUQF26WmR7Os5EoVrhS++ivDE0+HkwCgYIKoZIzj0EAwIw
FjEUMBIGA1UEAwwLdmVsbWFyLXRlc3QwIBcNMjYxMjEwMDYzMDA4WhgPMjEyNjEx
MTYwNjMwMDhaMBYxFDASBgNVBAMMC3ZlbG1hci10ZXN0MFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEL62RwSs49XY0QKDBcQTgrKAD+FVxhgcuNtkS2EZ25uhsHsfw
KtltyPUkHtdvmTx9lzI999GbJg/UQBh7XYE5k6NkMGIwHQYDVR0OBBYEFA/Jb5/W
VQDaoHerOlRyLqwLik72MB8GA1UdIwQYMBaAFA/Jb5/WVQDaoHerOlRyLqwLik72
MA8GA1UdEwEB/wQFMAMBAf8wDwYDVR0RBAgwBocEfwAAATAKBggqhkjOPQQDAgNJ
ADBGAiEAgWjxKmxQZa9UoGy7Xu8lxY+kp9Qu3w05TkAQtyzFWAYCIQDd3BbdRCjB
22iEZrACFMYNxul1DN2h+7aEsAqvpqkGGQ==
-----END CERTIFICATE-----
)";
constexpr const char* kPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5QXhyq8SCou6Otb3
QYvXIf3vQTw+9mTYVuPR6drLU1WhRANCAAQvrZHBKzj1djRAoMFxBOCsoAP4VXGG
By422RLYRnbm6Gwex/Aq2W3I9SQe12+ZPH2XMj330ZsmD9RAGHtdgTmT
-----END PRIVATE KEY-----
)";

// The few OpenSSL calls the peer needs.
struct OpenSsl {
  void* library = nullptr;
  const void* (*TLS_server_method)() = nullptr;
  void* (*SSL_CTX_new)(const void*) = nullptr;
  void (*SSL_CTX_free)(void*) = nullptr;
  int (*SSL_CTX_use_certificate_file)(void*, const char*, int) = nullptr;
  int (*SSL_CTX_use_PrivateKey_file)(void*, const char*, int) = nullptr;
  void* (*SSL_new)(void*) = nullptr;
  void (*SSL_free)(void*) = nullptr;
  int (*SSL_set_fd)(void*, int) = nullptr;
  int (*SSL_accept)(void*) = nullptr;
  int (*SSL_read)(void*, void*, int) = nullptr;
  int (*SSL_write)(void*, const void*, int) = nullptr;
  int (*SSL_pending)(const void*) = nullptr;
  int (*SSL_session_reused)(const void*) = nullptr;

  bool Load() {
    library = ::dlopen("libssl.so.3", RTLD_NOW);
    if (library == nullptr) return false;
    return Bind(TLS_server_method, "TLS_server_method") && Bind(SSL_CTX_new, "SSL_CTX_new") &&
           Bind(SSL_CTX_free, "SSL_CTX_free") &&
           Bind(SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file") &&
           Bind(SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file") &&
           Bind(SSL_new, "SSL_new") && Bind(SSL_free, "SSL_free") &&
           Bind(SSL_set_fd, "SSL_set_fd") && Bind(SSL_accept, "SSL_accept") &&
           Bind(SSL_read, "SSL_read") && Bind(SSL_write, "SSL_write") &&
           Bind(SSL_pending, "SSL_pending") && Bind(SSL_session_reused, "SSL_session_reused");
  }

  template <typename Function>
  bool Bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
  }
};

// Serves HTTP/1.1 over TLS on loopback, one connection at a time, answering every request
// with the same JSON-RPC reply and keeping the connection open.
class TlsPeer {
 public:
  explicit TlsPeer(const OpenSsl& ssl) : ssl_(ssl) {
    char directory[] = "/tmp/velmar-tls-XXXXXX";
    if (::mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = directory;
    std::ofstream(directory_ + "/cert.pem") << kCertificate;
    std::ofstream(directory_ + "/key.pem") << kPrivateKey;
    context_ = ssl_.SSL_CTX_new(ssl_.TLS_server_method());
    if (context_ == nullptr ||
        ssl_.SSL_CTX_use_certificate_file(context_, (directory_ + "/cert.pem").c_str(), 1) != 1 ||
        ssl_.SSL_CTX_use_PrivateKey_file(context_, (directory_ + "/key.pem").c_str(), 1) != 1)
      throw std::runtime_error("TLS peer: certificate not accepted");

    if (::pipe(stop_) != 0) throw std::runtime_error("TLS peer: pipe failed");
    thread_ = std::thread([this] { Serve(); });
  }

  ~TlsPeer() {
    char c = 0;
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ssl_.SSL_CTX_free(context_);
    std::remove((directory_ + "/cert.pem").c_str());
    std::remove((directory_ + "/key.pem").c_str());
    ::rmdir(directory_.c_str());
  }

  int port() const { return listener_.port(); }
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }
  // Connections whose handshake resumed an earlier session.
  int resumed() const { return resumed_.load(); }

 private:
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
  }

  void Serve() {
    while (WaitReadable(listener_.fd())) {
      int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      void* connection = ssl_.SSL_new(context_);
      ssl_.SSL_set_fd(connection, fd);
      if (ssl_.SSL_accept(connection) == 1) {
        if (ssl_.SSL_session_reused(connection) == 1) ++resumed_;
        ServeConnection(fd, connection);
      }
      ssl_.SSL_free(connection);
      ::close(fd);
    }
  }

  void ServeConnection(int fd, void* connection) {
    const std::string body = R"({"jsonrpc":"2.0","result":"6.4","id":1})";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string pending;
    for (;;) {
      std::size_t headEnd = pending.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::size_t at = pending.find("Content-Length: ");
        std::size_t needed = headEnd + 4 + std::stoul(pending.substr(at + 16));
        if (pending.size() >= needed) {
          pending.erase(0, needed);
          ++requests_;
          ssl_.SSL_write(connection, reply.data(), static_cast<int>(reply.size()));
          continue;
        }
      }
      if (ssl_.SSL_pending(connection) == 0 && !WaitReadable(fd)) return;
      char buffer[4096];
      int got = ssl_.SSL_read(connection, buffer, sizeof buffer);
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  const OpenSsl& ssl_;
  std::string directory_;
  void* context_ = nullptr;
  testing::LoopbackListener listener_{8};
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> resumed_{0};
  std::thread thread_;
};

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ssl_.Load()) GTEST_SKIP() << "libssl.so.3 not available";
    InitializeRPCModule();
    FinalizeRPCForThread();
    InitializeRPCForThread();
    peer_.emplace(ssl_);
  }
  void TearDown() override {
    FinalizeRPCForThread();
    InitializeRPCForThread();
  }

  OpenSsl ssl_;
  std::optional<TlsPeer> peer_;
};

TEST_F(TlsTest, AnUntrustedCertificateIsRefusedByDefault) {
  InitializeRPC("127.0.0.1", peer_->port(), true, "", "");
  try {
    IPS_GetKernelVersion();
    FAIL() << "the self-signed certificate was accepted";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("certificate"));
  }
  EXPECT_EQ(peer_->requests(), 0);
}

TEST_F(TlsTest, SkippingVerificationIsExplicitAndReusesTheConnection) {
  InitializeRPC("127.0.0.1", peer_->port(), true, "", "", TlsVerification::Skip);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IPS_GetKernelVersion(), "6.4");
  EXPECT_EQ(peer_->requests(), 3);
  EXPECT_EQ(peer_->connections(), 1);
}

TEST_F(TlsTest, ReadsKeepTheConnectionAndAChangeResumesTheSessionOnANewOne) {
  InitializeRPC("127.0.0.1", peer_->port(), true, "", "", TlsVerification::Skip);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IPS_GetKernelVersion(), "6.4");
  EXPECT_EQ(peer_->connections(), 1);
  MakeRPCRequest("SetValueBoolean", {std::int32_t{1}, true});
  EXPECT_EQ(peer_->connections(), 2);
  EXPECT_EQ(peer_->resumed(), 1);  // no second full handshake
  EXPECT_EQ(IPS_GetKernelVersion(), "6.4");
  EXPECT_EQ(peer_->connections(), 2);
  EXPECT_EQ(peer_->requests(), 5);
}

TEST_F(TlsTest, APlainServerFailsTheHandshakeAndTheClientRecovers) {
  // The TLS peer's port spoken to in plain HTTP, and a plain client against TLS.
  InitializeRPC("127.0.0.1", peer_->port(), false, "", "");
  EXPECT_THROW(IPS_GetKernelVersion(), Error);
  InitializeRPC("127.0.0.1", peer_->port(), true, "", "", TlsVerification::Skip);
  EXPECT_EQ(IPS_GetKernelVersion(), "6.4");
}

}  // namespace
}  // namespace velmar::api
