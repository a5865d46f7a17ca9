/*
 * Turns client bytes into lines for an SSH channel. feed takes the bytes, begin starts reading a
 * line, and next hands over the finished line or interrupt once, clearing reading_ so that the
 * next line needs another begin. With a pty, keys reach the line editor only while a line is being
 * read and no older keys wait; otherwise they are kept in typeAhead_ and replayed at the next
 * begin. Without a pty, bytes are decoded and whole lines queued in lines_ whether or not a line
 * is being read.
 */
#include "ssh/channel_input.h"

namespace velmar::ssh {

using session::InputLine;

ChannelInput::ChannelInput(bool pty, int width) : pty_(pty), editor_(width) {}

void ChannelInput::begin(std::u16string_view prompt, std::string& screen) {
  reading_ = true;
  // Ctrl+C typed during the previous command is reported only until here.
  interrupted_ = false;
  ready_.reset();
  if (!pty_) return;
  editor_.begin(prompt);
  std::string waiting;
  // The swap empties typeAhead_ before the replay, so the replayed keys reach the editor through
  // key rather than being queued again.
  waiting.swap(typeAhead_);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    key(static_cast<unsigned char>(waiting[i]), screen);
    if (ready_) {
      // What comes after the line waits for the next one.
      typeAhead_.assign(waiting, i + 1);
      return;
    }
  }
}

void ChannelInput::feed(std::string_view bytes, std::string& screen) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!pty_) {
      // Lines are queued as over Telnet; the queue is what waits for the next read.
      decoded_.clear();
      decoder_.feed(byte, decoded_);
      for (const char16_t unit : decoded_) {
        if (assembler_.put(unit)) lines_.push_back(assembler_.take());
      }
      continue;
    }
    // Keys go straight to the editor only when no earlier keys wait, which keeps them in typed
    // order.
    if (reading_ && !ready_ && typeAhead_.empty()) {
      key(byte, screen);
    } else if (byte == 0x03) {
      // Typed after a line: it interrupts that line's command.
      interrupted_ = true;
      typeAhead_.clear();
    } else if (typeAhead_.size() < kMaxTypeAhead) {
      typeAhead_.push_back(c);
    }
  }
}

void ChannelInput::key(unsigned char byte, std::string& screen) {
  switch (editor_.feed(byte, screen)) {
    case term::LineEditor::Event::None:
      break;
    case term::LineEditor::Event::Line:
      ready_ = InputLine{InputLine::Status::Line, editor_.take()};
      break;
    case term::LineEditor::Event::Interrupt:
      ready_ = InputLine{InputLine::Status::Interrupted, {}};
      break;
    case term::LineEditor::Event::EndOfInput:
      // The client is done, as over Telnet.
      ready_ = InputLine{InputLine::Status::Line, u"exit"};
      break;
  }
}

std::optional<InputLine> ChannelInput::next() {
  if (!reading_) return std::nullopt;
  if (!pty_) {
    if (lines_.empty()) return std::nullopt;
    ready_ = InputLine{InputLine::Status::Line, std::move(lines_.front())};
    lines_.pop_front();
  }
  if (!ready_) return std::nullopt;
  reading_ = false;
  std::optional<InputLine> line;
  // The swap leaves ready_ empty, so a line is returned only once.
  line.swap(ready_);
  return line;
}

void ChannelInput::resize(int width, std::string& screen) {
  // The editor still takes the new width, but the redraw is discarded when nothing is being edited
  // on screen.
  if (!pty_ || !reading_) {
    std::string ignored;
    editor_.resize(width, ignored);
    return;
  }
  editor_.resize(width, screen);
}

}  // namespace velmar::ssh
