/*
 * Builds each audit line as an event name followed by the client's fields, and hands it to the
 * shared trail. Lines about connections without a session carry only the peer and transport. Lines
 * about an AuditSubject go through log, which puts "user=" before the peer fields and appends any
 * details last. Free text such as reasons, commands and outcomes always passes through AuditQuote.
 */
#include "access/connection_audit.h"

#include "access/users_file.h"
#include "text/encoding.h"

namespace velmar::access {

std::string TransportField(std::string_view transport) {
  // Telnet yields an empty field, so Telnet lines carry no transport key; any other transport,
  // e.g. "ssh", yields " transport=ssh", leading space included.
  if (transport == "telnet") return {};
  return " transport=" + std::string(transport);
}

std::string PeerFields(const std::string& peer, std::string_view transport) {
  return "peer=" + peer + TransportField(transport);
}

std::string AuditUser(const std::string& user) {
  // An empty name stands for nobody logged in and shows as an unquoted "-"; other names are quoted
  // and cut at kMaxNameLength, the longest name the users file allows.
  return user.empty() ? "-" : AuditQuote(user, kMaxNameLength);
}

void ConnectionAudit::Opened(const std::string& peer, std::string_view transport) {
  trail_.Log("connection opened " + PeerFields(peer, transport));
}

void ConnectionAudit::Refused(const std::string& peer, std::string_view transport,
                              std::string_view reason) {
  trail_.Log("connection refused " + PeerFields(peer, transport) + " reason=" + AuditQuote(reason));
}

void ConnectionAudit::LoginRefused(const std::string& peer, std::string_view transport,
                                   std::string_view reason, const std::string& user) {
  // The field carries its own trailing space, so with no user the line reads "login refused
  // peer=..." without a doubled blank.
  const std::string userField = user.empty() ? "" : "user=" + AuditUser(user) + " ";
  trail_.Log("login refused " + userField + PeerFields(peer, transport) +
             " reason=" + AuditQuote(reason));
}

void ConnectionAudit::LoginTimeLimitPassed(const std::string& peer, std::string_view transport) {
  trail_.Log("login time limit passed " + PeerFields(peer, transport));
}

void ConnectionAudit::AccountRemoved(const AuditSubject& subject) {
  log("session ended", subject, " reason=\"account removed\"");
}

void ConnectionAudit::PermissionDenied(const AuditSubject& subject, std::u16string_view commandline,
                                       bool readOnly) {
  // The command line arrives as UTF-16 and is turned into UTF-8 before quoting; without readOnly
  // the line has no reason field at all.
  log("permission denied", subject,
      " command=" + AuditQuote(text::Utf16ToUtf8(commandline)) +
          (readOnly ? " reason=\"read-only\"" : ""));
}

void ConnectionAudit::Changed(const AuditSubject& subject, std::u16string_view commandline,
                              std::string_view outcome) {
  log("change", subject,
      " command=" + AuditQuote(text::Utf16ToUtf8(commandline)) + " outcome=" + AuditQuote(outcome));
}

void ConnectionAudit::Dropped(const AuditSubject& subject, std::string_view reason) {
  log("connection dropped", subject, " reason=" + AuditQuote(reason));
}

void ConnectionAudit::Closed(const AuditSubject& subject) {
  log("connection closed", subject);
}

void ConnectionAudit::log(std::string_view event, const AuditSubject& subject,
                          const std::string& details) {
  // subject.user is written as given, not passed through AuditUser, so callers pass it already in
  // its shown form; details must begin with its own space.
  trail_.Log(std::string(event) + " user=" + subject.user + " " +
             PeerFields(subject.peer, subject.transport) + details);
}

}  // namespace velmar::access
