#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "session/client.h"
#include "telnet/client_input.h"

namespace velmar::telnet {

// Who opens the Telnet option negotiation.
enum class Negotiation : std::uint8_t {
  Client,  // the server's offers go out with the client's first Telnet command
  First,   // the server offers before its first output, as Telnet servers usually do
};

// One accepted Telnet connection and its I/O: everything a session writes or reads goes
// through here. The wire speaks UTF-8 in both directions. Reads and writes block; a failed
// or closed connection raises velmar::Error. Input passes through the Telnet protocol layer
// (ClientInput); output is sent as it is made. With Negotiation::Client a client that never
// negotiates receives exactly the text written and never an IAC byte, except the request to
// stop its echo while a password is typed (SetClientEcho).
//
// A client that agrees to the server's echo (character mode) types through the line editor
// (see ClientInput), behind the prompt written last.
//
// A client that negotiates but echoes what it types itself (line mode) may leave its cursor
// in the middle of a row when it ends a line (inetutils telnet in binary mode echoes LF
// alone): the first output after such a line starts with a CR.
//
// Disconnect() and EndSession() may be called from any thread: they shut the socket down
// (EndSession its input only), so that a read blocked on it fails at once, and wake a
// delay() in progress. The descriptor itself
// is closed only when the object is destroyed, after its thread is done with it.
class Connection final : public session::Client {
 public:
  // Takes ownership of the connected socket `fd`. A write that makes no progress for
  // `writeLimit` (the client reads nothing) ends the connection.
  explicit Connection(int fd, std::chrono::milliseconds writeLimit = session::kDefaultWriteLimit,
                      Negotiation negotiation = Negotiation::Client);
  // The same for a client whose address the listener has written already (`peer`, as
  // Peer() returns it), so that the connection's thread need not format it again.
  Connection(int fd, std::string peer, std::chrono::milliseconds writeLimit,
             Negotiation negotiation);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Client
  void WriteBytes(std::string_view bytes) override;
  // Input goes through the protocol layer (see ClientInput). Any bytes the client sends count
  // as input for the idle limit.
  using session::Client::ReadLine;
  session::InputLine ReadLine(std::chrono::milliseconds idleLimit) override;
  // The secret line goes through the same protocol layer as every other line.
  std::size_t InputSecretLn(char16_t* out, std::size_t capacity) override;
  // Stops (false) or resumes (true) showing what the client types. Where the server echoes
  // (the client agreed to ECHO) it simply echoes nothing meanwhile. Elsewhere it asks the
  // client to stop its local echo: it offers to echo (IAC WILL ECHO) and withdraws the offer
  // (IAC WONT ECHO), so that a typed password does not show; sent to every client, whether
  // it has negotiated or not, as clients such as inetutils and busybox telnet negotiate only
  // when the server does. An opening offer still unanswered is left standing, and so is an
  // offer that brought the client over to character mode.
  void SetClientEcho(bool on) override;
  bool Interrupted() const override { return input_.interrupted() || ending_.load(); }
  // The client's window width when it has reported one (taken when the command's line was
  // read), else the configured width.
  std::int32_t ConsoleChars() const override;
  // A client that reported its window size (NAWS), or one in character mode, is a terminal.
  bool IsTerminal() const override { return input_.windowWidth() > 0 || input_.editing(); }
  std::int32_t ConsoleRows() const override { return input_.windowHeight(); }
  void Disconnect() override;
  // Shuts the socket's input down, which ends a read in progress; output still goes out.
  void EndSession() override;
  bool Connected() const override { return !closed_.load() && !ending_.load(); }
  bool HungUp() const override { return closed_.load() || ending_.load() || inputEnded_; }
  const std::string& Peer() const override { return peer_; }
  std::string_view Transport() const override { return "telnet"; }

  // Whether the client has sent any Telnet command so far.
  bool PeerSpeaksTelnet() const { return input_.protocol().negotiating(); }
  // The line editing for character mode (see ClientInput::setLineEditing); set before use.
  void setLineEditing(LineEditingFactory factory) { input_.setLineEditing(std::move(factory)); }
  // Tab completion in character mode.
  void SetCompleter(Completer completer) override;

 private:
  [[noreturn]] void failClosed(const char* what);
  // Sends `bytes` as they are.
  void send(std::string_view bytes);
  [[noreturn]] static void failEnded();
  // Reads what the socket holds (waiting for it when `wait`) into the input; false at the
  // end of input.
  bool receive(bool wait);
  // Waits until the socket is ready for `events` (POLLIN: input, POLLOUT: room for output) or
  // `deadline` passes (false).
  bool awaitReady(short events, std::chrono::steady_clock::time_point deadline) const;
  // A delay() is also cut short by the listener's switch-off (Disconnect, EndSession).
  bool WaitForInput(std::chrono::milliseconds limit) override;

  platform::UniqueFd fd_;
  std::string peer_;
  const std::chrono::milliseconds writeLimit_;
  const Negotiation negotiation_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> ending_{false};
  std::mutex mutex_;  // guards the wake-up of delay()
  std::condition_variable wake_;

  // Input side, used by the connection's own thread only.
  std::string buffer_;
  std::string answers_;
  ClientInput input_;
  bool inputEnded_ = false;
  std::string endReason_ = "the client ended the connection";
  std::int32_t commandWidth_ = 0;  // the client's window width when the line was read
  // What was written after the last line end: the prompt a line is edited behind.
  std::string row_;
  // The client ended a line it echoed itself: where its cursor stands is not known.
  bool columnUnknown_ = false;
  // The server offered ECHO to hide a secret and withdraws the offer afterwards.
  bool echoOfferedForSecret_ = false;
  std::uint64_t bytesReceived_ = 0;
};

}  // namespace velmar::telnet
