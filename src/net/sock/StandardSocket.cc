/*
 * Implements the Socket interface on plain kernel sockets, for streams and datagrams. Each object
 * owns one descriptor and, until Listen, an epoll instance that watches it for input. Timed
 * receives wait in EpollWait and then read through Recv or Recvfrom, while WaitForIncomingData
 * polls the descriptor directly. WaitForIncomingData and RecvT share recv_ready_hint_, which lets
 * a stream receive try a read before it waits; Send clears it. Sends loop until the whole buffer
 * is taken, and failures surface as exceptions.
 */
#include "net/sock/StandardSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "net/sock/NetworkCard.h"
#include "net/sock/SocketTk.h"

namespace {

std::string ErrText(int err) {
  return std::strerror(err);
}

// The address and port of a socket address of length 28 (IPv6) or another
// length (IPv4); scope id -1.
IpAddr AddrOf(const sockaddr* addr, socklen_t len, uint16_t* port) {
  if (len == sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    *port = ntohs(in6->sin6_port);
    return IpAddr::V6(in6->sin6_addr.s6_addr);
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  *port = ntohs(in->sin_port);
  return IpAddr::FromInAddr(in->sin_addr.s_addr);
}

// The socket address of `addr` at `port`: a sockaddr_in6 for IPv6 (with
// `scope` unless it is -1), else a sockaddr_in; `family` fills the family
// field. Returns its length.
socklen_t MakeSockaddr(const IpAddr& addr, uint16_t port, int family, int64_t scope, sockaddr_storage* out) {
  std::memset(out, 0, sizeof(*out));
  if (addr.type == IPADDR_IPV6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = static_cast<sa_family_t>(family);
    in6->sin6_port = htons(port);
    std::memcpy(in6->sin6_addr.s6_addr, addr.addr, 16);
    if (scope != -1) in6->sin6_scope_id = static_cast<uint32_t>(scope);
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(out);
  in->sin_family = static_cast<sa_family_t>(family);
  in->sin_port = htons(port);
  std::memcpy(&in->sin_addr, addr.addr, 4);
  return sizeof(sockaddr_in);
}

}  // namespace

// Creates the descriptor itself, so InitEpoll is told to close it on failure: the destructor does
// not run for an object whose constructor threw.
StandardSocket::StandardSocket(const SocketSettings& settings, int domain, int type, int protocol,
                               const NicAddressList& local_nics)
    : PooledSocket(local_nics),
      settings_(settings),
      fd_(socket(domain, type, protocol)),
      family_(static_cast<uint16_t>(domain)),
      is_datagram_(type == SOCK_DGRAM) {
  if (fd_ == -1) throw SocketException("Failed socket() err=" + ErrText(errno));
  InitEpoll(true);
}

// Adopts an already connected descriptor. Until the constructor returns, the caller still owns fd
// and must close it if this throws, as Accept and CreateSocketPair do. is_datagram_ is false, so a
// receive of zero bytes counts as the peer closing.
StandardSocket::StandardSocket(const SocketSettings& settings, int fd, uint16_t family, const IpAddr& peer,
                               const std::string& peer_name, const NicAddressList& local_nics)
    : PooledSocket(local_nics), settings_(settings), fd_(fd), family_(family), is_datagram_(false) {
  peer_addr_ = peer;
  peer_name_ = peer_name;
  InitEpoll(false);
}

void StandardSocket::InitEpoll(bool close_fd_on_failure) {
  epoll_fd_ = epoll_create(1);
  if (epoll_fd_ == -1) {
    // Saved first, because close may overwrite errno before the message is built.
    int err = errno;
    if (close_fd_on_failure) close(fd_);
    throw SocketException("Failed epoll_create() err=" + ErrText(err));
  }
  conn_timeout_ms_ = settings_.Values().timeout_sock_conn_ms;
  epoll_event event{};
  // Level-triggered: bytes left unread by one receive make the next wait return at once. EPOLLERR
  // and EPOLLHUP are reported without being asked for.
  event.events = EPOLLIN;
  event.data.u64 = 0;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd_, &event) == -1) {
    int err = errno;
    close(epoll_fd_);
    epoll_fd_ = -1;
    if (close_fd_on_failure) close(fd_);
    throw SocketException("Failed epoll_ctl() err=" + ErrText(err));
  }
}

StandardSocket::~StandardSocket() {
  if (epoll_fd_ != -1) close(epoll_fd_);
  close(fd_);
}

// Sets the outputs only after both sockets exist, so a failure leaves *first and *second as they
// were. Both ends carry a loopback peer address, and each is named after its own descriptor
// number, for example "Localhost:PeerFD#7".
void StandardSocket::CreateSocketPair(const SocketSettings& settings, int family, int type, int protocol,
                                      const NicAddressList& local_nics, std::unique_ptr<StandardSocket>* first,
                                      std::unique_ptr<StandardSocket>* second) {
  int fds[2];
  if (socketpair(family, type, protocol, fds) != 0) {
    throw SocketConnectException("Unable to create local SocketPair. SysErr: " + ErrText(errno));
  }
  IpAddr loopback;
  if (family == AF_INET6) {
    const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    loopback = IpAddr::V6(kLoopback6);
  } else {
    loopback = IpAddr::V4(127, 0, 0, 1);
  }
  auto family16 = static_cast<uint16_t>(family);
  std::unique_ptr<StandardSocket> one;
  try {
    one = std::make_unique<StandardSocket>(settings, fds[0], family16, loopback,
                                           fmt::format("Localhost:PeerFD#{}", fds[0]), local_nics);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  std::unique_ptr<StandardSocket> two;
  try {
    two = std::make_unique<StandardSocket>(settings, fds[1], family16, loopback,
                                           fmt::format("Localhost:PeerFD#{}", fds[1]), local_nics);
  } catch (...) {
    close(fds[1]);
    throw;  // `one` closes its own descriptor
  }
  *first = std::move(one);
  *second = std::move(two);
}

void StandardSocket::Connect(const char* host, uint16_t port) {
  Socket::Connect(host, port, family_, SOCK_STREAM);
}

// Connects in non-blocking mode so that poll, not the kernel's own retry period, limits the wait
// to conn_timeout_ms_. The peer is named before the attempt because the error texts below use
// peer_name_.
void StandardSocket::Connect(const sockaddr* addr, socklen_t addr_len) {
  uint16_t port = 0;
  peer_addr_ = AddrOf(addr, addr_len, &port);
  // A socket bound to a local NIC first would otherwise name its own
  // endpoint in every message about the connection.
  if (peer_name_.empty() || peer_name_from_bind_) peer_name_ = SocketTk::EndpointAddrToStr(&peer_addr_, port);
  peer_name_from_bind_ = false;

  int flags = fcntl(fd_, F_GETFL, 0);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd_, addr, addr_len) == 0) {
    fcntl(fd_, F_SETFL, flags);
    return;
  }
  int err = errno;
  if (err != EINPROGRESS) {
    throw SocketConnectException(fmt::format("Cant connect to peer={} err='{}'", peer_name_, ErrText(err)));
  }
  pollfd watch{fd_, POLLOUT, 0};
  int ready = poll(&watch, 1, conn_timeout_ms_);
  if (ready < 0) {
    throw SocketConnectException("Error connecting to: " + peer_name_ + ". SysErr: " + ErrText(errno));
  }
  if (ready == 0) {
    throw SocketConnectException(fmt::format("Timeout(timeo={}ms) connecting to: {}", conn_timeout_ms_, peer_name_));
  }
  // A refused connection also makes poll return a positive result, so the event bits separate
  // failure from a completed connect.
  if (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    throw SocketConnectException(fmt::format("Cant connect to {}", peer_name_));
  }
  // Restores the earlier mode, normally blocking, on which Send relies: a non-blocking send fails
  // with EAGAIN once the send buffer is full, and Send would throw.
  fcntl(fd_, F_SETFL, flags);
}

void StandardSocket::BindToAddr(uint16_t port) {
  int result;
  if (family_ == AF_INET6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    sa.sin6_port = htons(port);
    result = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } else {
    sockaddr_in sa{};
    sa.sin_family = family_;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    result = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  if (result != 0) {
    throw SocketException(fmt::format("Unable to bind to port: {}. SysErr: {}", port, ErrText(errno)));
  }
  peer_name_ = fmt::format("Listen(Port: {})", port);
  peer_name_from_bind_ = true;
}

void StandardSocket::Bind(const IpAddr& addr, uint16_t port) {
  sockaddr_storage sa;
  socklen_t len = MakeSockaddr(addr, port, family_, -1, &sa);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    throw SocketException("Unable to bind to " + SocketTk::EndpointAddrToStr(&addr, port) +
                          ". SysErr: " + ErrText(errno));
  }
  peer_name_ = "Listen" + SocketTk::EndpointAddrToStr(&addr, port);
  peer_name_from_bind_ = true;
}

// Tries base_port and then the ports after it, up to port_shift further, on the same descriptor,
// since a failed bind leaves it unbound. Any bind error moves on to the next port, and only the
// last one is reported. A link-local IPv6 address takes its scope id along, because the address
// alone does not tell the kernel which interface is meant.
void StandardSocket::Bind(const IpAddr& addr, uint16_t base_port, uint16_t port_shift) {
  bool with_scope = addr.type == IPADDR_IPV6 && addr.IsLinkLocal();
  if (with_scope && addr.scope_id == -1) LOG(GENERAL, WARN, "should set scope id cause a ipv6 local link addr");
  int last_err = EADDRNOTAVAIL;
  // The range ends at the last port: a wrapped number would land on port 0,
  // an arbitrary ephemeral port.
  for (unsigned shift = 0; shift <= port_shift && unsigned{base_port} + shift <= 65535; ++shift) {
    // The loop condition keeps the sum within 16 bits, so the cast loses nothing: base 65530 with
    // shift 10 tries 65530 to 65535 and stops.
    auto port = static_cast<uint16_t>(base_port + shift);
    sockaddr_storage sa;
    socklen_t len = MakeSockaddr(addr, port, family_, with_scope ? addr.scope_id : -1, &sa);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
      peer_name_ = "Listen" + SocketTk::EndpointAddrToStr(&addr, port);
      peer_name_from_bind_ = true;
      return;
    }
    last_err = errno;
  }
  LOG(GENERAL, WARN, "Failed to bind to addr. base_port={} port_shift={}", base_port, port_shift);
  throw SocketException(fmt::format("Unable to bind to ip: {} port: {}~{}. SysErr: {}", addr.ToStr(), base_port,
                                    unsigned{base_port} + port_shift, ErrText(last_err)));
}

// A listening socket hands out connections and is not read, so its epoll instance is released.
// WaitForIncomingData still works afterwards because it polls fd_, whereas RecvT and RecvfromT
// need the epoll instance.
void StandardSocket::Listen() {
  if (listen(fd_, 1024) != 0) throw SocketException("listen: " + ErrText(errno));
  if (epoll_fd_ != -1) {
    close(epoll_fd_);
    epoll_fd_ = -1;
  }
}

std::unique_ptr<Socket> StandardSocket::Accept(sockaddr* addr, socklen_t* addr_len) {
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof(peer);
  int fd = accept(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len);
  if (fd == -1) throw SocketException("Failed accept() err=" + ErrText(errno));
  // As accept(2) does, this copies no more than the caller's buffer holds but reports the full
  // length: with room for 16 bytes and an IPv6 peer, 16 bytes are copied and the length becomes
  // 28.
  if (addr && addr_len) {
    std::memcpy(addr, &peer, std::min<socklen_t>(*addr_len, peer_len));
    *addr_len = peer_len;
  }
  uint16_t port = 0;
  IpAddr peer_ip = AddrOf(reinterpret_cast<sockaddr*>(&peer), peer_len, &port);
  try {
    return std::make_unique<StandardSocket>(settings_, fd, family_, peer_ip,
                                            SocketTk::EndpointAddrToStr(&peer_ip, port), local_nics_);
  } catch (...) {
    // The adopting constructor does not close fd when it throws.
    close(fd);
    throw;
  }
}

void StandardSocket::Shutdown() {
  if (shutdown(fd_, SHUT_WR) != 0) throw SocketException("Error during socket shutdown(): " + ErrText(errno));
}

// Ends sending, then drops input in pieces of up to 128 bytes until the peer closes, which RecvT
// signals with the SocketDisconnectException caught here. The time-out applies to each receive, so
// a peer that keeps sending prolongs the wait; a time-out passes to the caller as
// SocketTimeoutException.
void StandardSocket::ShutdownAndRecvDisconnect(int timeout_ms) {
  Shutdown();
  char scratch[128];
  try {
    while (RecvT(scratch, sizeof(scratch), 0, timeout_ms) > 0) {
    }
  } catch (const SocketDisconnectException&) {
  }
}

int64_t StandardSocket::read(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) {
  throw SocketException("tcp doesn't support gds");
}
int64_t StandardSocket::write(void*, uint64_t, uint64_t, uint32_t, uint64_t, uint32_t) {
  throw SocketException("tcp doesn't support gds");
}
int StandardSocket::readv(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) {
  throw SocketException("tcp doesn't support gds");
}
int StandardSocket::writev(void*, int, const uint64_t*, const uint32_t*, uint32_t, const uint64_t*, uint32_t) {
  throw SocketException("tcp doesn't support gds");
}

int64_t StandardSocket::ZcopyRecvT(std::vector<iovec>&, uint64_t, int, int) {
  LOG(GENERAL, WARN, "Reached here is unexpected as TCP does not support zero copy");
  throw SocketException("TCP does not support zero copy recv");
}

void StandardSocket::ZcopyBufferInfo(uint32_t* count, uint32_t* size) {
  *count = 0;
  *size = 0;
}

void StandardSocket::GetParityBufferInfo(char** area, uint32_t* size) {
  LOG(GENERAL, WARN, "Reached here is unexpected, tcp does not supported zero copy");
  *area = nullptr;
  *size = 0;
}

// Repeats send because one call may take only part: of 10000 bytes it may take 6000, then 4000,
// and each part is counted as it goes. A failure in between throws with part of the data already
// sent, so the message cannot simply be sent again on this stream. With len 0 no send is made.
int64_t StandardSocket::Send(const void* buf, uint64_t len, int flags) {
  timespec start = Now(CLOCK_MONOTONIC);
  const auto* bytes = static_cast<const char*>(buf);
  uint64_t done = 0;
  // After a send the next input is typically a reply still on its way, so the next RecvT goes
  // straight to its wait instead of trying an empty queue.
  recv_ready_hint_ = false;
  while (done < len) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process.
    ssize_t sent = send(fd_, bytes + done, len - done, flags | MSG_NOSIGNAL);
    if (sent < 0) throw SocketException("send(2) got errno=" + ErrText(errno));
    stats_->AddSent(static_cast<uint64_t>(sent));
    done += static_cast<uint64_t>(sent);
  }
  uint32_t elapsed = Time::MillisBetween(start, Now(CLOCK_MONOTONIC));
  if (elapsed > 1000) LOG(GENERAL, INFO, "Send used={}ms to={} sent={}", elapsed, peer_addr_.ToStr(), len);
  return static_cast<int64_t>(len);
}

int64_t StandardSocket::Sendto(const void* buf, uint64_t len, int flags, const sockaddr* to, socklen_t to_len) {
  // No call is made for an empty buffer, so this never sends an empty datagram.
  if (len == 0) return 0;
  const auto* bytes = static_cast<const char*>(buf);
  uint64_t done = 0;
  while (done < len) {
    ssize_t sent = sendto(fd_, bytes + done, len - done, flags | MSG_NOSIGNAL, to, to_len);
    if (sent < 0) {
      std::string err = ErrText(errno);
      if (to) {
        uint16_t port = 0;
        IpAddr peer = AddrOf(to, to_len, &port);
        err += ", peer_ip=" + SocketTk::EndpointAddrToStr(&peer, port) + ", peer=" + peer_name_;
      }
      LOG(GENERAL, INFO, "Failed to send msg err={}", err);
      throw SocketException("sendto(2) got err=" + err);
    }
    stats_->AddSent(static_cast<uint64_t>(sent));
    done += static_cast<uint64_t>(sent);
  }
  return static_cast<int64_t>(len);
}

// Chooses the interface for a link-local IPv6 target, whose address does not say which link it is
// on. A positive scope_id is tried alone; otherwise the scopes of the local NICs are tried in turn
// until one send succeeds. Other addresses go straight to the sockaddr overload without a scope.
int64_t StandardSocket::Sendto(const void* buf, uint64_t len, int flags, const IpAddr& addr, uint16_t port,
                               int scope_id) {
  sockaddr_storage storage;
  socklen_t sa_len = MakeSockaddr(addr, port, addr.type == IPADDR_IPV6 ? AF_INET6 : AF_INET, -1, &storage);
  auto* sa_any = reinterpret_cast<sockaddr*>(&storage);
  if (addr.type != IPADDR_IPV6 || !addr.IsLinkLocal()) return Sendto(buf, len, flags, sa_any, sa_len);
  // Refers to the same storage as sa_any, so setting the scope id here changes what the next
  // Sendto passes on.
  auto& sa = reinterpret_cast<sockaddr_in6&>(storage);

  if (scope_id > 0) {
    LOG(GENERAL, DBG, "send msg by scopeid {}", scope_id);
    sa.sin6_scope_id = static_cast<uint32_t>(scope_id);
    try {
      return Sendto(buf, len, flags, sa_any, sa_len);
    } catch (const SocketException& e) {
      LOG(GENERAL, WARN, "Failed to send with all routes. peer_ip={}, err={}", addr.ToStr(), e.what());
      throw;
    }
  }
  std::vector<uint32_t> scopes = NetworkCard::scope_id_list(local_nics_);
  if (scopes.empty()) {
    // Without a scope a link-local datagram has no route. The caller counts
    // a return as sent, so nothing sent must be a failure it can see.
    std::string err = "no IPv6 interface to reach link-local peer_ip=" + SocketTk::EndpointAddrToStr(&addr, port);
    LOG(GENERAL, WARN, "Failed to send with all routes. peer_ip={}, err={}", addr.ToStr(), err);
    throw SocketException("sendto(2) got err=" + err);
  }
  for (size_t i = 0; i < scopes.size(); ++i) {
    sa.sin6_scope_id = scopes[i];
    try {
      // Returning means that the kernel took the datagram for this scope, not that the peer is on
      // that link. With scopes 2 and 3, a failure on 2 is logged and 3 is tried; a failure on 3 is
      // thrown.
      return Sendto(buf, len, flags, sa_any, sa_len);
    } catch (const SocketException& e) {
      if (i + 1 == scopes.size()) {
        LOG(GENERAL, WARN, "Failed to send with all routes. peer_ip={}, err={}", addr.ToStr(), e.what());
        throw;
      }
      LOG(GENERAL, DBG, "Failed to send msg to peer={} scope={}", addr.ToStr(), scopes[i]);
    }
  }
  return -1;  // not reached: the last scope returns or throws
}

int64_t StandardSocket::Broadcast(const void* buf, uint64_t len, int flags, in_addr addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = family_;
  sa.sin_port = htons(port);
  sa.sin_addr = addr;
  return Sendto(buf, len, flags, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

// Serves only the text of receive errors, so a failed query gives 0 instead of throwing. Fractions
// of a second are dropped, and 0 also stands for no time-out set.
long StandardSocket::RecvTimeoutSeconds() const {
  timeval value{};
  socklen_t size = sizeof(value);
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, &size) != 0) return 0;
  return static_cast<long>(value.tv_sec);
}

// A receive that runs into SO_RCVTIMEO fails with EAGAIN and so also ends as a hard disconnect;
// the timeo value in the message helps to tell that case apart.
int64_t StandardSocket::Recv(void* buf, uint64_t len, int flags) {
  ssize_t got = recv(fd_, buf, len, flags);
  if (got > 0) {
    stats_->AddReceived(static_cast<uint64_t>(got));
    return got;
  }
  if (got < 0) {
    int err = errno;
    throw SocketDisconnectException(fmt::format("Recv() hard disconnect peer={} timeo={} err=({})", peer_name_,
                                                RecvTimeoutSeconds(), ErrText(err)));
  }
  if (is_datagram_) {
    LOG(COMMUNICATION, INFO, "Received empty udp packet peer={}", peer_name_);
    return 0;
  }
  throw SocketDisconnectException("Soft disconnect peer=" + peer_name_);
}

// Has two paths. When recv_ready_hint_ says that data is probably queued, a stream is read first
// without blocking, which saves the epoll call. Otherwise, or if the queue proves empty, it waits
// up to timeout_ms and reads through Recv. A wrong hint costs one extra recv and does not change
// the result.
int64_t StandardSocket::RecvT(void* buf, uint64_t len, int flags, int timeout_ms) {
  if (recv_ready_hint_ && !is_datagram_) {
    // What the wait below would have found at once. Nothing queued (EAGAIN)
    // falls through to the wait; an end or error of the stream is what the
    // wait's read would have met too.
    ssize_t got;
    do {
      got = recv(fd_, buf, len, flags | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      stats_->AddReceived(static_cast<uint64_t>(got));
      // A filled buffer suggests that more is queued, a short read that the queue was drained:
      // asked for 4096, getting 4096 keeps the hint and getting 1000 clears it.
      recv_ready_hint_ = static_cast<uint64_t>(got) == len;
      return got;
    }
    recv_ready_hint_ = false;
    if (got == 0) throw SocketDisconnectException("Soft disconnect peer=" + peer_name_);
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // Saved because RecvTimeoutSeconds makes a system call that may overwrite errno.
      const int err = errno;
      throw SocketDisconnectException(fmt::format("Recv() hard disconnect peer={} timeo={} err=({})", peer_name_,
                                                  RecvTimeoutSeconds(), ErrText(err)));
    }
  }
  epoll_event event{};
  const int ready = EpollWait(&event, timeout_ms);
  if (ready == 0) throw SocketTimeoutException("Recv timed out from " + peer_name_);
  // EPOLLIN is tested first because it can arrive together with EPOLLHUP: queued bytes are still
  // delivered, and the end of the stream is then reported by Recv as a disconnect.
  if (ready > 0 && (event.events & EPOLLIN)) {
    const int64_t got = Recv(buf, len, flags);
    recv_ready_hint_ = static_cast<uint64_t>(got) == len;
    return got;
  }
  if (ready > 0 && (event.events & EPOLLHUP)) throw SocketException("Recv hung up from " + peer_name_);
  if (ready > 0 && (event.events & EPOLLERR)) throw SocketException("Recv EPOLLERR from " + peer_name_);
  throw SocketException(fmt::format("Recv got '{}' from {}", ErrText(errno), peer_name_));
}

int64_t StandardSocket::Recvfrom(void* buf, uint64_t len, int flags, sockaddr* from, socklen_t* from_len) {
  ssize_t got = recvfrom(fd_, buf, len, flags, from, from_len);
  if (got > 0) {
    stats_->AddReceived(static_cast<uint64_t>(got));
    return got;
  }
  if (got < 0)
    throw SocketDisconnectException("Recvfrom(): Hard disconnect from " + peer_name_ + ": " + ErrText(errno));
  if (is_datagram_) {
    std::string ip;
    uint16_t port = 0;
    if (from) {
      ip = SocketTk::SockaddrToStr(from);
      port = from->sa_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(from)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(from)->sin_port);
    }
    LOG(COMMUNICATION, INFO, "Received empty UDP datagram. from={}, ip={}, port={}", peer_name_, ip, port);
    return 0;
  }
  throw SocketDisconnectException("Soft disconnect from " + peer_name_);
}

// Waits before every read: unlike RecvT, it neither uses nor updates recv_ready_hint_.
int64_t StandardSocket::RecvfromT(void* buf, uint64_t len, int flags, sockaddr* from, socklen_t* from_len,
                                  int timeout_ms) {
  epoll_event event{};
  const int ready = EpollWait(&event, timeout_ms);
  if (ready == 0) throw SocketTimeoutException("Receive from " + peer_name_ + " timed out");
  if (ready > 0 && (event.events & EPOLLIN)) return Recvfrom(buf, len, flags, from, from_len);
  std::string prefix = "recvfromT(): epoll(): " + peer_name_;
  if (ready > 0 && (event.events & EPOLLHUP)) throw SocketException(prefix + ": Hung up");
  if (ready > 0 && (event.events & EPOLLERR)) throw SocketException(prefix + ": Error condition");
  throw SocketException(prefix + ": " + ErrText(errno));
}

// Restarts the wait after a signal without extending it: with 1000 ms and a signal after 300.4 ms,
// 699.6 ms remain, rounded up to 700. A time-out of 0 checks once and a negative one waits without
// limit; both are retried unchanged. On failure the result is negative and errno is left for the
// caller's message.
int StandardSocket::EpollWait(epoll_event* event, int timeout_ms) {
  // The time left is measured on the clock epoll_wait waits on, not on the
  // socket's clock, which times the slow-operation lines.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms) : Clock::time_point();
  int left = timeout_ms;
  for (;;) {
    const int ready = epoll_wait(epoll_fd_, event, 1, left);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeout_ms > 0) {
      // Rounded up: the wait never ends before its time.
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // Past the deadline this gives 0, one last check; a negative value would make epoll_wait
      // wait without limit.
      left = static_cast<int>(std::max<int64_t>(rest.count(), 0));
    }
  }
}

// Returns false on a time-out. A signal raises SocketInterruptedPollException instead of
// restarting the wait as EpollWait does, so the caller regains control and decides whether to wait
// again.
bool StandardSocket::WaitForIncomingData(int timeout_ms) {
  pollfd watch{fd_, POLLIN, 0};
  int ready = poll(&watch, 1, timeout_ms);
  if (ready == 0) return false;
  if (ready > 0 && (watch.revents & POLLIN)) {
    recv_ready_hint_ = true;
    return true;
  }
  // Built only for the failures: the wait for a request is on every
  // server's hot path.
  std::string prefix = "WaitForIncomingData(): poll(): " + peer_name_;
  if (ready > 0) {
    if (watch.revents & POLLERR) throw SocketException(prefix + ": Error condition");
    if (watch.revents & POLLHUP) throw SocketException(prefix + ": Hung up");
    if (watch.revents & POLLNVAL) throw SocketException(prefix + ": Invalid request/fd");
    return false;
  }
  int err = errno;
  if (err == EINTR) throw SocketInterruptedPollException(prefix + ": " + ErrText(err));
  throw SocketException(prefix + ": " + ErrText(err));
}

void StandardSocket::SetIntOption(int level, int option, int value, const char* error_prefix) {
  if (setsockopt(fd_, level, option, &value, sizeof(value)) != 0) {
    throw SocketException(std::string(error_prefix) + ErrText(errno));
  }
}

// Zero removes the limit. Once a limit is set, a send blocked for longer fails with EAGAIN, which
// Send turns into a SocketException.
void StandardSocket::SetSendTimeo(unsigned seconds) {
  timeval value{static_cast<time_t>(seconds), 0};
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
    throw SocketException("SetSendTimeo: " + ErrText(errno));
  }
}

// Limits the blocking reads in Recv and Recvfrom; the timed receives have their own limit in the
// epoll wait. Zero removes it.
void StandardSocket::SetRecvTimeo(unsigned seconds) {
  timeval value{static_cast<time_t>(seconds), 0};
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
    throw SocketException("SetRecvTimeo: " + ErrText(errno));
  }
}

// With the default values an idle peer is probed after 3 s and then at 1 s intervals, three probes
// in all, so a dead one is noticed after about 6 s. TCP_USER_TIMEOUT is in milliseconds, does not
// follow the configuration, and also limits how long sent data may stay unacknowledged, even with
// keep-alive off.
void StandardSocket::SetSoKeepAlive(bool enable) {
  SetIntOption(SOL_SOCKET, SO_KEEPALIVE, enable ? 1 : 0, "SetSoKeepAlive: ");
  // Sockets of other families, such as Unix socket pairs, have no TCP options, and setting them
  // would throw.
  if (family_ != AF_INET && family_ != AF_INET6) return;
  const SocketConfigValues config = settings_.Values();
  SetIntOption(IPPROTO_TCP, TCP_KEEPIDLE, config.tcp_keep_idle_secs, "setSoKeepIdle: ");
  SetIntOption(IPPROTO_TCP, TCP_KEEPINTVL, config.tcp_keep_interval_secs, "setSoKeepIntvl: ");
  SetIntOption(IPPROTO_TCP, TCP_KEEPCNT, config.tcp_keep_count, "setSoKeepCnt: ");
  SetIntOption(IPPROTO_TCP, TCP_USER_TIMEOUT, 6000, "setUserTimeout: ");
}

void StandardSocket::SetSoBroadcast(bool enable) {
  if (family_ == AF_INET6) return;
  SetIntOption(SOL_SOCKET, SO_BROADCAST, enable ? 1 : 0, "SetSoBroadcast: ");
}

void StandardSocket::SetSoReuseAddr(bool enable) {
  SetIntOption(SOL_SOCKET, SO_REUSEADDR, enable ? 1 : 0, "SetSoReuseAddr: ");
}

int StandardSocket::GetSoRcvBuf() {
  int value = 0;
  socklen_t size = sizeof(value);
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0) {
    throw SocketException("GetSoRcvBuf: " + ErrText(errno));
  }
  return value;
}

void StandardSocket::SetSoRcvBuf(int size) {
  // Only ever enlarges the buffer. Linux reports the doubled size, so the full size is compared
  // here while half is requested below: for 262144, 131072 is set and 262144 is read back, if the
  // system limit allows it.
  if (GetSoRcvBuf() >= size) return;
  // The kernel doubles the value it is given; its answer is not checked, a
  // smaller buffer only slows the connection.
  int half = size / 2;
  (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &half, sizeof(half));
}

void StandardSocket::SetTcpNoDelay(bool enable) {
  SetIntOption(IPPROTO_TCP, TCP_NODELAY, enable ? 1 : 0, "SetTcpNoDelay: ");
}

void StandardSocket::SetTcpCork(bool enable) {
  SetIntOption(IPPROTO_TCP, TCP_CORK, enable ? 1 : 0, "SetTcpCork: ");
}

// Looks for the IPv4 address among at most 12 interface entries and ties the socket to the device
// that carries it. When no entry matches, the socket is not tied to a device and nothing is
// thrown.
void StandardSocket::SetSoBindToDevice(const std::string& ipv4) {
  ifreq entries[12];
  ifconf conf{};
  conf.ifc_len = sizeof(entries);
  conf.ifc_req = entries;
  if (ioctl(fd_, SIOCGIFCONF, &conf) != 0) throw SocketException("SetSoBindToDevice: " + ErrText(errno));
  int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
  for (int i = 0; i < count; ++i) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&entries[i].ifr_addr);
    if (entries[i].ifr_addr.sa_family != AF_INET || IpAddr::FromInAddr(in->sin_addr.s_addr).ToStr() != ipv4) continue;
    std::string name(entries[i].ifr_name, strnlen(entries[i].ifr_name, IFNAMSIZ));
    if (setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0) {
      throw SocketException("SetSoBindToDevice: " + ErrText(errno));
    }
    LOG(GENERAL, INFO, "bind_to_device={}", name);
  }
}
