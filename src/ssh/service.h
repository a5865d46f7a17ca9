// The SSH service of the listener: each connection served by ssh::Serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/listener.h"
#include "ssh/server.h"

namespace velmar::ssh {

// The service named "SSH" (transport "ssh") on `port`, serving every connection with
// `config`; `descriptorsPerConnection` as server::Service counts them.
server::Service SshService(std::uint16_t port, std::shared_ptr<const ServerConfig> config,
                           std::size_t descriptorsPerConnection = 0);

}  // namespace velmar::ssh
