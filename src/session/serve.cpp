#include "session/serve.h"

#include <exception>

#include "platform/logger.h"
#include "text/encoding.h"
#include "text/inert.h"

namespace velmar::session {

void ServeClient(Client& client, const HandlerFactory& factory,
                 const std::u16string& loginMessage) {
  std::unique_ptr<ConnectionHandler> handler;
  try {
    handler = factory(client);
    handler->OnConnect();
    if (!loginMessage.empty()) {
      client.WriteLn(loginMessage);
      client.WriteLn();
    }
  } catch (const std::exception& e) {
    try {
      client.WriteLn(text::Utf8ToUtf16(e.what()));
    } catch (...) {
      // The connection is gone already.
    }
    client.Disconnect();
  } catch (...) {
    platform::Log("connection " + client.Peer() + " ended: " + text::CaughtMessage());
    client.Disconnect();
  }

  while (client.Connected()) {
    try {
      handler->OnExecute();
    } catch (...) {
      // Ends the connection without a word to the client. A client that has gone is no news;
      // any other failure is the operator's to know.
      if (client.Connected()) {
        platform::Log("connection " + client.Peer() + " ended: " + text::CaughtMessage());
      }
      break;
    }
  }

  if (handler) {
    try {
      handler->OnDisconnect();
    } catch (...) {
      // The connection is closed by the caller in any case.
      platform::Log("connection " + client.Peer() + " closing: " + text::CaughtMessage());
    }
  }
}

}  // namespace velmar::session
