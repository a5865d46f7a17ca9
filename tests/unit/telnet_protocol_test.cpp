#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet/client_input.h"
#include "telnet/telnet_protocol.h"

namespace velmar::telnet {
namespace {

using Status = session::InputLine::Status;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (const int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// What the client's bytes come to: the lines (interrupts as "^C", too-long lines as
// "<too long>") and the bytes answered.
struct Outcome {
  std::vector<std::u16string> lines;
  std::string answers;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "lines {";
  for (const auto& l : o.lines) *os << ::testing::PrintToString(l) << " ";
  *os << "} answers " << ::testing::PrintToString(o.answers);
}

Outcome run(ClientInput& input, const std::string& sent, bool byteByByte) {
  Outcome out;
  const std::size_t step = byteByByte ? 1 : sent.size();
  for (std::size_t at = 0; at < sent.size(); at += step) {
    input.feed(std::string_view(sent).substr(at, step), out.answers);
    while (auto line = input.next()) {
      out.lines.push_back(line->status == Status::Interrupted ? u"^C"
                          : line->status == Status::TooLong   ? u"<too long>"
                                                              : line->text);
      input.commandDone();
    }
  }
  return out;
}

Outcome run(const std::string& sent, bool byteByByte = false) {
  ClientInput input;
  return run(input, sent, byteByByte);
}

// The server's opening: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO NAWS, WILL BINARY, DO BINARY.
const std::string kOffer =
    bytes({255, 251, 1, 255, 251, 3, 255, 253, 31, 255, 251, 0, 255, 253, 0});

// What real clients send, and what must come of it.
TEST(TelnetProtocolTest, ClientsGetTheirLinesAndTheRightAnswers) {
  const struct {
    const char* client;
    std::string sent;
    std::vector<std::u16string> lines;
    std::string answers;
  } cases[] = {
      {"inetutils telnet, first command",
       bytes({255, 253, 38, 255, 251, 38, 255, 253, 3,  255, 251, 24, 255, 251, 31,
              255, 251, 32, 255, 251, 33, 255, 251, 34, 255, 251, 39, 255, 253, 5}) +
           "ls\r\n",
       {u"ls"},
       // SGA and NAWS agree to the offers: not answered.
       kOffer + bytes({255, 252, 38, 255, 254, 38, 255, 254, 24, 255, 254, 32,
                       255, 254, 33, 255, 254, 34, 255, 254, 39, 255, 252, 5})},
      {"inetutils telnet, Ctrl+C while typing, then a command",
       "ab" + bytes({255, 244, 255, 253, 6}) + "ls\r\n",
       {u"^C", u"ls"},
       kOffer + bytes({255, 251, 6})},
      {"inetutils telnet outside binary mode, 0x9C taken for its quit key",
       "cd K\xc3" + bytes({255, 243, 255, 253, 6}) + "\r\n",
       {u"^C", u""},
       kOffer + bytes({255, 251, 6})},
      {"inetutils telnet in binary mode, \xc3\x9c typed",
       "cd K\xc3\x9c"
       "che\r\n",
       {u"cd KÜche"},
       ""},
      {"line mode, Left and Up arrows",
       "ls\x1b[D\r\n\x1b[A\r\ncd K\xc3\xbc"
       "che\x1b[D\r\n",
       {u"ls", u"", u"cd Küche"},
       ""},
      {"inetutils mode character, Enter as CR NUL: the server echoes",
       bytes({255, 253, 3, 255, 253, 1}) + std::string("ls\r\0ls\r\0", 8),
       {u"ls", u"ls"},
       kOffer + "ls\r\nls\r\n"},
      {"PuTTY's opening offer",
       bytes({255, 251, 31,  255, 251, 32,  255, 251, 24,  255, 251,
              39,  255, 253, 1,   255, 251, 3,   255, 253, 3}) +
           "ls\r\n",
       {u"ls"},
       kOffer + bytes({255, 254, 32, 255, 254, 24, 255, 254, 39, 255, 254, 3}) + "ls\r\n"},
      {"nc, socat, scripts", "ls\nhelp\r\n", {u"ls", u"help"}, ""},
  };
  for (const auto& c : cases) {
    const Outcome expected{c.lines, c.answers};
    EXPECT_EQ(run(c.sent), expected) << c.client;
    EXPECT_EQ(run(c.sent, true), expected) << c.client << ", byte by byte";
  }
}

TEST(TelnetProtocolTest, NegotiatesByRfc1143WithoutLoops) {
  ClientInput input;
  // Agreement to the offers is not answered; a refusal of one is acknowledged once.
  EXPECT_EQ(run(input, bytes({255, 253, 0, 255, 251, 0}), false).answers, kOffer);
  EXPECT_EQ(run(input, bytes({255, 253, 0, 255, 251, 0}), false).answers, "");
  EXPECT_EQ(run(input, bytes({255, 252, 0, 255, 252, 0}), false).answers, bytes({255, 254, 0}));
  // Unsupported options: each request refused once, refusals never answered.
  const std::string doStatus = bytes({255, 253, 5});
  EXPECT_EQ(run(input, doStatus + doStatus, false).answers, bytes({255, 252, 5, 255, 252, 5}));
  // Refusals of the pending offers end them without an answer; a refusal of an agreed
  // option is acknowledged once.
  EXPECT_EQ(
      run(input,
          bytes({255, 254, 1, 255, 254, 3, 255, 252, 31, 255, 252, 24, 255, 254, 0, 255, 254, 0}),
          false)
          .answers,
      bytes({255, 252, 0}));
  // The client asks again for what it refused: agreed once, a repeat not answered.
  EXPECT_EQ(
      run(input, bytes({255, 253, 3, 255, 253, 3, 255, 251, 31, 255, 251, 31}), false).answers,
      bytes({255, 251, 3, 255, 253, 31}));
  // TIMING-MARK is answered every time it is asked for; offered by the client, refused.
  EXPECT_EQ(run(input, bytes({255, 253, 6, 255, 253, 6, 255, 251, 6}), false).answers,
            bytes({255, 251, 6, 255, 251, 6, 255, 254, 6}));
}

TEST(TelnetProtocolTest, TheOpeningOffersGoOutOnceWhoeverStarts) {
  // The server first: its offers, then the client's agreement is not answered.
  ClientInput first;
  std::string answers;
  first.offerOpening(answers);
  first.offerOpening(answers);
  EXPECT_EQ(answers, kOffer);
  EXPECT_FALSE(first.protocol().negotiating());
  EXPECT_EQ(
      run(first, bytes({255, 253, 1, 255, 253, 3, 255, 251, 31, 255, 253, 0, 255, 251, 0}), false)
          .answers,
      "");
  EXPECT_TRUE(first.protocol().serverEchoes());
  EXPECT_TRUE(first.protocol().goAheadSuppressed());
  // The client first, asking for what the server offers anyway: agreed in the offer itself,
  // never asked twice.
  ClientInput second;
  EXPECT_EQ(run(second, bytes({255, 253, 1, 255, 251, 31}), false).answers, kOffer);
  answers.clear();
  second.offerOpening(answers);
  EXPECT_EQ(answers, "");
  EXPECT_TRUE(second.protocol().serverEchoes());
}

TEST(TelnetProtocolTest, EchoForASecretIsOfferedAndWithdrawnOnce) {
  ClientInput input;
  run(input, bytes({255, 254, 1}), false);  // line mode: the client refuses the server's echo
  std::string answers;
  input.offerEcho(true, answers);
  input.offerEcho(true, answers);  // a standing offer is not repeated
  EXPECT_EQ(answers, bytes({255, 251, 1}));
  // The client's agreement is not answered; the withdrawal is sent once.
  EXPECT_EQ(run(input, bytes({255, 253, 1}), false).answers, "");
  answers.clear();
  input.offerEcho(false, answers);
  input.offerEcho(false, answers);
  EXPECT_EQ(answers, bytes({255, 252, 1}));
  EXPECT_EQ(run(input, bytes({255, 254, 1}), false).answers, "");
  EXPECT_FALSE(input.protocol().serverEchoes());
}

// What the server echoes once the client has agreed to it: typed characters, erasures,
// line ends; nothing of a secret.
TEST(TelnetProtocolTest, TheServerEchoesWhatIsTypedOnceAgreed) {
  const std::string agree = bytes({255, 253, 1, 255, 253, 3});
  const struct {
    const char* name;
    std::string typed;
    std::vector<std::u16string> lines;
    std::string echo;
  } cases[] = {
      {"characters and the line end", "cd K\xc3\xbc\r\0", {u"cd K\u00fc"}, "cd K\xc3\xbc\r\n"},
      {"backspace and DEL erase, not past the start",
       "\x7f"
       "ab\x7f\bc\r",
       {u"c"},
       "ab\b \b\b \bc\r\n"},
      {"a tab as the spaces it becomes", "a\tb\n", {u"a       b"}, "a       b\r\n"},
      {"cursor keys and control characters not shown", "l\x1b[Ds\x01\r\n", {u"ls\x01"}, "ls\r\n"},
      {"Ctrl+C drops the line", "rm\x03ls\r\n", {u"^C", u"ls"}, "rm^C\r\nls\r\n"},
  };
  for (const auto& c : cases) {
    ClientInput input;
    run(input, agree, false);
    const Outcome expected{c.lines, c.echo};
    EXPECT_EQ(run(input, c.typed, true), expected) << c.name;
  }
  ClientInput input;
  run(input, agree, false);
  input.setSecret(true);
  EXPECT_EQ(run(input, "pass\x7fw\r\n", false), (Outcome{{u"pasw"}, ""}));
}

TEST(TelnetProtocolTest, CtrlCIsAnInterruptInLineModeToo) {
  // Without any negotiation (nc, socat, plink -raw): the line is dropped, nothing echoed.
  EXPECT_EQ(run("find x\x03ls\n"), (Outcome{{u"^C", u"ls"}, ""}));
  // In the middle of a character being decoded: the character goes with the line.
  EXPECT_EQ(run("ab\xc3\x03\n", true), (Outcome{{u"^C", u""}, ""}));
  // During a command it stops the command; lines typed ahead stay.
  ClientInput input;
  std::string answers;
  input.feed("find x\n", answers);
  ASSERT_TRUE(input.next().has_value());
  input.feed("ls\nhal\x03", answers);
  EXPECT_TRUE(input.interrupted());
  input.commandDone();
  EXPECT_EQ(input.next()->text, u"ls");
  EXPECT_FALSE(input.next().has_value());
}

TEST(TelnetProtocolTest, CommandsActOnTheLineBeingTyped) {
  const struct {
    const char* name;
    std::string sent;
    std::vector<std::u16string> lines;
    std::string answers;
  } cases[] = {
      {"AYT", "l" + bytes({255, 246}) + "s\r\n", {u"ls"}, kOffer + "[Yes]\r\n"},
      {"EC erases one character", "lsx" + bytes({255, 247}) + "\r\n", {u"ls"}, kOffer},
      {"EL erases the line", "rm" + bytes({255, 248}) + "ls\r\n", {u"ls"}, kOffer},
      {"BRK drops the line", "rm" + bytes({255, 243}) + "ls\n", {u"^C", u"ls"}, kOffer},
      {"NOP, DM, GA, AO ignored",
       "l" + bytes({255, 241, 255, 242, 255, 249, 255, 245}) + "s\n",
       {u"ls"},
       kOffer},
      {"IAC IAC is the data byte 255", "a" + bytes({255, 255}) + "\n", {u"a\uFFFD"}, ""},
      {"subnegotiation consumed",
       "l" + bytes({255, 250, 24, 0, 'x', 't', 255, 240}) + "s\n",
       {u"ls"},
       kOffer},
      {"subnegotiation over 512 bytes dropped whole",
       "l" + bytes({255, 250, 24}) + std::string(600, 'x') + bytes({255, 255, 255, 240}) + "s\n",
       {u"ls"},
       kOffer},
      {"command breaks a subnegotiation off",
       "l" + bytes({255, 250, 24, 'x', 255, 246}) + "s\n",
       {u"ls"},
       kOffer + "[Yes]\r\n"},
  };
  for (const auto& c : cases) {
    const Outcome expected{c.lines, c.answers};
    EXPECT_EQ(run(c.sent), expected) << c.name;
    EXPECT_EQ(run(c.sent, true), expected) << c.name << ", byte by byte";
  }
}

TEST(TelnetProtocolTest, WindowSizeFromNawsKeptWithinBounds) {
  const struct {
    std::string report;
    std::int32_t width;
    std::int32_t height;
  } cases[] = {
      {bytes({0, 132, 0, 40}), 132, 40},
      {bytes({0, 10, 0, 40}), 20, 40},
      {bytes({19, 136, 19, 136}), 1000, 1000},  // 5000 each
      {bytes({0, 255, 255, 0, 40}), 255, 40},   // IAC doubled inside
      {bytes({0, 80, 0, 0}), 80, 0},            // 0 means unknown
      {bytes({0, 0, 0, 40}), 0, 0},
      {bytes({0, 132, 0}), 0, 0},  // malformed
  };
  for (const auto& c : cases) {
    ClientInput input;
    std::string answers;
    input.feed(bytes({255, 251, 31, 255, 250, 31}) + c.report + bytes({255, 240}), answers);
    EXPECT_EQ(input.windowWidth(), c.width) << testing::PrintToString(c.report);
    EXPECT_EQ(input.windowHeight(), c.height) << testing::PrintToString(c.report);
    EXPECT_EQ(answers, kOffer);  // WILL NAWS agrees to DO NAWS: not answered
  }
}

TEST(ClientInputTest, AnInterruptDuringACommandStopsItAndKeepsTypedAheadLines) {
  ClientInput input;
  std::string answers;
  input.feed("find x\r\n", answers);
  ASSERT_EQ(input.next()->text, u"find x");  // the command starts
  input.feed("ls\r\nhal", answers);
  EXPECT_FALSE(input.interrupted());
  input.feed(bytes({255, 244}) + "help\r\n", answers);
  EXPECT_TRUE(input.interrupted());
  input.commandDone();
  // The line typed ahead stays; the half-typed one went with the interrupt.
  EXPECT_EQ(input.next()->text, u"ls");
  EXPECT_FALSE(input.interrupted());  // a new command starts clean
  EXPECT_EQ(input.next()->text, u"help");
  EXPECT_FALSE(input.next().has_value());
}

TEST(ClientInputTest, AnOverLongLineIsMarkedAsSuch) {
  const std::string exact(term::kMaxLineLength, 'a');
  EXPECT_EQ(run(exact + "\r\n").lines,
            std::vector<std::u16string>{std::u16string(exact.begin(), exact.end())});
  EXPECT_EQ(run(exact + "b\r\nls\r\n").lines, (std::vector<std::u16string>{u"<too long>", u"ls"}));
}

}  // namespace
}  // namespace velmar::telnet

namespace velmar::telnet {
namespace {

// A line editor that records the keys it gets and shows each as "<byte>": CR or LF ends the
// line, 0x03 drops it, 0x04 on an empty line ends the input.
class RecordingEditor final : public LineEditing {
 public:
  explicit RecordingEditor(std::vector<std::string>* log) : log_(log) {}
  void begin(std::u16string_view prompt) override {
    line_.clear();
    log_->push_back("begin " + std::string(prompt.begin(), prompt.end()));
  }
  Event feed(unsigned char byte, std::string& screen) override {
    screen += "<" + std::to_string(byte) + ">";
    if (byte == '\r' || byte == '\n') return Event::Line;
    if (byte == 0x03) return Event::Interrupt;
    if (byte == 0x04 && line_.empty()) return Event::EndOfInput;
    line_.push_back(static_cast<char16_t>(byte));
    return Event::None;
  }
  void resize(int width, std::string& screen) override {
    log_->push_back("resize " + std::to_string(width));
    screen += "<redraw>";
  }
  std::u16string take() override { return std::move(line_); }
  void setCompleter(Completer) override {}

 private:
  std::vector<std::string>* log_;
  std::u16string line_;
};

class CharacterModeTest : public ::testing::Test {
 protected:
  CharacterModeTest() {
    input_.setLineEditing([this](int width) {
      log_.push_back("made " + std::to_string(width));
      return std::make_unique<RecordingEditor>(&log_);
    });
    std::string offers;
    input_.offerOpening(offers);
  }
  // Feeds `bytes`; gives what went back to the client (answers and screen).
  std::string feed(const std::string& bytes) {
    std::string back;
    input_.feed(bytes, back);
    return back;
  }
  std::string read(std::u16string_view prompt = u"P>") {
    std::string screen;
    input_.commandDone();
    input_.startRead(prompt, 40, screen);
    return screen;
  }

  ClientInput input_;
  std::vector<std::string> log_;
};

const std::string kAgree = bytes({255, 253, 1, 255, 253, 3});

TEST_F(CharacterModeTest, KeysGoToTheEditorOnceTheClientAgreesToTheEcho) {
  read();
  EXPECT_EQ(feed("a\r\n"), "");  // not agreed yet: line mode, the client echoes
  EXPECT_EQ(input_.next()->text, u"a");
  EXPECT_EQ(read(), "");
  // The LF after the CR is the line end's own.
  EXPECT_EQ(feed(kAgree + "b\r\n"), "<98><13>");
  EXPECT_EQ(log_, (std::vector<std::string>{"made 40", "begin P>"}));
  EXPECT_EQ(input_.next()->text, u"b");
  EXPECT_EQ(read(), "");
  EXPECT_EQ(feed("\x04"), "<4>");  // Ctrl+D on an empty line: exit, as over SSH
  EXPECT_EQ(input_.next()->text, u"exit");
}

TEST_F(CharacterModeTest, KeysTypedDuringACommandWaitAndCtrlCInterruptsIt) {
  feed(kAgree);
  read();
  feed("ls\r");
  ASSERT_EQ(input_.next()->text, u"ls");         // the command runs
  EXPECT_EQ(feed("\ncd x"), "");                 // typed ahead: not shown yet
  EXPECT_EQ(read(u"Q>"), "<99><100><32><120>");  // shown behind the next prompt
  feed("\r");
  ASSERT_EQ(input_.next()->text, u"cd x");
  feed("hel");
  feed(bytes({255, 244}));  // IAC IP: the command is interrupted, what waits is dropped
  EXPECT_TRUE(input_.interrupted());
  EXPECT_EQ(read(), "");
  // IAC EC and IAC EL are the editor's erase keys; a NAWS report redraws the line.
  EXPECT_EQ(feed("x" + bytes({255, 247, 255, 248})), "<120><127><21>");
  EXPECT_EQ(feed(bytes({255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240})), "<redraw>");
  EXPECT_EQ(log_.back(), "resize 100");
}

TEST_F(CharacterModeTest, ASecretIsReadWithoutTheEditorAndWithoutEcho) {
  feed(kAgree);
  read();
  feed("name\r");
  input_.setSecret(true);
  EXPECT_EQ(input_.next()->text, u"name");
  read();
  // The LF of the name's CR LF arrives late: still the name's line end, not an empty secret.
  EXPECT_EQ(feed("\npw\x7fw\r\n"), "");
  EXPECT_EQ(input_.next()->text, u"pw");
  input_.setSecret(false);
  EXPECT_FALSE(input_.next().has_value());
}

}  // namespace
}  // namespace velmar::telnet
