// A bare HTTP client for the receiver's tests: a TCP connection to a port of
// the IPv6 loopback (or of 127.0.0.1 from a chosen loopback address), bytes
// sent as given, and answers read with a bounded wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

class RawHttpClient {
 public:
  explicit RawHttpClient(uint16_t port) {
    fd_ = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // To 127.0.0.1:`port` from the loopback address `source` (127.0.0.x).
  RawHttpClient(uint16_t port, const char* source) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                     bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
                     connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawHttpClient() { Close(); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Sends `bytes` and the end of this side's data in one segment (the
  // receiver sees both in one wake-up).
  bool SendAndEnd(const std::string& bytes) const {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE) != static_cast<ssize_t>(bytes.size()))
      return false;
    return shutdown(fd_, SHUT_WR) == 0;
  }

  bool Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `count` bytes have come, the peer closed, or `limit` passed.
  std::string Read(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Everything until the peer closes (bounded).
  std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return Read(SIZE_MAX, limit);
  }
  // True once a read saw the end of the connection (or a reset).
  bool Closed() const { return closed_; }
  // Whether anything (data or the end) is waiting right now.
  bool Readable() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};
