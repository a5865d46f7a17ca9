/*
 * Parses the client's byte stream with a state machine whose state carries over between feed
 * calls. Data bytes and commands become ProtocolEvents, and replies are queued in answers. Command
 * bytes go to command(), option verbs go to negotiate() with its RFC 1143 states, and finished
 * NAWS blocks go to subnegotiation(). The client's first command also sets off offerOpening(),
 * which makes its offers only once.
 */
#include "telnet/telnet_protocol.h"

#include <algorithm>

namespace velmar::telnet {

namespace {

using Kind = ProtocolEvent::Kind;

// Appends one three-byte reply, IAC verb option, to the answers buffer.
void send(std::string& answers, unsigned char verb, unsigned char option) {
  answers.push_back(static_cast<char>(code::kIAC));
  answers.push_back(static_cast<char>(verb));
  answers.push_back(static_cast<char>(option));
}

}  // namespace

void TelnetProtocol::feed(std::string_view bytes, std::vector<ProtocolEvent>& events,
                          std::string& answers) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Data:
        if (byte == code::kIAC) {
          state_ = State::Iac;
        } else {
          events.push_back({Kind::Data, byte});
        }
        break;
      case State::Iac:
        // IAC IAC is an escaped 255 data byte, not a command, so it does not mark the client as
        // negotiating.
        if (byte == code::kIAC) {
          events.push_back({Kind::Data, byte});
          state_ = State::Data;
          break;
        }
        // Any other byte after IAC shows that the client speaks Telnet. The server's offers are
        // queued ahead of any reply to this command, and only the first time.
        negotiating_ = true;
        offerOpening(answers);
        command(byte, events, answers);
        break;
      case State::Option:
        negotiate(verb_, byte, answers);
        state_ = State::Data;
        break;
      case State::SbOption:
        sbOption_ = byte;
        sb_.clear();
        sbOverflow_ = false;
        state_ = State::Sb;
        break;
      case State::Sb:
        if (byte == code::kIAC) {
          state_ = State::SbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(static_cast<char>(byte));
        } else {
          sbOverflow_ = true;
        }
        break;
      case State::SbIac:
        if (byte == code::kIAC) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(static_cast<char>(byte));
          } else {
            sbOverflow_ = true;
          }
          state_ = State::Sb;
        } else if (byte == code::kSE) {
          if (!sbOverflow_) subnegotiation();
          sb_.clear();
          state_ = State::Data;
        } else {
          // A command inside a subnegotiation: the client broke it off. Drop what was read
          // and take the byte as the command it is.
          sb_.clear();
          command(byte, events, answers);
        }
        break;
    }
  }
}

void TelnetProtocol::offerOpening(std::string& answers) {
  if (offered_) return;
  offered_ = true;
  // Each only from the state No: an option the client asked for first is agreed already.
  const auto ask = [&answers](Q& state, unsigned char verb, unsigned char option) {
    if (state != Q::No) return;
    state = Q::WantYes;
    send(answers, verb, option);
  };
  ask(usEcho_, code::kWILL, code::kEcho);
  ask(usSga_, code::kWILL, code::kSuppressGoAhead);
  ask(himNaws_, code::kDO, code::kNaws);
  ask(usBinary_, code::kWILL, code::kBinary);
  ask(himBinary_, code::kDO, code::kBinary);
}

void TelnetProtocol::command(unsigned char byte, std::vector<ProtocolEvent>& events,
                             std::string& answers) {
  // The state falls back to Data, so single-byte commands end here; only the four verbs and SB go
  // on to read further bytes.
  state_ = State::Data;
  switch (byte) {
    case code::kWILL:
    case code::kWONT:
    case code::kDO:
    case code::kDONT:
      verb_ = byte;
      state_ = State::Option;
      break;
    case code::kSB:
      state_ = State::SbOption;
      break;
    case code::kIP:
    case code::kBRK:
      events.push_back({Kind::Interrupt});
      break;
    case code::kEC:
      events.push_back({Kind::EraseChar});
      break;
    case code::kEL:
      events.push_back({Kind::EraseLine});
      break;
    case code::kAO:
      events.push_back({Kind::AbortOutput});
      break;
    case code::kAYT:
      answers += "[Yes]\r\n";
      break;
    default:
      break;  // NOP, DM, GA, a stray SE and unknown commands
  }
}

void TelnetProtocol::negotiate(unsigned char verb, unsigned char option, std::string& answers) {
  // The state of the option on the side the verb is about, or null when unsupported.
  Q* us = option == code::kBinary            ? &usBinary_
          : option == code::kEcho            ? &usEcho_
          : option == code::kSuppressGoAhead ? &usSga_
                                             : nullptr;
  Q* him = option == code::kBinary ? &himBinary_ : option == code::kNaws ? &himNaws_ : nullptr;
  // A request is answered only when it moves an option away from No. A reply to the server's own
  // WantYes or WantNo is taken silently: WantYes becomes Yes, and WantNo becomes No. Because of
  // this, no loop of confirmations can arise.
  switch (verb) {
    case code::kDO:
      if (us == nullptr) {
        // TIMING-MARK is a one-shot: answered every time, it never becomes "enabled".
        send(answers, option == code::kTimingMark ? code::kWILL : code::kWONT, option);
      } else if (*us == Q::No) {
        *us = Q::Yes;
        // For example, DO SUPPRESS-GO-AHEAD with usSga_ at No sets Yes and answers IAC WILL
        // SUPPRESS-GO-AHEAD.
        send(answers, code::kWILL, option);
      } else if (*us != Q::Yes) {
        *us = *us == Q::WantYes ? Q::Yes : Q::No;
      }
      break;
    case code::kDONT:
      if (us == nullptr || *us == Q::No) break;
      // Only an enabled option is confirmed with WONT. A refusal of a pending WantYes, or a reply
      // to WantNo, ends in No with no answer.
      if (*us == Q::Yes) send(answers, code::kWONT, option);
      *us = Q::No;
      break;
    case code::kWILL:
      if (him == nullptr) {
        send(answers, code::kDONT, option);
      } else if (*him == Q::No) {
        *him = Q::Yes;
        send(answers, code::kDO, option);
      } else if (*him != Q::Yes) {
        *him = *him == Q::WantYes ? Q::Yes : Q::No;
      }
      break;
    case code::kWONT:
      if (him == nullptr || *him == Q::No) break;
      if (*him == Q::Yes) send(answers, code::kDONT, option);
      *him = Q::No;
      break;
    default:
      break;
  }
}

void TelnetProtocol::offerEcho(bool on, std::string& answers) {
  // From WantNo the new WILL goes out at once, because no queue states are kept.
  if (on && (usEcho_ == Q::No || usEcho_ == Q::WantNo)) {
    usEcho_ = Q::WantYes;
    send(answers, code::kWILL, code::kEcho);
  } else if (!on && (usEcho_ == Q::Yes || usEcho_ == Q::WantYes)) {
    // Withdrawing an offer still unanswered also moves to WantNo, so the client's later DO is read
    // as its reply and sets No.
    usEcho_ = Q::WantNo;
    send(answers, code::kWONT, code::kEcho);
  }
}

void TelnetProtocol::subnegotiation() {
  // NAWS (RFC 1073): width and height, 16 bits each, high byte first. Zero means unknown.
  if (sbOption_ != code::kNaws || sb_.size() != 4) return;
  const auto b0 = static_cast<unsigned char>(sb_[0]);
  const auto b1 = static_cast<unsigned char>(sb_[1]);
  // For example, bytes 0 80 0 24 give width 80 and height 24. A width of 0 leaves the earlier size
  // in place.
  const std::int32_t width = (b0 << 8) | b1;
  if (width == 0) return;
  windowWidth_ = std::clamp(width, kMinWidth, kMaxWidth);
  const auto b2 = static_cast<unsigned char>(sb_[2]);
  const auto b3 = static_cast<unsigned char>(sb_[3]);
  // The height is only capped, using kMaxWidth, and not raised from below, so 0 is kept as an
  // unknown height.
  windowHeight_ = std::min((b2 << 8) | b3, kMaxWidth);
}

}  // namespace velmar::telnet
