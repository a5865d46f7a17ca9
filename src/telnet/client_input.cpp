#include "telnet/client_input.h"

#include <algorithm>
#include <utility>

#include "text/encoding.h"

namespace velmar::telnet {

using session::InputLine;

namespace {

constexpr unsigned char kCtrlC = 0x03;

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
    const int reported = protocol_.windowWidth();
    if (reported > 0 && reported != width_) resize(reported, answers);
  }
}

void ClientInput::handle(const ProtocolEvent& event, std::string& answers) {
  // In character mode the Telnet commands for keys are the editor's keys.
  const bool keys = editing();
  // The LF or NUL that follows a CR the editor ended a line with is part of that line end,
  // wherever the next byte goes (type-ahead, or a secret read without the editor).
  const bool restOfLineEnd = afterCr_ && event.kind == ProtocolEvent::Kind::Data &&
                             (event.byte == '\n' || event.byte == 0);
  if (event.kind == ProtocolEvent::Kind::Data) afterCr_ = false;
  if (restOfLineEnd) return;
  switch (event.kind) {
    case ProtocolEvent::Kind::Data:
      if (keys) {
        key(event.byte, answers);
        break;
      }
      decoded_.clear();
      decoder_.feed(event.byte, decoded_);
      for (const char16_t c : decoded_) character(c, answers);
      break;
    case ProtocolEvent::Kind::Interrupt:
      if (keys) {
        key(kCtrlC, answers);
      } else {
        interrupt(answers);
      }
      break;
    case ProtocolEvent::Kind::EraseChar:
      if (keys) {
        key(0x7F, answers);
      } else {
        assembler_.eraseChar();
      }
      break;
    case ProtocolEvent::Kind::EraseLine:
      if (keys) {
        key(0x15, answers);  // Ctrl+U
      } else {
        dropLine();
      }
      break;
    case ProtocolEvent::Kind::AbortOutput:
      // Output is written straight to the socket as it is made; nothing waits here that
      // could be dropped.
      break;
  }
}

bool ClientInput::editing() const {
  return editingFactory_ && protocol_.serverEchoes() && !secret_;
}

LineEditing& ClientInput::editor() {
  if (!editor_) {
    editor_ = editingFactory_(width_);
    if (completer_) editor_->setCompleter(completer_);
  }
  return *editor_;
}

void ClientInput::setCompleter(LineEditing::Completer completer) {
  completer_ = std::move(completer);
  if (editor_) editor_->setCompleter(completer_);
}

void ClientInput::key(unsigned char byte, std::string& screen) {
  if (reading_ && queue_.empty() && typeAhead_.empty()) {
    edit(byte, screen);
    return;
  }
  if (byte == kCtrlC) {
    // Typed after a line: it interrupts that line's command, and what waits goes with it.
    typeAhead_.clear();
    if (commandRunning_) {
      interrupted_ = true;
    } else {
      pendingInterrupt_ = true;
    }
    return;
  }
  if (typeAhead_.size() < kMaxTypeAhead) typeAhead_.push_back(static_cast<char>(byte));
}

void ClientInput::edit(unsigned char byte, std::string& screen) {
  if (!editorBegun_) {
    editor().begin(prompt_);
    editorBegun_ = true;
  }
  switch (editor().feed(byte, screen)) {
    case LineEditing::Event::None:
      return;
    case LineEditing::Event::Line:
      queue_.push_back({InputLine::Status::Line, editor().take()});
      afterCr_ = byte == '\r';
      break;
    case LineEditing::Event::Interrupt:
      queue_.push_back({InputLine::Status::Interrupted, {}});
      break;
    case LineEditing::Event::EndOfInput:
      // Ctrl+D on an empty line: the client is done, as over SSH.
      queue_.push_back({InputLine::Status::Line, u"exit"});
      break;
  }
  editorBegun_ = false;
}

void ClientInput::startRead(std::u16string_view prompt, int width, std::string& screen) {
  prompt_.assign(prompt);
  reading_ = true;
  editorBegun_ = false;
  if (width != width_) {
    width_ = width;
    std::string ignored;
    if (editor_) editor_->resize(width, ignored);
  }
  std::string waiting;
  waiting.swap(typeAhead_);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!queue_.empty()) {
      // What comes after the line waits for the next read.
      typeAhead_.assign(waiting, i);
      return;
    }
    const auto byte = static_cast<unsigned char>(waiting[i]);
    if (editing()) {
      edit(byte, screen);
    } else {
      handle({ProtocolEvent::Kind::Data, byte}, screen);
    }
  }
}

void ClientInput::resize(int width, std::string& screen) {
  width_ = width;
  if (!editor_) return;
  std::string ignored;
  editor_->resize(width, reading_ && editorBegun_ ? screen : ignored);
}

void ClientInput::interrupt(std::string& echo) {
  dropLine();
  if (commandRunning_) {
    interrupted_ = true;
    return;
  }
  if (protocol_.serverEchoes() && !secret_) echo += "^C\r\n";
  queue_.push_back({InputLine::Status::Interrupted, {}});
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
      {tooLong ? InputLine::Status::TooLong : InputLine::Status::Line, assembler_.take()});
}

std::optional<InputLine> ClientInput::next() {
  if (queue_.empty()) return std::nullopt;
  InputLine line = std::move(queue_.front());
  queue_.pop_front();
  commandRunning_ = true;
  reading_ = false;
  interrupted_ = std::exchange(pendingInterrupt_, false);
  return line;
}

}  // namespace velmar::telnet
