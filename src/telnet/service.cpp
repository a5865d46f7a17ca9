/*
 * Builds the Telnet service. The settings are moved once into a shared, immutable copy that the
 * serve callback captures. Each accepted stream becomes a Connection, which takes over the
 * stream's socket and is run through the session serve loop.
 */
#include "telnet/service.h"

#include <memory>
#include <utility>

#include "telnet/connection.h"

namespace velmar::telnet {

server::Service TelnetService(ServiceSettings settings) {
  auto shared = std::make_shared<const ServiceSettings>(std::move(settings));
  server::Service service;
  service.name = "Telnet";
  service.transport = "telnet";
  service.port = shared->port;
  service.descriptorsPerConnection = shared->descriptorsPerConnection;
  service.serve = [shared](server::Stream& stream) {
    Connection connection(stream.TakeSocket().release(), stream.peer(), shared->writeLimit,
                          shared->negotiation);
    connection.setLineEditing(shared->lineEditing);
    // Switch-off ends the connection as a user's exit does: a delay in progress wakes too.
    const auto stop = stream.StopWith([&connection] { connection.Disconnect(); });
    session::ServeClient(connection, shared->factory, shared->loginMessage);
    connection.Disconnect();
  };
  return service;
}

}  // namespace velmar::telnet
