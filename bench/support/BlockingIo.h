// BlockingIo: exact-length sends and bounded reads over a blocking socket,
// for the benchmarks' plain clients and servers that stand beside the agent.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace benchsupport {

// Reads exactly `len` bytes; false on an end, an error or a wait of more
// than `wait_ms` for the next bytes.
inline bool RecvAll(int fd, char* buf, size_t len, int wait_ms) {
  size_t got = 0;
  while (got < len) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, wait_ms) <= 0) return false;
    ssize_t n = recv(fd, buf + got, len - got, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Sends all of `buf`; false on an error or a closed peer.
inline bool SendAll(int fd, const char* buf, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    ssize_t n = send(fd, buf + sent, len - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A blocking connection to 127.0.0.1:`port` with TCP_NODELAY, as the
// agent's sockets have it; -1 when it cannot be made.
inline int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace benchsupport
