/*
 * Runs a scripted HTTP peer in a forked child so that a test can watch how a client copes with odd
 * replies. The child polls a loopback listener and gathers each connection's bytes until a request
 * head and its Content-Length body are complete. It then passes the JSON-RPC method and params
 * text to the test's handler. The reply kind decides what follows: one JSON-RPC result or raw
 * bytes and then a close, nothing at all, or an unending stream that is topped up on every pass of
 * the loop. The destructor kills and reaps the child.
 */
#include "support/hostile_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "support/loopback.h"

namespace velmar::testing {

namespace {

// Per-connection state: `in` gathers bytes until a whole request is there, and `answered` stops
// later input from being appended. `streaming` keeps the reply kind that Stream acts on once the
// connection is answered.
struct Peer {
  int fd = -1;
  std::string in;
  HostileReply::Kind streaming = HostileReply::Kind::Result;  // Result: still reading
  bool answered = false;
};

// The head and the Content-Length body of one request, once they are all there.
bool RequestComplete(const std::string& in, std::string& body) {
  const std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::string head = in.substr(0, headEnd);
  // The head is lowercased so that a header written as "Content-Length" or "content-length" is
  // found the same way.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:", so the number starts right after the colon, and
  // stoul skips the space before it. With no such header the body length is 0, which suits a bare
  // GET.
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  // Example: a 40-byte head, then "\r\n\r\n", then "Content-Length: 5" needs at least 49 bytes
  // before the request counts as complete.
  if (in.size() < headEnd + 4 + length) return false;
  body = in.substr(headEnd + 4, length);
  return true;
}

// The method name and the parameter text of the request body the client writes
// ({"method":"…","params":[…],"id":1,"jsonrpc":"2.0"}).
void SplitCall(const std::string& body, std::string& method, std::string& params) {
  const std::string methodKey = "\"method\":\"";
  // Takes the method up to the next quote and takes params from after "params": up to the last
  // ,"id":. For example, {"method":"a","params":[1,2],"id":1,...} gives "a" and "[1,2]". An output
  // whose key is missing is left as it was.
  const std::size_t m = body.find(methodKey);
  if (m != std::string::npos) {
    const std::size_t start = m + methodKey.size();
    method = body.substr(start, body.find('"', start) - start);
  }
  const std::string paramsKey = "\"params\":";
  const std::size_t p = body.find(paramsKey);
  const std::size_t end = body.rfind(",\"id\":");
  if (p != std::string::npos && end != std::string::npos && end > p)
    params = body.substr(p + paramsKey.size(), end - p - paramsKey.size());
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  // Repeats send until every byte is out, retrying on EINTR and giving up quietly on any other
  // error. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string ResultReply(const std::string& json) {
  // The handler's text goes in verbatim as the result and the id is always 1. Connection: close
  // and the false returned by Answer make this the connection's last reply.
  const std::string body = "{\"jsonrpc\":\"2.0\",\"result\":" + json + ",\"id\":1}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers a complete request; false when the connection is done with.
bool Answer(Peer& peer, const HostileHandler& handler, const std::string& body) {
  std::string method, params;
  SplitCall(body, method, params);
  const HostileReply reply = handler(method, params);
  // This is set before sending, so bytes that come in after the request are read but no longer
  // gathered.
  peer.answered = true;
  switch (reply.kind) {
    case HostileReply::Kind::Result:
      SendAll(peer.fd, ResultReply(reply.text));
      return false;
    case HostileReply::Kind::Raw:
      SendAll(peer.fd, reply.text);
      return false;
    // Silent and EndlessContinue send nothing yet. Silent is then held open by Stream with no
    // bytes at all, while EndlessContinue gets its first piece on the same pass through Stream.
    case HostileReply::Kind::Silent:
      break;
    case HostileReply::Kind::EndlessContinue:
      break;
    case HostileReply::Kind::EndlessTrailers:
      // The "0\r\n" last chunk puts the client in the trailer section, which Stream then lengthens
      // without end.
      SendAll(peer.fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n");
      break;
  }
  peer.streaming = reply.kind;
  return true;
}

// One more piece of an endless reply, as much as the socket takes without waiting.
bool Stream(Peer& peer) {
  std::string piece;
  if (peer.streaming == HostileReply::Kind::EndlessContinue) {
    // 64 copies per call make each non-blocking send worth the syscall.
    for (int i = 0; i < 64; ++i) piece += "HTTP/1.1 100 Continue\r\n\r\n";
  } else if (peer.streaming == HostileReply::Kind::EndlessTrailers) {
    for (int i = 0; i < 64; ++i) piece += "X-Trailer: more\r\n";
  } else {
    // Any other kind, such as Silent, keeps the connection open without writing.
    return true;
  }
  const ssize_t n = ::send(peer.fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Only a real send error, such as the client having closed, ends the connection. A full socket
  // buffer just waits for the next pass.
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

[[noreturn]] void Serve(int listener, const HostileHandler& handler) {
  std::vector<Peer> peers;
  for (;;) {
    // The listener is always at index 0, so peers[i] matches fds[i + 1]. The 5 ms timeout keeps
    // endless streams flowing even when no input arrives.
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const Peer& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    // _exit leaves the child without running destructors or atexit handlers it shares with the
    // parent's test process.
    if (::poll(fds.data(), fds.size(), 5) < 0 && errno != EINTR) ::_exit(1);

    std::vector<Peer> kept;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool open = true;
      if (fds[i + 1].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          open = false;  // the client is gone
        } else if (n > 0 && !peer.answered) {
          peer.in.append(buffer, static_cast<std::size_t>(n));
          std::string body;
          if (RequestComplete(peer.in, body)) open = Answer(peer, handler, body);
        }
      }
      // Streaming happens on every pass, not only on poll events, which is what keeps an endless
      // reply going.
      if (open && peer.answered) open = Stream(peer);
      if (open) {
        kept.push_back(std::move(peer));
      } else {
        ::close(peer.fd);
      }
    }
    peers = std::move(kept);

    // New connections are added only after the peer loop, so this pass's fds never get out of step
    // with peers.
    if (fds[0].revents != 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Peer peer;
        peer.fd = fd;
        peers.push_back(std::move(peer));
      }
    }
  }
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

HostileServer::HostileServer(HostileHandler handler) {
  // The child serves on the socket; the parent's copy is closed on return.
  const LoopbackListener listener(64);
  // The port is read before fork so that the parent, which only connects, still knows it.
  port_ = listener.port();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("HostileServer: fork failed");
  // Serve never returns, so the child never falls back into the test's code.
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    Serve(listener.fd(), handler);
  }
}

HostileServer::~HostileServer() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace velmar::testing
