// The bench's baseline: the least an epoll server on one thread must do to
// answer the receiver's requests. It reads each request until its headers
// and Content-Length bytes of body have come, and sends the receiver's 200
// answer, keeping the connection when the request asked for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

class MinimalEpollServer {
 public:
  // Listens on the IPv6 loopback, on a free port, with the receiver's
  // backlog.
  explicit MinimalEpollServer(int backlog);
  ~MinimalEpollServer();
  uint16_t Port() const { return port_; }

  // The name of the server's thread.
  static constexpr const char* kThreadName = "minimal-epoll";

 private:
  void Loop();
  // False when the connection is to be closed.
  bool Serve(int fd, std::string& pending);

  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::unordered_map<int, std::string> pending_;
  std::thread thread_;
};
