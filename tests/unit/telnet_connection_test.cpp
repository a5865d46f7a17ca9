#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/error.h"
#include "telnet/connection.h"
#include "text/console_layout.h"

namespace velmar::telnet {
namespace {

using namespace std::chrono_literals;

// A Connection over one end of a socket pair; the test plays the client on the other end.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { open(Negotiation::Client); }
  void open(Negotiation negotiation) {
    if (peer_ >= 0) ::close(peer_);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    connection_ = std::make_unique<Connection>(fds[0], session::kDefaultWriteLimit, negotiation);
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }

  void send(std::string_view bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string received() {
    connection_->Disconnect();  // everything written is in the socket buffer by now
    std::string all;
    char buf[4096];
    for (;;) {
      const ssize_t got = ::recv(peer_, buf, sizeof buf, 0);
      if (got <= 0) return all;
      all.append(buf, static_cast<std::size_t>(got));
    }
  }

  std::unique_ptr<Connection> connection_;
  int peer_ = -1;
};

TEST_F(ConnectionTest, WritesUtf8AndCrLf) {
  connection_->Write(u"21 °C ");
  connection_->Write(u"");
  connection_->WriteLn(u"Küche");
  connection_->WriteLn();
  connection_->WriteFormated(u"12 a\u00FCb");
  connection_->WriteFormated(std::vector<std::u16string>{u" x", u""});
  EXPECT_EQ(received(),
            "21 \xc2\xb0"
            "C K\xc3\xbc"
            "che\r\n\r\na\xc3\xbc"
            "b\r\nx\r\n\r\n");
}

TEST_F(ConnectionTest, WriteFormatedCutsAtTheConsoleWidth) {
  ASSERT_EQ(text::gConsoleChars.load(), 80);
  connection_->WriteFormated(u"7 " + std::u16string(120, u'x'));
  EXPECT_EQ(received(), std::string(80, 'x') + "\r\n");
}

TEST_F(ConnectionTest, ReadsLinesSplitAndJoinedAnyhow) {
  send("ls\r\ncd K\xc3");
  EXPECT_EQ(connection_->InputLn(), u"ls");
  std::thread later([this] {
    send(
        "\xbc"
        "che\n\xfe\n");
  });
  EXPECT_EQ(connection_->InputLn(), u"cd Küche");
  later.join();
  EXPECT_EQ(connection_->InputLn(), u"\uFFFD");
}

TEST_F(ConnectionTest, ALineWithoutLfFailsWhenTheClientLeaves) {
  send("ls");
  ::shutdown(peer_, SHUT_WR);
  EXPECT_THROW(connection_->InputLn(), Error);
  EXPECT_FALSE(connection_->Connected());
  EXPECT_THROW(connection_->WriteLn(u"late"), Error);
}

TEST_F(ConnectionTest, DisconnectWakesABlockedRead) {
  auto reader = std::async(std::launch::async, [this] { return connection_->InputLn(); });
  ASSERT_EQ(reader.wait_for(50ms), std::future_status::timeout);  // blocked, no data yet
  connection_->Disconnect();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(reader.get(), Error);
}

TEST_F(ConnectionTest, DisconnectCutsADelayShort) {
  connection_->delay(0);
  connection_->delay(-5);
  auto sleeper = std::async(std::launch::async, [this] { connection_->delay(600000); });
  ASSERT_EQ(sleeper.wait_for(20ms), std::future_status::timeout);
  connection_->Disconnect();
  EXPECT_EQ(sleeper.wait_for(10s), std::future_status::ready);
  connection_->delay(600000);  // on a closed connection: returns at once
}

const std::string kOffers("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f\xff\xfb\x00\xff\xfd\x00", 15);
const std::string kWillEcho = "\xff\xfb\x01";
const std::string kWontEcho = "\xff\xfc\x01";

TEST_F(ConnectionTest, TheServerOffersFirstOnlyWhenToldTo) {
  connection_->WriteLn(u"Welcome");
  send("ls\r\n");
  EXPECT_EQ(connection_->InputLn(), u"ls");
  connection_->WriteLn(u"out");
  EXPECT_EQ(received(), "Welcome\r\nout\r\n");  // a raw client: no IAC, no byte added

  open(Negotiation::First);
  connection_->WriteLn(u"Welcome");
  connection_->WriteLn(u"more");
  EXPECT_EQ(received(), kOffers + "Welcome\r\nmore\r\n");
}

// A negotiating client that echoes itself may have left its cursor mid-row: the first output
// after its line starts at column 0, whatever the client.
TEST_F(ConnectionTest, OutputAfterALineTheClientEchoedStartsAtColumnZero) {
  send("\xff\xfe\x01ls\n");  // DONT ECHO: the client echoes
  EXPECT_EQ(connection_->InputLn(), u"ls");
  connection_->Write(u"-Showing");
  connection_->Write(u" more");
  send("\n");
  EXPECT_EQ(connection_->InputLn(), u"");
  connection_->Write(u"\r\nprompt");  // at column 0 already
  EXPECT_EQ(received(), kOffers + "\r-Showing more\r\nprompt");
}

TEST_F(ConnectionTest, ASecretIsHiddenByTheClientInLineModeAndNotEchoedInCharacterMode) {
  // Line mode: the client is asked to stop its echo, and to resume it afterwards.
  send("\xff\xfe\x01name\r\n");
  EXPECT_EQ(connection_->InputLn(), u"name");
  connection_->SetClientEcho(false);
  send("\xff\xfd\x01secret\r\n");
  EXPECT_EQ(connection_->InputLn(), u"secret");
  connection_->SetClientEcho(true);
  EXPECT_EQ(received(), kOffers + "\r" + kWillEcho + kWontEcho);

  // Character mode: the server echoes the name, and nothing of the password.
  open(Negotiation::First);
  connection_->Write(u"Login: ");
  send("\xff\xfd\x01\xff\xfd\x03name\r\n");
  EXPECT_EQ(connection_->InputLn(), u"name");
  connection_->SetClientEcho(false);
  connection_->Write(u"Password: ");
  send("secret\r\n");
  EXPECT_EQ(connection_->InputLn(), u"secret");
  connection_->SetClientEcho(true);
  connection_->WriteLn();
  EXPECT_EQ(received(), kOffers + "Login: name\r\nPassword: \r\n");

  // A client that never answers the opening offer (nc) gets no further negotiation.
  open(Negotiation::First);
  connection_->Write(u"Login: ");
  send("name\n");
  EXPECT_EQ(connection_->InputLn(), u"name");
  connection_->SetClientEcho(false);
  send("secret\n");
  EXPECT_EQ(connection_->InputLn(), u"secret");
  connection_->SetClientEcho(true);
  EXPECT_EQ(received(), kOffers + "Login: ");
}

TEST_F(ConnectionTest, DelayWaitsItsTime) {
  const auto start = std::chrono::steady_clock::now();
  connection_->delay(100);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
}  // namespace velmar::telnet
