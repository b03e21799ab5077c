/*
 * Opens a listening socket and then a second socket connected to it, and keeps both descriptors
 * until destruction. Nothing here accepts, so the filling connection keeps its place in the queue.
 */
#include "cluster-sim/SimFullBacklog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/sock/SocketExceptions.h"

namespace sim {

namespace {

std::string Failed(const char* what, int err) { return std::string(what) + " failed: " + std::strerror(err); }

}  // namespace

SimFullBacklog::SimFullBacklog(const std::string& ipv4, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) throw SocketException("not an IPv4 address: " + ipv4);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw SocketException(Failed("socket()", errno));
  const int on = 1;
  (void)setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // A backlog of 0 keeps one finished connection waiting; with that one in
  // the queue the queue is full.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listen_fd_, 0) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    const int err = errno;
    close(listen_fd_);
    throw SocketException(Failed("bind() or listen()", err));
  }
  // Must follow listen, or the connect would be refused. The kernel completes the handshake
  // without an accept, so this blocking connect can return.
  filler_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_fd_ < 0 || connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    // Closed by hand because the destructor does not run for an object whose constructor throws.
    if (filler_fd_ >= 0) close(filler_fd_);
    close(listen_fd_);
    throw SocketException(Failed("filling connect()", err));
  }
}

SimFullBacklog::~SimFullBacklog() {
  close(filler_fd_);
  close(listen_fd_);
}

}  // namespace sim
