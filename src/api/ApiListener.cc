#include "api/ApiListener.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include "common/toolkit/Log.h"

namespace {

// The kernel's queue of connections not yet accepted.
constexpr int kBacklog = SOMAXCONN;
// Without a free descriptor a waiting connection stays queued and the
// socket stays readable: pause instead of spinning.
constexpr std::chrono::milliseconds kNoDescriptorPause{100};
// Each poll ends by then at the latest; the stop itself wakes it at once.
constexpr int kPollMs = 1000;

std::string Reason(int err) {
  return std::strerror(err);
}

}  // namespace

Result<std::unique_ptr<ApiListener>> ApiListener::Open(const std::string& address, int32_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    return LormError{LormErr_InvalidArgument, "not an IPv4 address and port: " + address + ":" + std::to_string(port)};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return LormError{LormErr_InternalError, "socket: " + Reason(errno)};
  const int on = 1;
  // A restarted agent binds again while its old connections linger.
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Inherited by the accepted connections: every answer is a few small
  // frames that must not wait for more.
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    close(fd);
    return LormError{LormErr_InternalError, Reason(err)};
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    close(fd);
    return LormError{LormErr_InternalError, "eventfd: " + Reason(err)};
  }
  return std::unique_ptr<ApiListener>(new ApiListener(fd, wake, ntohs(addr.sin_port)));
}

ApiListener::ApiListener(int listen_fd, int wake_fd, int32_t port)
    : Thread("grpcaccept"), listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port) {}

ApiListener::~ApiListener() {
  Stop();
  close(listen_fd_);
  close(wake_fd_);
}

void ApiListener::StartAccepting(grpc::experimental::ExternalConnectionAcceptor& acceptor) {
  acceptor_ = &acceptor;
  Thread::Start();
}

void ApiListener::Stop() {
  TerminateSelf();
  if (IsStarted()) Join();
}

void ApiListener::TerminateSelf() {
  Thread::TerminateSelf();
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void ApiListener::Run() {
  RegSignalHandler();
  while (!IsTerminating()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) {
      LOG(GENERAL, ERR, "Failed to wait for API connections. err={}", Reason(errno));
      WaitForTerminate(kNoDescriptorPause);
      continue;
    }
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    if (!AcceptPending()) WaitForTerminate(kNoDescriptorPause);
  }
}

bool ApiListener::AcceptPending() {
  while (!IsTerminating()) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Once per shortage, not once per pause.
        if (!short_of_descriptors_) LOG(GENERAL, WARN, "Failed to accept an API connection. err={}", Reason(errno));
        short_of_descriptors_ = true;
        return false;
      }
      LOG(GENERAL, WARN, "Failed to accept an API connection. err={}", Reason(errno));
      return true;
    }
    short_of_descriptors_ = false;
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters params;
    params.listener_fd = listen_fd_;
    params.fd = fd;
    // The server owns the descriptor from here on, and closes it when it is
    // not (or no longer) serving.
    acceptor_->HandleNewConnection(&params);
  }
  return true;
}
