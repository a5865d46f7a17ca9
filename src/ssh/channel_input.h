#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "session/client.h"
#include "term/line_editor.h"
#include "term/line_input.h"
#include "term/utf8_stream.h"

namespace velmar::ssh {

// The input side of an SSH session channel, without the channel. With a pty the server
// does the echo and the editing (term::LineEditor); without one, lines are read as over Telnet
// (LineAssembler: no echo, LF ends a line).
//
// Keys typed while a command runs wait for the next line (with a pty they are edited then,
// behind its prompt), except Ctrl+C, which interrupts the command: interrupted() reports it
// until the next line begins. See acceptsMore() for how much waits.
class ChannelInput {
 public:
  static constexpr std::size_t kMaxTypeAhead = 4096;
  static constexpr std::size_t kMaxQueuedLines = 16;

  ChannelInput(bool pty, int width);

  // Starts reading a line behind `prompt` (already written); appends the echo of keys
  // typed ahead to `screen`.
  void begin(std::u16string_view prompt, std::string& screen);
  // Takes client bytes; appends what the screen needs to `screen`.
  void feed(std::string_view bytes, std::string& screen);
  // The line or interrupt read since begin(), once there is one; Ctrl+D on an empty line
  // reads as "exit". Taking it starts its command.
  std::optional<session::InputLine> next();

  // Whether the reader may take more bytes from the channel: false while lines or keys typed
  // ahead wait in numbers, so that a client sending without end is held back by the
  // channel's flow control rather than by memory.
  bool acceptsMore() const {
    return lines_.size() < kMaxQueuedLines && typeAhead_.size() < kMaxTypeAhead;
  }

  // Whether Ctrl+C came while the current command ran.
  bool interrupted() const { return interrupted_; }
  // The window is now `width` columns wide; a line being edited is redrawn.
  void resize(int width, std::string& screen);
  // Tab completion of the line being edited (with a pty).
  void setCompleter(term::Completer completer) { editor_.setCompleter(std::move(completer)); }

 private:
  void key(unsigned char byte, std::string& screen);

  bool pty_;
  bool reading_ = false;
  bool interrupted_ = false;
  term::LineEditor editor_;
  std::string typeAhead_;
  std::optional<session::InputLine> ready_;
  // Without a pty.
  term::Utf8StreamDecoder decoder_;
  term::LineAssembler assembler_;
  std::deque<std::u16string> lines_;
  std::u16string decoded_;
};

}  // namespace velmar::ssh
