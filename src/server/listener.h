#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/open_files.h"
#include "platform/unique_fd.h"
#include "server/reaper.h"

namespace velmar::server {

class Listener;
struct ConnectionEntry;

// One accepted connection as its service sees it, on the connection's own thread.
class Stream {
 public:
  // The connected socket. It is the listener's (shut down at switch-off, closed after the
  // service has returned) until the service takes it.
  int fd() const { return fd_.get(); }
  // Takes the socket over: the service closes it.
  platform::UniqueFd TakeSocket() { return std::move(fd_); }
  // The client's address and port as text ("127.0.0.1:50312", "[::1]:50312").
  const std::string& peer() const { return peer_; }

  // What ends the connection from another thread at switch-off, in place of shutting the
  // socket down, while the returned guard lives; `stop` must be safe to call from any thread.
  // Set after switch-off has begun, it is called at once.
  class [[nodiscard]] StopGuard {
   public:
    explicit StopGuard(Stream& stream) : stream_(stream) {}
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

   private:
    Stream& stream_;
  };
  StopGuard StopWith(std::function<void()> stop);

 private:
  friend class Listener;
  Stream(Listener& owner, platform::UniqueFd fd, std::string peer)
      : owner_(owner), fd_(std::move(fd)), peer_(std::move(peer)) {}
  // Ends the connection from another thread; called with the owner's lock held.
  void Stop();

  Listener& owner_;
  platform::UniqueFd fd_;
  int socket_ = -1;  // the socket as accepted, shut down unless a stop is set
  std::string peer_;
  std::function<void()> stop_;
  bool released_ = false;  // the stop guard has ended: nothing is left to stop
};

// A protocol the listener serves on a port of its own: Telnet, SSH.
struct Service {
  // Named in messages ("Cannot listen for Telnet connections ...") and in the audit trail
  // (`transport`: "telnet", "ssh").
  std::string name;
  std::string transport;
  // The port on every binding (0: the system picks one; all bindings of the service then
  // share the port that the first one got).
  std::uint16_t port = 0;
  // Serves one connection on its own thread until it ends. A failure it raises ends only
  // its connection and is logged.
  std::function<void(Stream&)> serve;
  // Descriptors that one connection of the service may need at once (its socket and those
  // of its server requests); 0: not counted. See Listener::descriptorBudget.
  std::size_t descriptorsPerConnection = 0;
};

// A multi-threaded listener for a list of services: one accepting thread per listening
// socket, one thread per connection, connection limits that count the connections of every
// service together, one switch-off for all. The listener speaks no protocol itself: each
// service serves its connections in its own (Telnet, SSH), login included.
//
// The settings are written while the listener is off. Switching on and off is done by the
// owner's thread; switch-off ends every connection, wakes every delay and joins every
// thread before it returns.
class Listener {
 public:
  static constexpr int kListenQueue = 15;
  static constexpr std::size_t kDefaultStackSize = 256 * 1024;

  Listener();
  ~Listener();  // switches off
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The services to serve, each on its own port; a service is named by its index in the
  // calls below.
  void setServices(std::vector<Service> services) { services_ = std::move(services); }
  std::size_t serviceCount() const { return services_.size(); }
  const Service& service(std::size_t index) const { return services_.at(index); }
  void setPort(std::size_t service, std::uint16_t port) { services_.at(service).port = port; }

  // Numeric addresses to listen on ("127.0.0.1", "::1", "[::1]"). Empty (the default)
  // means the IPv4 wildcard and, where the host supports IPv6, the IPv6 wildcard.
  void setBindings(std::vector<std::string> addresses) { bindings_ = std::move(addresses); }

  // Run by switch-off after every connection has been told to end and before the connection
  // threads are joined: the place to abort work that a closed socket does not interrupt
  // (HTTP transfers in flight).
  void setSwitchOffHook(std::function<void()> hook) { switchOffHook_ = std::move(hook); }

  // At most `total` connections at once, and at most `perAddress` from one client address
  // (0: no limit, the default), the services' connections counted together. A connection
  // over either is sent "Too many connections." and closed at once by the accepting thread,
  // before any thread is started for it.
  void setConnectionLimits(std::size_t total, std::size_t perAddress) {
    maxConnections_ = total;
    maxPerAddress_ = perAddress;
  }

  // Run on an accepting thread when accepting fails for good (not for want of descriptors or
  // a client that left early), with the endpoint and what failed. Accepting then stops on
  // every binding; the connections in go on until switch-off.
  using FailureHook = std::function<void(const std::string& endpoint, const std::string& what)>;
  void setFailureHook(FailureHook hook) { failureHook_ = std::move(hook); }

  // Run on the accepting thread for each client refused by a limit, with its address, the
  // service it came to and why ("too many connections").
  using RefusalHook = std::function<void(const std::string& address, const Service& service,
                                         std::string_view reason)>;
  void setRefusalHook(RefusalHook hook) { refusalHook_ = std::move(hook); }

  // With descriptors counted per connection (Service::descriptorsPerConnection), switch-on
  // takes the open-file limit less the descriptors open then and kProcessDescriptorReserve as
  // what connections may use, and a client that would need more than is left is refused as
  // the connection limits refuse one, before a thread is started for it: the sessions
  // already in keep the descriptors their server requests need.
  //
  // What the process keeps for itself beyond the connections (the main thread's server
  // connection, the audit log, reloads of the users file and host key).
  static constexpr std::size_t kProcessDescriptorReserve = 32;
  // The descriptors connections may use, as switch-on found them; platform::kNoOpenFileLimit
  // while they are not counted.
  std::size_t descriptorBudget() const { return descriptorBudget_; }
  // The most descriptors a connection of any service may need.
  std::size_t mostDescriptorsPerConnection() const;

  // Asked on the accepting thread for each new client, with its address and port and the
  // service it came to: gives what the connection holds until it ends, or null to turn the
  // client away as the connection limits do (the gate logs why). None: every client passes.
  using AdmissionGate =
      std::function<std::shared_ptr<void>(const std::string& peer, const Service& service)>;
  void setAdmissionGate(AdmissionGate gate) { admissionGate_ = std::move(gate); }

  // Stack size of the connection threads; kept small so that many idle connections stay
  // cheap.
  void setThreadStackSize(std::size_t bytes) { stackSize_ = bytes; }

  // Switches on or off. Switch-on binds and listens on every binding of every service; on
  // failure nothing is left open, the listener stays off and velmar::Error says what failed.
  void setActive(bool active);
  bool active() const { return active_; }

  // The port a service actually listens on (useful with port 0); 0 while off.
  std::uint16_t boundPort(std::size_t service = 0) const;
  // A service's listening endpoints as text ("0.0.0.0:23", "[::]:23"); empty while off.
  std::vector<std::string> boundEndpoints(std::size_t service = 0) const;

  // The number of connections whose threads are still running.
  std::size_t connectionCount() const;
  // Waits until no connection thread is running any more (each has run its OnDisconnect);
  // false when `timeout` passes first.
  bool waitUntilNoConnections(std::chrono::milliseconds timeout) const;

 private:
  friend class Stream;
  struct Socket;
  using Entry = ConnectionEntry;

  void switchOn();
  void switchOff();
  std::vector<std::unique_ptr<Socket>> bindAll(std::size_t service, std::uint16_t& port) const;
  void acceptLoop(const Socket& socket);
  void acceptingFailed(const Socket& socket, const char* call, int error);
  void startConnection(int fd, std::size_t service);
  bool overLimit(const std::string& address) const;
  // Sends "Too many connections." to a client turned away, without waiting for it.
  static void refuse(int fd);
  void forgetAddress(const std::string& address);
  static void* connectionMain(void* arg);
  static void serve(Entry& entry);

  std::vector<Service> services_;
  std::vector<std::string> bindings_;
  std::function<void()> switchOffHook_;
  RefusalHook refusalHook_;
  FailureHook failureHook_;
  AdmissionGate admissionGate_;
  std::size_t descriptorBudget_ = 0;
  std::size_t stackSize_ = kDefaultStackSize;
  std::size_t maxConnections_ = 0;
  std::size_t maxPerAddress_ = 0;

  bool active_ = false;
  std::vector<std::uint16_t> boundPorts_;  // by service
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<std::thread> acceptThreads_;
  platform::UniqueFd wakeRead_, wakeWrite_;  // the pipe that wakes the accept threads
  // The services as switch-on found them; read by the connection threads.
  std::shared_ptr<const std::vector<Service>> serving_;

  mutable std::mutex mutex_;  // guards entries_, stopping_ and each Stream's stop
  mutable std::condition_variable changed_;
  std::list<Entry> entries_;                       // connections whose threads run
  std::map<std::string, std::size_t> perAddress_;  // running connections by client address
  std::size_t descriptorsHeld_ = 0;                // by running connections, as counted
  bool stopping_ = false;
  Reaper reaper_;  // joins the threads of connections that have ended
};

}  // namespace velmar::server
