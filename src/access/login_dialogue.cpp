#include "access/login_dialogue.h"

#include "access/password.h"
#include "session/login_check.h"
#include "term/line_input.h"
#include "text/arguments.h"
#include "text/encoding.h"
#include "text/utf.h"

namespace velmar::access {
namespace {

// Characters of a typed login name that are kept; longer input is cut.
constexpr std::size_t kMaxNameInput = 256;

// `typed` as UTF-8 into `out`, one character at a time, so that no copy of the password is
// made outside the wiping allocator's storage (and the few bytes on the stack are wiped).
void appendUtf8(std::u16string_view typed, Secret& out) {
  char bytes[4];
  for (std::size_t i = 0; i < typed.size();)
    out.str().append(bytes, text::EncodeUtf8(text::NextCodePoint(typed, i), bytes));
  Wipe(bytes, sizeof bytes);
}

// Reads the password line into `password` as UTF-8. One code unit more than the longest
// password is read, so that a longer one arrives too long rather than cut to a length that
// might match.
void readPassword(session::Client& client, Secret& password) {
  Secret16 typed;
  typed.str().resize(kMaxPasswordBytes + 1);
  const std::size_t length = client.InputSecretLn(typed.str().data(), typed.str().size());
  appendUtf8(std::u16string_view(typed.str().data(), length), password);
  typed.wipe();
}

// Asks for the name until one is typed; an empty line asks again without counting a
// failure. It is read like the password, so that the Telnet commands a client sends when it
// connects (they come with the first line) never become part of it.
std::string readName(session::Session& session, bool first) {
  std::u16string typed;
  bool firstLine = first;
  while (typed.empty()) {
    session.Write(u"Login: ");
    char16_t buffer[kMaxNameInput];
    const std::size_t length = session.client().InputSecretLn(buffer, kMaxNameInput);
    typed = text::Trim(term::cleanup(std::u16string_view(buffer, length), firstLine));
    firstLine = false;
  }
  return text::Utf16ToUtf8(typed);
}

}  // namespace

LoginDialogue::LoginDialogue(int attempts, std::chrono::milliseconds failurePause, Pause pause)
    : attempts_(attempts), failurePause_(failurePause), pause_(std::move(pause)) {
  if (!pause_) {
    pause_ = [](session::Session& session, std::chrono::milliseconds length) {
      session.delay(static_cast<std::int32_t>(length.count()));
    };
  }
}

LoginResult LoginDialogue::Run(session::Session& session, const Check& check) const {
  LoginResult result;
  for (int failures = 0; failures < attempts_; ++failures) {
    result = attempt(session, failures == 0, check);
    if (result.outcome != LoginOutcome::Failed) break;
  }
  return result;
}

LoginResult LoginDialogue::attempt(session::Session& session, bool first,
                                   const Check& check) const {
  const std::string name = readName(session, first);

  // The client stops its echo before the prompt appears, so that no key of the password
  // is ever shown.
  session::Client& client = session.client();
  client.SetClientEcho(false);
  session.Write(u"Password: ");
  Secret password;
  readPassword(client, password);
  client.SetClientEcho(true);
  session.WriteLn();

  const LoginResult result = check(name, password.view());
  password.wipe();
  switch (result.outcome) {
    case LoginOutcome::ShutOut:
      session.WriteLn(text::Utf8ToUtf16(session::kShutOutMessage));
      break;
    case LoginOutcome::Busy:
      session.WriteLn(text::Utf8ToUtf16(session::kBusyMessage));
      break;
    case LoginOutcome::Failed:
      // The answer comes after the pause: a client that gives up at once gains nothing.
      pause_(session, failurePause_);
      session.WriteLn(u"Login incorrect");
      break;
    case LoginOutcome::LoggedIn:
    case LoginOutcome::Abandoned:
      break;
  }
  return result;
}

}  // namespace velmar::access
