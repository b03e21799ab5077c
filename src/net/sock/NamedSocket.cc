/*
 * Runs the stream socket of the base class over a file-system path. The constructor checks the
 * path length once, and binding and connecting later build their sockaddr_un from the stored
 * path_, whatever address or port the caller passed. A listener calls BindToAddr before Accept,
 * which wraps each new descriptor in a NamedSocket with the listener's path. Failures surface as
 * exceptions, never as return codes.
 */
#include "net/sock/NamedSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sys/un.h>

namespace {

// A unix socket address holds the path and its terminating NUL.
constexpr size_t kMaxPathLen = sizeof(sockaddr_un::sun_path) - 1;

IpAddr NoNetworkAddr() {
  return IpAddr::V4(0xff, 0xff, 0xff, 0xff);
}

// Runs in the constructor's initializer list, so an overlong path never reaches path_. With a
// 108-byte sun_path, 107 characters pass and 108 throw.
const std::string& CheckedPath(const std::string& path) {
  if (path.size() > kMaxPathLen) throw SocketException("Named socket path too long: " + path);
  return path;
}

// The copy has no bound of its own and relies on CheckedPath having limited the path.
// Zero-initializing the struct supplies the terminating NUL, even after 107 characters.
sockaddr_un PathAddr(uint16_t family, const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = family;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return sa;
}

}  // namespace

NamedSocket::NamedSocket(const SocketSettings& settings, const std::string& path, const NicAddressList& local_nics)
    : StandardSocket(settings, AF_UNIX, SOCK_STREAM, 0, local_nics), path_(CheckedPath(path)) {
  sock_type_ = NICADDRTYPE_NAMED;
  peer_addr_ = NoNetworkAddr();
  peer_name_ = "localhost:" + path_;
}

// No length check here: Accept passes the listener's path_, which the public constructor has
// already checked.
NamedSocket::NamedSocket(const SocketSettings& settings, int fd, const std::string& path,
                         const NicAddressList& local_nics)
    : StandardSocket(settings, fd, AF_UNIX, NoNetworkAddr(), "localhost:" + path, local_nics), path_(path) {
  sock_type_ = NICADDRTYPE_NAMED;
}

void NamedSocket::Connect(const char*, uint16_t) {
  ConnectToPath();
}
void NamedSocket::Connect(const sockaddr*, socklen_t) {
  ConnectToPath();
}
void NamedSocket::BindToAddr(uint16_t) {
  BindToPath();
}

void NamedSocket::BindToPath() {
  sockaddr_un sa = PathAddr(family_, path_);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    throw SocketException("Unable to bind to named socket: " + path_ + ". SysErr: " + std::strerror(errno));
  }
  peer_name_ = "Listen(named socket: " + path_ + ")";
}

void NamedSocket::ConnectToPath() {
  sockaddr_un sa = PathAddr(family_, path_);
  // Non-blocking mode lets poll below bound the wait, since a blocking connect could outlast it.
  // The old flags are kept so that a connected socket goes back to the caller's mode.
  int flags = fcntl(fd_, F_GETFL, 0);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    fcntl(fd_, F_SETFL, flags);
    return;
  }
  // Saved at once, because later calls may overwrite errno.
  int err = errno;
  if (err != EINPROGRESS) {
    throw SocketConnectException("Unable to connect to: " + path_ + ". SysErr: " + std::strerror(err));
  }
  pollfd watch{fd_, POLLOUT, 0};
  int ready = poll(&watch, 1, 5000);
  if (ready < 0) {
    throw SocketConnectException("Error connecting to: " + path_ + ". SysErr: " + std::strerror(errno));
  }
  if (ready == 0) throw SocketConnectException("Timeout connecting to: " + path_);
  // poll reports these conditions without being asked for them, so a wakeup alone does not prove
  // that the connection stands.
  if (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    throw SocketConnectException("Unable to establish connection: " + path_);
  }
  fcntl(fd_, F_SETFL, flags);
}

std::unique_ptr<Socket> NamedSocket::Accept(sockaddr* addr, socklen_t* addr_len) {
  int fd = accept(fd_, addr, addr_len);
  if (fd == -1) throw SocketException(std::string("Error during socket accept(): ") + std::strerror(errno));
  try {
    return std::unique_ptr<Socket>(new NamedSocket(settings_, fd, path_, local_nics_));
  } catch (...) {
    close(fd);
    throw;
  }
}

// Throws instead of returning a count, as do the three overrides below, so no data moves through
// these calls.
int64_t NamedSocket::read(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) {
  throw SocketException("Named socket doesn't support gds");
}
int64_t NamedSocket::write(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) {
  throw SocketException("Named socket doesn't support gds");
}
int NamedSocket::readv(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) {
  throw SocketException("Named socket doesn't support gds");
}
int NamedSocket::writev(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) {
  throw SocketException("Named socket doesn't support gds");
}
