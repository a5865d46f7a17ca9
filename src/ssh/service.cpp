#include "ssh/service.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/logger.h"
#include "text/inert.h"

namespace velmar::ssh {

server::Service SshService(std::uint16_t port, std::shared_ptr<const ServerConfig> config,
                           std::size_t descriptorsPerConnection) {
  server::Service service;
  service.name = "SSH";
  service.transport = "ssh";
  service.port = port;
  service.descriptorsPerConnection = descriptorsPerConnection;
  service.serve = [config = std::move(config)](server::Stream& stream) {
    try {
      // The session closes its own descriptor; the listener keeps the socket's and shuts it
      // down at switch-off, which ends the session at any stage.
      const int own = ::fcntl(stream.fd(), F_DUPFD_CLOEXEC, 0);
      if (own < 0) {
        platform::Log("SSH connection " + stream.peer() +
                      " dropped: no descriptor for it: " + std::strerror(errno));
        return;
      }
      Serve(own, stream.peer(), *config);
    } catch (...) {
      // The server's own failure ends only its connection.
      platform::Log("SSH connection " + stream.peer() + " ended: " + text::CaughtMessage());
    }
  };
  return service;
}

}  // namespace velmar::ssh
