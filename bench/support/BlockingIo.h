// BlockingIo: exact-length sends and bounded reads over a blocking socket,
// for the benchmarks' plain clients and servers that stand beside the agent.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace benchsupport
