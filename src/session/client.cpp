/*
 * Builds the text operations on Client's byte and line primitives: UTF-16 text becomes UTF-8, CRLF
 * ends lines, formatted lines are cut to the console width, interrupted reads are retried, delays
 * wait on input while connected, and secrets are copied out and wiped.
 */
#include "session/client.h"

#include <string.h>

#include <algorithm>

#include "text/console_layout.h"
#include "text/encoding.h"

namespace velmar::session {

void Client::Write(std::u16string_view text) {
  // Empty text sends nothing, whereas WriteLn with empty text still sends CRLF.
  if (text.empty()) return;
  WriteBytes(text::Utf16ToUtf8(text));
}

void Client::WriteLn(std::u16string_view text) {
  std::string bytes = text::Utf16ToUtf8(text);
  bytes += "\r\n";
  WriteBytes(bytes);
}

void Client::WriteErrorLn(std::u16string_view text) {
  std::string bytes = text::Utf16ToUtf8(text);
  bytes += "\r\n";
  WriteErrorBytes(bytes);
}

void Client::WriteFormated(std::u16string_view line) {
  WriteBytes(text::WriteFormatedBytes(line, ConsoleChars(), IsTerminal()));
}

void Client::WriteFormated(const std::vector<std::u16string>& lines) {
  // Line by line, so that each line is cut at the width current when it is written.
  for (const auto& line : lines) WriteFormated(line);
}

std::u16string Client::InputLn() {
  for (;;) {
    InputLine line = ReadLine();
    // An interrupted line is dropped and read again, so this returns only a completed line.
    if (line.status != InputLine::Status::Interrupted) return std::move(line.text);
  }
}

void Client::delay(std::int32_t msec) {
  if (msec <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  while (Connected() && !Interrupted()) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming 0 and ending the wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitForInput(left)) return;
  }
}

// Base clients have no authenticated user and return an empty name.
const std::string& Client::AuthenticatedUser() const {
  static const std::string none;
  return none;
}

void Client::SetCompleter(Completer) {}

// 2000 gives "2 seconds", 1000 gives "1 second", and 1500 gives "1500 ms".
std::string WriteStalledReason(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  std::string span =
      count % 1000 == 0 ? std::to_string(count / 1000) + " second" : std::to_string(count) + " ms";
  if (count != 1000 && count % 1000 == 0) span += 's';
  return "the client read nothing for " + span;
}

// Copies at most capacity characters, none for an interrupted line, without a terminator. It then
// wipes the line's whole buffer capacity, beyond its size.
std::size_t Client::TakeSecret(InputLine& line, char16_t* out, std::size_t capacity) {
  std::size_t length = 0;
  if (line.status != InputLine::Status::Interrupted) {
    length = std::min(capacity, line.text.size());
    std::copy_n(line.text.data(), length, out);
  }
  explicit_bzero(line.text.data(), line.text.capacity() * sizeof(char16_t));
  return length;
}

}  // namespace velmar::session
