#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/window_size.h"

namespace velmar::telnet {

// Telnet command and option codes (RFC 854, 855, 856, 860, 1073).
namespace code {
inline constexpr unsigned char kSE = 240, kNOP = 241, kDM = 242, kBRK = 243, kIP = 244, kAO = 245,
                               kAYT = 246, kEC = 247, kEL = 248, kGA = 249, kSB = 250, kWILL = 251,
                               kWONT = 252, kDO = 253, kDONT = 254, kIAC = 255;
inline constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTimingMark = 6,
                               kNaws = 31;
}  // namespace code

// What the client's byte stream means once the Telnet commands are taken out of it, in the
// order the bytes arrived.
struct ProtocolEvent {
  enum class Kind : std::uint8_t {
    Data,         // one data byte (IAC IAC gives 255)
    Interrupt,    // IAC IP or IAC BRK
    EraseChar,    // IAC EC
    EraseLine,    // IAC EL
    AbortOutput,  // IAC AO
  };
  Kind kind;
  unsigned char byte = 0;
};

// The server side of the Telnet protocol for one connection: takes the client's bytes apart
// into data and commands, and works out the answers.
//
// - Option negotiation follows RFC 1143 (no answer to a refusal, no loops). Supported: BINARY
//   in both directions, the server's ECHO and SUPPRESS-GO-AHEAD, the client's NAWS; every
//   other option is refused, each request once. DO TIMING-MARK is answered with WILL
//   TIMING-MARK every time (RFC 860).
// - The server's offers (offerOpening()) are the usual opening of a Telnet server: WILL ECHO and
//   WILL SUPPRESS-GO-AHEAD (the server echoes and edits: character mode), DO NAWS, and BINARY
//   both ways, which keeps clients from taking bytes such as 0x9C for their own keys. Unless
//   the owner makes them at once, they go out with the client's first Telnet command, so that
//   a plain socket client never sees an IAC byte.
// - IAC AYT is answered with "[Yes]" CR LF; NOP, DM, GA and unknown commands are ignored.
// - A subnegotiation is read up to IAC SE; one of more than kMaxSubnegotiation bytes is
//   dropped whole, and nothing of it reaches the data.
class TelnetProtocol {
 public:
  static constexpr std::size_t kMaxSubnegotiation = 512;
  static constexpr std::int32_t kMinWidth = term::kMinWindowWidth;
  static constexpr std::int32_t kMaxWidth = term::kMaxWindowWidth;

  // Parses `bytes`; appends their meaning to `events` and the bytes to send back to
  // `answers`. Input may be split anywhere; state carries over between calls.
  void feed(std::string_view bytes, std::vector<ProtocolEvent>& events, std::string& answers);

  // The window width the client last reported (NAWS), kept within kMinWidth..kMaxWidth;
  // 0 while it has reported none.
  std::int32_t windowWidth() const { return windowWidth_; }
  // The window height the client last reported with its width, at most kMaxWidth rows; 0
  // while it has reported none.
  std::int32_t windowHeight() const { return windowHeight_; }
  // Whether the client has sent any Telnet command.
  bool negotiating() const { return negotiating_; }
  // Makes the server's opening offers (see above) unless they have been made.
  void offerOpening(std::string& answers);
  // Whether the offers have gone out.
  bool offered() const { return offered_; }
  // Whether the client has agreed that the server echoes what it types (the client's own
  // echo is off), and whether it has agreed to go without GO-AHEAD as well.
  bool serverEchoes() const { return usEcho_ == Q::Yes; }
  bool goAheadSuppressed() const { return usSga_ == Q::Yes; }
  // Whether ECHO is asked for and not yet answered.
  bool echoPending() const { return usEcho_ == Q::WantYes; }
  // Offers (true) or withdraws (false) the server's ECHO, the way a server asks a client to
  // stop its local echo while a password is typed in line mode.
  void offerEcho(bool on, std::string& answers);

 private:
  enum class State : std::uint8_t { Data, Iac, Option, SbOption, Sb, SbIac };
  // RFC 1143 option states; the queue states are not kept: the server changes its mind
  // only about ECHO, and then sends the new request at once.
  enum class Q : std::uint8_t { No, Yes, WantNo, WantYes };

  void command(unsigned char byte, std::vector<ProtocolEvent>& events, std::string& answers);
  void negotiate(unsigned char verb, unsigned char option, std::string& answers);
  void subnegotiation();

  State state_ = State::Data;
  unsigned char verb_ = 0;
  unsigned char sbOption_ = 0;
  bool sbOverflow_ = false;
  std::string sb_;
  bool negotiating_ = false;
  bool offered_ = false;
  Q usBinary_ = Q::No;
  Q usEcho_ = Q::No;
  Q usSga_ = Q::No;
  Q himBinary_ = Q::No;
  Q himNaws_ = Q::No;
  std::int32_t windowWidth_ = 0;
  std::int32_t windowHeight_ = 0;
};

}  // namespace velmar::telnet
