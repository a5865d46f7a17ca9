#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/client.h"
#include "telnet/line_editing.h"
#include "telnet/telnet_protocol.h"
#include "term/line_input.h"
#include "term/utf8_stream.h"

namespace velmar::telnet {

// The client's input side of a Telnet connection, without the socket: bytes go through the
// Telnet protocol, the UTF-8 decoder and the line assembler, and come out as whole lines in
// the order they were typed.
//
// While a command runs, input that arrives is still read (so that an interrupt is seen):
// lines completed meanwhile wait for their turn, and an interrupt stops the command instead
// of being queued (interrupted() reports it until the next line is taken). An interrupt is
// IAC IP, IAC BRK or the byte 0x03 (Ctrl+C in a client that passes keys on as they are).
//
// Once the client has agreed that the server echoes (TelnetProtocol::serverEchoes), the
// server shows what is typed, except while a secret is read: with line editing (see
// setLineEditing; character mode) keys go to the editor behind the prompt of the read in
// progress, and keys typed while a command runs wait for the next read (Ctrl+C among them
// interrupts the command and drops what waits); without it each character is echoed as the
// line assembler takes it. Echo and screen updates go out with the protocol's answers.
class ClientInput {
 public:
  // Queued lines beyond which the connection stops reading while a command runs, so that a
  // client typing ahead without end cannot make the queue grow without bound.
  static constexpr std::size_t kMaxQueuedLines = 16;
  // Keys typed ahead in character mode beyond which reading stops the same way.
  static constexpr std::size_t kMaxTypeAhead = 4096;

  // Line editing for character mode, made when it is first needed; none: plain echo.
  void setLineEditing(LineEditingFactory factory) { editingFactory_ = std::move(factory); }
  void setCompleter(LineEditing::Completer completer);

  // Parses received bytes; appends the protocol's answers and the echo to `answers`.
  void feed(std::string_view bytes, std::string& answers);

  // A read begins behind `prompt` (on the screen already) in a window `width` columns wide:
  // keys typed ahead are edited now; what the screen needs is appended to `screen`.
  void startRead(std::u16string_view prompt, int width, std::string& screen);
  // The window is `width` columns wide now (a line being edited is redrawn into `screen`).
  void resize(int width, std::string& screen);
  // Whether keys go to the line editor now.
  bool editing() const;

  // The next line or interrupt typed, if one is complete. Taking a line starts its
  // command: interrupts that arrive from then on stop that command.
  std::optional<session::InputLine> next();
  // The command of the last line taken has finished; input waits for the next read.
  void commandDone() { commandRunning_ = false; }

  // Whether an interrupt arrived while the current command ran.
  bool interrupted() const { return interrupted_; }
  // Whether more input may be read during a command.
  bool acceptsMore() const {
    return queue_.size() < kMaxQueuedLines && typeAhead_.size() < kMaxTypeAhead;
  }

  // The client's window width (see TelnetProtocol::windowWidth).
  std::int32_t windowWidth() const { return protocol_.windowWidth(); }
  std::int32_t windowHeight() const { return protocol_.windowHeight(); }
  const TelnetProtocol& protocol() const { return protocol_; }
  // Offers (true) or withdraws (false) the server's echo; see TelnetProtocol::offerEcho.
  void offerEcho(bool on, std::string& answers) { protocol_.offerEcho(on, answers); }
  // Makes the server's opening offers; see TelnetProtocol::offerOpening.
  void offerOpening(std::string& answers) { protocol_.offerOpening(answers); }
  // While set, nothing typed is echoed (a password).
  void setSecret(bool secret) { secret_ = secret; }

 private:
  void handle(const ProtocolEvent& event, std::string& answers);
  void key(unsigned char byte, std::string& screen);
  void edit(unsigned char byte, std::string& screen);
  LineEditing& editor();
  void character(char16_t c, std::string& echo);
  void interrupt(std::string& echo);
  void dropLine();

  TelnetProtocol protocol_;
  term::Utf8StreamDecoder decoder_;
  term::LineAssembler assembler_;
  std::deque<session::InputLine> queue_;
  std::vector<ProtocolEvent> events_;
  std::u16string decoded_;
  bool commandRunning_ = false;
  bool interrupted_ = false;
  bool secret_ = false;

  // Character mode.
  LineEditingFactory editingFactory_;
  LineEditing::Completer completer_;
  std::unique_ptr<LineEditing> editor_;
  std::u16string prompt_;
  int width_ = 80;
  bool reading_ = false;           // a read is in progress (startRead)
  bool editorBegun_ = false;       // the editor holds the line of that read
  bool pendingInterrupt_ = false;  // Ctrl+C after a line was complete, before it was taken
  bool afterCr_ = false;           // the editor ended a line with CR
  std::string typeAhead_;
};

}  // namespace velmar::telnet
