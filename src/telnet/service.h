// The Telnet service of the listener: each connection a telnet::Connection served by the
// session layer's serve loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/listener.h"
#include "session/client.h"
#include "session/serve.h"
#include "telnet/connection.h"
#include "telnet/line_editing.h"

namespace velmar::telnet {

struct ServiceSettings {
  std::uint16_t port = 23;
  // Creates each connection's handler (the shell).
  session::HandlerFactory factory;
  // Written after the handler's OnConnect, followed by an empty line; nothing when empty.
  std::u16string loginMessage = u"Have a lot of fun...";
  // A write to a client that makes no progress for this long ends its connection.
  std::chrono::milliseconds writeLimit = session::kDefaultWriteLimit;
  // Descriptors one connection may need at once (see server::Service).
  std::size_t descriptorsPerConnection = 0;
  // Who opens the Telnet option negotiation.
  Negotiation negotiation = Negotiation::Client;
  // The line editing of clients in character mode; none: the server echoes plainly.
  LineEditingFactory lineEditing = TermLineEditing();
};

// The service named "Telnet" (transport "telnet") that serves `settings`.
server::Service TelnetService(ServiceSettings settings);

}  // namespace velmar::telnet
