#pragma once

// Loopback sockets for tests that play a server or a client by hand: a listening socket on
// 127.0.0.1 and the address to connect to.

#include <netinet/in.h>

#include <vector>

namespace velmar::testing {

// 127.0.0.1 with `port` (0: any).
sockaddr_in LoopbackAddress(int port = 0);

// A blocking TCP connection to 127.0.0.1 on `port`: the socket, or -1 with errno set.
int ConnectToLoopback(int port);

// A TCP socket listening on 127.0.0.1, closed with the object. Throws std::runtime_error
// when the system refuses to bind or listen.
class LoopbackListener {
 public:
  // `port` 0 lets the system pick a free one. A given port is bound with SO_REUSEADDR, so
  // that a port a server has just left (its connections still in TIME_WAIT) is taken again.
  explicit LoopbackListener(int backlog, int port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }

  // Starts `count` connections that nobody accepts (closed with the object). With a backlog
  // of 0 they take the queue's only place, so that every later attempt to connect hangs in
  // its handshake.
  void FillQueue(int count);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace velmar::testing
