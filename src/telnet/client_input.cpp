#include "telnet/client_input.h"

#include <algorithm>

#include "text/encoding.h"

namespace velmar::telnet {

namespace {

constexpr char16_t kCtrlC = 0x03;

bool isShown(char16_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
}

}  // namespace

void ClientInput::feed(std::string_view bytes, std::string& answers) {
  // Byte by byte, so that each typed character meets the options as they stand when it
  // arrives (a DONT ECHO ends the echo right there), and the echo and the answers go out in
  // the order of the client's bytes, however the input is split.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    events_.clear();
    protocol_.feed(bytes.substr(at, 1), events_, answers);
    for (const ProtocolEvent& event : events_) handle(event, answers);
  }
}

void ClientInput::handle(const ProtocolEvent& event, std::string& answers) {
  switch (event.kind) {
    case ProtocolEvent::Kind::kData:
      decoded_.clear();
      decoder_.feed(event.byte, decoded_);
      for (const char16_t c : decoded_) character(c, answers);
      break;
    case ProtocolEvent::Kind::kInterrupt:
      interrupt(answers);
      break;
    case ProtocolEvent::Kind::kEraseChar:
      assembler_.eraseChar();
      break;
    case ProtocolEvent::Kind::kEraseLine:
      dropLine();
      break;
    case ProtocolEvent::Kind::kAbortOutput:
      // Output is written straight to the socket as it is made; nothing waits here that
      // could be dropped.
      break;
  }
}

void ClientInput::interrupt(std::string& echo) {
  dropLine();
  if (commandRunning_) {
    interrupted_ = true;
    return;
  }
  if (protocol_.serverEchoes() && !secret_) echo += "^C\r\n";
  queue_.push_back({InputLine::Status::kInterrupted, {}});
}

void ClientInput::dropLine() {
  // The bytes of a character not yet complete belong to the line too.
  decoded_.clear();
  decoder_.flush(decoded_);
  assembler_.eraseLine();
}

void ClientInput::character(char16_t c, std::string& echo) {
  if (c == kCtrlC) {
    interrupt(echo);
    return;
  }
  const bool echoing = protocol_.serverEchoes() && !secret_;
  const std::u16string& line = assembler_.line();
  const std::size_t before = line.size();
  const bool erasing = (c == u'\b' || c == 0x7F) && before > 0;
  const bool erasedShown = erasing && isShown(line.back());
  if (!assembler_.put(c)) {
    if (!echoing) return;
    if (line.size() > before) {
      std::u16string added = line.substr(before);
      std::erase_if(added, [](char16_t unit) { return !isShown(unit); });
      echo += text::Utf16ToUtf8(added);
    } else if (erasing && erasedShown && line.size() < before) {
      echo += "\b \b";
    }
    return;
  }
  if (echoing) echo += "\r\n";
  const bool tooLong = assembler_.tooLong();
  queue_.push_back(
      {tooLong ? InputLine::Status::kTooLong : InputLine::Status::kLine, assembler_.take()});
}

std::optional<InputLine> ClientInput::next() {
  if (queue_.empty()) return std::nullopt;
  InputLine line = std::move(queue_.front());
  queue_.pop_front();
  commandRunning_ = true;
  interrupted_ = false;
  return line;
}

}  // namespace velmar::telnet
