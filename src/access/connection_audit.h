// The audit lines of connections and of what their users do, worded in one place for every
// transport. A line says whose connection it is about with "user=... peer=..." and, for a
// transport other than Telnet, " transport=...". The lines of the login attempts themselves
// are the authenticator's.
#pragma once

#include <string>
#include <string_view>

#include "access/audit.h"

namespace velmar::access {

// " transport=ssh" for transports other than Telnet, whose lines read as they always have.
std::string TransportField(std::string_view transport);
// "peer=..." with the transport field.
std::string PeerFields(const std::string& peer, std::string_view transport);
// A user as the lines name one: the name in quotes, "-" when nobody has logged in.
std::string AuditUser(const std::string& user);

// Whose connection a line is about.
struct AuditSubject {
  std::string user;  // as the line shows it: AuditUser, or "guest" in a shell without login
  std::string peer;
  std::string_view transport;
};

class ConnectionAudit {
 public:
  explicit ConnectionAudit(AuditTrail& trail) : trail_(trail) {}

  void Opened(const std::string& peer, std::string_view transport);
  // Turned away before any session, for `reason`.
  void Refused(const std::string& peer, std::string_view transport, std::string_view reason);
  // A login refused without a check (the client is shut out, the user has gone from the
  // users file); `user` is named when there is one.
  void LoginRefused(const std::string& peer, std::string_view transport, std::string_view reason,
                    const std::string& user = {});
  void LoginTimeLimitPassed(const std::string& peer, std::string_view transport);
  // The session of a user whom the users file no longer lists has been ended.
  void AccountRemoved(const AuditSubject& subject);
  void PermissionDenied(const AuditSubject& subject, std::u16string_view commandline,
                        bool readOnly);
  void Changed(const AuditSubject& subject, std::u16string_view commandline,
               std::string_view outcome);
  // The server ended the connection, for `reason`.
  void Dropped(const AuditSubject& subject, std::string_view reason);
  void Closed(const AuditSubject& subject);

 private:
  void log(std::string_view event, const AuditSubject& subject, const std::string& details = {});

  AuditTrail& trail_;
};

}  // namespace velmar::access
