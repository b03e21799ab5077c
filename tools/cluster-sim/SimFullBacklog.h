// SimFullBacklog: a TCP address whose connects are never answered. It
// listens with an accept queue of one, fills that queue with a connection of
// its own and never accepts, so the kernel drops every further SYN: a peer's
// connect neither succeeds nor is refused until its own time-out ends it.
//
// Ownership: owns the listening socket and the filling connection; both are
// closed at destruction. Threading: no thread of its own; construct and
// destroy on one thread.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class SimFullBacklog {
 public:
  // Binds `ipv4`:`port` (dotted text). Throws SocketException when the
  // address cannot be bound or the queue cannot be filled.
  SimFullBacklog(const std::string& ipv4, uint16_t port);
  ~SimFullBacklog();
  SimFullBacklog(const SimFullBacklog&) = delete;
  SimFullBacklog& operator=(const SimFullBacklog&) = delete;

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
};

}  // namespace sim
