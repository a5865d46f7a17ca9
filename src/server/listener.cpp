#include "server/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/error.h"
#include "platform/logger.h"
#include "platform/socket_address.h"
#include "platform/unique_fd.h"
#include "server/connection_entry.h"

namespace velmar::server {

struct Listener::Socket {
  platform::UniqueFd fd;
  std::string endpoint;
  std::size_t service = 0;
};

Stream::StopGuard::~StopGuard() {
  std::lock_guard lock(stream_.owner_.mutex_);
  stream_.stop_ = nullptr;
  // A socket the service took is closed by it from now on.
  stream_.released_ = !stream_.fd_.valid();
}

Stream::StopGuard Stream::StopWith(std::function<void()> stop) {
  std::lock_guard lock(owner_.mutex_);
  stop_ = std::move(stop);
  if (owner_.stopping_) stop_();
  return StopGuard(*this);
}

void Stream::Stop() {
  if (stop_) {
    stop_();
  } else if (!released_) {
    ::shutdown(socket_, SHUT_RDWR);
  }
}

namespace {

// The client's address as text, without the port ("127.0.0.1", "[::1]").
std::string clientAddress(const std::string& peer) {
  return peer.substr(0, peer.rfind(':'));
}

[[noreturn]] void failListen(const Service& service, const std::string& address, std::uint16_t port,
                             int error) {
  throw Error("Cannot listen for " + service.name + " connections on " + address + " port " +
              std::to_string(port) + ": " + std::strerror(error));
}

}  // namespace

Listener::Listener()
    : reaper_([this] {
        std::lock_guard lock(mutex_);
        return entries_.empty();
      }) {}

Listener::~Listener() {
  switchOff();
}

void Listener::setActive(bool active) {
  if (active) {
    switchOn();
  } else {
    switchOff();
  }
}

std::size_t Listener::mostDescriptorsPerConnection() const {
  std::size_t most = 0;
  for (const auto& service : services_) most = std::max(most, service.descriptorsPerConnection);
  return most;
}

std::vector<std::unique_ptr<Listener::Socket>> Listener::bindAll(std::size_t service,
                                                                 std::uint16_t& port) const {
  const Service& served = services_[service];
  struct Wanted {
    std::string address;
    bool optional;  // the IPv6 wildcard, skipped where the host has no IPv6
  };
  std::vector<Wanted> wanted;
  if (bindings_.empty()) {
    wanted = {{"0.0.0.0", false}, {"::", true}};
  } else {
    for (const auto& address : bindings_) wanted.push_back({address, false});
  }

  std::vector<std::unique_ptr<Socket>> sockets;
  for (const auto& want : wanted) {
    const auto address = platform::ParseNumericAddress(want.address, port);
    if (!address) {
      throw Error("Cannot listen for " + served.name + " connections on " + want.address +
                  ": not a numeric IPv4 or IPv6 address");
    }
    auto socket = std::make_unique<Socket>();
    socket->service = service;
    socket->fd.reset(::socket(address->family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket->fd.valid()) {
      if (want.optional && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) continue;
      failListen(served, want.address, port, errno);
    }
    const int on = 1;
    setsockopt(socket->fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address->family() == AF_INET6) {
      // IPv4 has its own binding on the same port.
      setsockopt(socket->fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(socket->fd.get(), address->get(), address->length) != 0) {
      if (want.optional && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT)) continue;
      failListen(served, want.address, port, errno);
    }
    if (::listen(socket->fd.get(), kListenQueue) != 0) {
      failListen(served, want.address, port, errno);
    }
    // With port 0 the first binding picks the port and the others follow it.
    const auto bound = platform::LocalAddress(socket->fd.get());
    if (!bound) failListen(served, want.address, port, errno);
    port = bound->port();
    socket->endpoint = platform::FormatEndpoint(*bound);
    sockets.push_back(std::move(socket));
  }
  if (sockets.empty()) {
    throw Error("Cannot listen for " + served.name + " connections: no address to bind");
  }
  return sockets;
}

void Listener::switchOn() {
  if (active_) return;
  if (services_.empty()) throw Error("The listener has no service");

  std::vector<std::unique_ptr<Socket>> sockets;
  std::vector<std::uint16_t> ports;
  for (std::size_t service = 0; service < services_.size(); ++service) {
    std::uint16_t port = services_[service].port;
    for (auto& socket : bindAll(service, port)) sockets.push_back(std::move(socket));
    ports.push_back(port);
  }

  int wakePipe[2];
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error(std::string("Cannot start the listener: ") + std::strerror(errno));
  }
  wakeRead_.reset(wakePipe[0]);
  wakeWrite_.reset(wakePipe[1]);
  serving_ = std::make_shared<const std::vector<Service>>(services_);
  sockets_ = std::move(sockets);
  // Counted once the listening sockets and the wake-up pipe are open: what is left is the
  // connections'.
  const std::size_t limit = platform::OpenFileLimit();
  const std::size_t taken = platform::OpenDescriptorCount() + kProcessDescriptorReserve;
  descriptorBudget_ = mostDescriptorsPerConnection() == 0 || limit == platform::kNoOpenFileLimit
                          ? platform::kNoOpenFileLimit
                          : limit - std::min(limit, taken);
  descriptorsHeld_ = 0;
  boundPorts_ = std::move(ports);
  stopping_ = false;
  active_ = true;
  try {
    reaper_.start();
    for (const auto& socket : sockets_) {
      acceptThreads_.emplace_back([this, &socket = *socket] { acceptLoop(socket); });
    }
  } catch (const std::system_error& e) {
    switchOff();
    throw Error(std::string("Cannot start the listener: ") + e.what());
  }
}

void Listener::switchOff() {
  if (!active_) return;
  active_ = false;

  // Stop accepting first, so that the set of connections is final.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), "x", 1);
  for (auto& thread : acceptThreads_) thread.join();
  acceptThreads_.clear();
  sockets_.clear();

  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& entry : entries_) entry.stream->Stop();
  }
  changed_.notify_all();
  if (switchOffHook_) {
    try {
      switchOffHook_();
    } catch (...) {
      // Switch-off goes on whatever the hook raises; the hook reports its own failures.
      platform::Log("switching off: the switch-off hook failed");
    }
  }
  reaper_.stop();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entries_.empty(); });
  }
  reaper_.joinRemaining();

  wakeRead_.reset();
  wakeWrite_.reset();
  serving_.reset();
  boundPorts_.clear();
}

std::uint16_t Listener::boundPort(std::size_t service) const {
  return service < boundPorts_.size() ? boundPorts_[service] : 0;
}

std::vector<std::string> Listener::boundEndpoints(std::size_t service) const {
  std::vector<std::string> result;
  for (const auto& socket : sockets_) {
    if (socket->service == service) result.push_back(socket->endpoint);
  }
  return result;
}

std::size_t Listener::connectionCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool Listener::waitUntilNoConnections(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return entries_.empty(); });
}

namespace {

// accept() failures that concern one client (which left before it was taken, or was refused
// by a firewall rule) and leave the listening socket as good as before.
bool ClientGoneFirst(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

void Listener::acceptLoop(const Socket& socket) {
  pollfd fds[2] = {{socket.fd.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (OutOfResources(errno)) {
        ::poll(&fds[1], 1, 100);
        continue;
      }
      acceptingFailed(socket, "poll", errno);
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(socket.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (OutOfResources(error)) {
        // Out of descriptors or memory: the pending client stays queued; retry shortly
        // instead of spinning on a listening socket that keeps reporting it.
        ::poll(&fds[1], 1, 100);
        continue;
      }
      if (ClientGoneFirst(error)) continue;
      acceptingFailed(socket, "accept", error);
      return;
    }
    startConnection(fd, socket.service);
  }
}

void Listener::acceptingFailed(const Socket& socket, const char* call, int error) {
  // The other bindings stop too: a listener that serves some of its addresses and not others
  // would only hide the failure.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), "x", 1);
  if (failureHook_) {
    failureHook_(socket.endpoint, std::string(call) + ": " + std::strerror(error));
  }
}

bool Listener::overLimit(const std::string& address) const {
  if (maxConnections_ != 0 && entries_.size() >= maxConnections_) return true;
  if (maxPerAddress_ == 0) return false;
  const auto it = perAddress_.find(address);
  return it != perAddress_.end() && it->second >= maxPerAddress_;
}

void Listener::startConnection(int fd, std::size_t service) {
  platform::UniqueFd owned(fd);
  const int on = 1;
  // Prompts and short lines should leave at once, not wait for the previous ACK.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto peerAddress = platform::PeerAddress(fd);
  std::string peer = peerAddress ? platform::FormatEndpoint(*peerAddress) : std::string();
  std::string address = clientAddress(peer);
  const Service& served = (*serving_)[service];
  std::shared_ptr<void> admission;
  if (admissionGate_) {
    admission = admissionGate_(peer, served);
    if (!admission) {
      refuse(fd);
      return;
    }
  }

  std::unique_lock lock(mutex_);
  if (stopping_) return;
  const std::size_t descriptors = served.descriptorsPerConnection;
  const char* refusal = nullptr;
  if (overLimit(address)) {
    refusal = "too many connections";
  } else if (descriptorBudget_ != platform::kNoOpenFileLimit &&
             descriptorsHeld_ + descriptors > descriptorBudget_) {
    refusal = "too few open files left";
  }
  if (refusal != nullptr) {
    lock.unlock();
    if (refusalHook_) refusalHook_(address, served, refusal);
    refuse(fd);
    return;
  }
  Entry& entry = entries_.emplace_back();
  entry.owner = this;
  entry.admission = std::move(admission);
  entry.address = std::move(address);
  entry.descriptors = descriptors;
  descriptorsHeld_ += descriptors;
  ++perAddress_[entry.address];
  entry.stream.reset(new Stream(*this, std::move(owned), std::move(peer)));
  entry.stream->socket_ = fd;
  entry.services = serving_;
  entry.service = service;
  entry.self = std::prev(entries_.end());

  int rc = entry.stack.Map(stackSize_) ? 0 : ENOMEM;
  if (rc == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, entry.stack.base(), entry.stack.size());
    rc = pthread_create(&entry.thread, &attr, &Listener::connectionMain, &entry);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {  // no thread for it: the client is turned away as by a limit
    const std::string refused = entry.address;
    refuse(fd);  // the entry still owns the socket
    forgetAddress(entry.address);
    descriptorsHeld_ -= entry.descriptors;
    entries_.erase(entry.self);
    lock.unlock();
    if (refusalHook_) refusalHook_(refused, served, "no thread could be started");
  }
}

void Listener::refuse(int fd) {
  // A fresh socket's send buffer takes the line whole; never wait for a client that does
  // not read.
  static constexpr char kRefusal[] = "Too many connections.\r\n";
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, kRefusal, sizeof kRefusal - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

void Listener::forgetAddress(const std::string& address) {
  const auto it = perAddress_.find(address);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

void* Listener::connectionMain(void* arg) {
  auto& entry = *static_cast<Entry*>(arg);
  serve(entry);
  entry.admission.reset();
  Listener& owner = *entry.owner;
  {
    std::lock_guard lock(owner.mutex_);
    owner.forgetAddress(entry.address);
    owner.descriptorsHeld_ -= entry.descriptors;
    owner.reaper_.take(owner.entries_, entry.self);
  }
  owner.changed_.notify_all();
  return nullptr;
}

void Listener::serve(Entry& entry) {
  const Service& service = (*entry.services)[entry.service];
  Stream& stream = *entry.stream;
  try {
    service.serve(stream);
  } catch (...) {
    // The service's own failure ends only its connection. Services report their failures
    // themselves, with the message made safe to show; this is the last resort.
    platform::Log(service.name + " connection " + stream.peer() + " ended: an unreported failure");
  }
  if (stream.fd_.valid()) ::shutdown(stream.fd_.get(), SHUT_RDWR);
}

}  // namespace velmar::server
