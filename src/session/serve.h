// The serve loop of one client, whatever carries it: the handler's connect stage (greeting
// and login), the login message, then one command line per cycle until the client goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session/client.h"

namespace velmar::session {

// What runs for one connection, on that connection's own thread: OnConnect once, OnExecute
// again and again while the client is connected, OnDisconnect once.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual void OnConnect() = 0;
  virtual void OnExecute() = 0;
  virtual void OnDisconnect() = 0;
};

// Creates the handler of a freshly connected client (on its connection's thread).
using HandlerFactory = std::function<std::unique_ptr<ConnectionHandler>(Client&)>;

// Runs one client's shell on the calling thread: the handler's OnConnect, the login message
// and an empty line (nothing when the message is empty), OnExecute while the client is
// connected, OnDisconnect. A failure of the connect stage is shown to the client and ends it;
// a failure of a command ends it without a word. The caller closes the connection afterwards.
void ServeClient(Client& client, const HandlerFactory& factory, const std::u16string& loginMessage);

}  // namespace velmar::session
