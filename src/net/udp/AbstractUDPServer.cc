/*
 * Receives UDP messages on one or several bound sockets and sends datagrams out through the same
 * sockets. The constructor opens and binds the sockets and arms them in one epoll set; the
 * listening thread then reads one datagram per event, drops its own and malformed ones, hands the
 * rest to HandleRequest and re-arms the socket. Senders pick a socket by the CIDR of the
 * destination or by a general rotation, and a failed send moves that rotation on. send_mutex_ is
 * taken before idx_mutex_ wherever both are held, and it keeps a chosen socket alive until its
 * send is done.
 */
#include "net/udp/AbstractUDPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/Time.h"
#include "net/msg/OpCodes.h"
#include "net/sock/SocketTk.h"

namespace {

constexpr int kMaxEvents = 512;
// Bounds how long an idle loop waits before it looks at IsTerminating again.
constexpr int kEpollWaitMs = 1;
constexpr uint32_t kThrottleFlushMs = 250;
// Operation codes that HandleEpollEvents maps to EPOLL_CTL_ADD and EPOLL_CTL_MOD; it ignores other
// values.
constexpr int kEpollAdd = 1;
constexpr int kEpollMod = 3;

IpAddr LoopbackV4() { return IpAddr::V4(127, 0, 0, 1); }

char* AllocPageAligned() {
  void* mem = nullptr;
  long page = sysconf(_SC_PAGESIZE);
  // posix_memalign needs a power-of-two alignment, so a failed sysconf (-1) falls back to 4096.
  // The memory belongs to free(), not delete; a null result makes InitSock give up the socket.
  if (posix_memalign(&mem, page > 0 ? static_cast<size_t>(page) : 4096, UdpSocket::kBufSize) != 0) return nullptr;
  return static_cast<char*>(mem);
}

// The sender's address text without its port.
std::string SenderText(const sockaddr* from, socklen_t len) {
  IpAddr addr;
  // The kernel sets the length to the size of the sender's address, so it tells the families
  // apart: 28 bytes for sockaddr_in6, 16 for sockaddr_in.
  if (len == sizeof(sockaddr_in6)) {
    addr = IpAddr::V6(reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr.s6_addr);
  } else {
    addr = IpAddr::FromInAddr(reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr);
  }
  return addr.ToStr();
}

}  // namespace

AbstractUDPServer::AbstractUDPServer(const std::string& thread_name, NetFilter* filter,
                                     const std::list<NicAddress>& nics, AckCache* ack_cache, unsigned short port,
                                     bool use_port_shift, unsigned short port_shift, std::string local_ip,
                                     UdpServerEnv env)
    : Thread(thread_name),
      filter_(filter),
      ack_cache_(ack_cache),
      local_nics_(nics),
      env_(std::move(env)),
      local_ip_(std::move(local_ip)) {
  // Runs before the epoll set exists, so this throw leaves no descriptor behind. A configured
  // local address must belong to a local NIC with a known scope; an empty one skips the check.
  if (!local_ip_.empty()) {
    local_scope_id_ = GetScopeIdByIP(local_ip_);
    if (local_scope_id_ < 0) throw ModuleInitException("Failed to get scope id, local_ip=" + local_ip_);
  }
  epoll_fd_ = epoll_create(10);
  if (epoll_fd_ < 0) throw ModuleInitException(std::string("epoll_create failed: ") + strerror(errno));
  LOG(GENERAL, DBG, "local_scope_id={} enable_mc={}", local_scope_id_, env_.enable_multi_channel);

  if (!env_.enable_multi_channel) {
    // Without multi-channel a single IPv6 socket on the wildcard address serves everything, and
    // its failure is fatal through the empty-list check below.
    std::unique_ptr<UdpSocket> sock = InitSock(port, use_port_shift, port_shift, "", IPADDR_IPV6);
    if (!sock) {
      LOG(GENERAL, INFO, "Unabled to initialize udp socket");
    } else {
      sockets_.push_back(std::move(sock));
    }
  } else {
    for (const NicAddress& nic : env_.local_nic_list) {
      if (nic.type != NICADDRTYPE_STANDARD) continue;
      std::string text = nic.ip.ToStr();
      std::unique_ptr<UdpSocket> sock = InitSock(port, use_port_shift, port_shift, text, nic.ip.type);
      // One NIC that cannot be bound is skipped; the server starts as long as at least one socket
      // was made.
      if (!sock) {
        LOG(GENERAL, INFO, "Unabled to initialize socket {}", text);
        continue;
      }
      std::string cidr = CidrOf(nic.ip);
      int cidr_id = env_.cidr_to_id.get()(cidr);
      sock->socket->cidr_ = cidr;
      sock->socket->cidr_id_ = static_cast<uint32_t>(cidr_id);
      LOG(GENERAL, CTX, "Add udp socket cidr={} cidr_id={} bind_ip={}", cidr, cidr_id, sock->socket->peer_name_);
      sockets_.push_back(std::move(sock));
      if (!cidr.empty()) {
        ScopedLock lock(idx_mutex_);
        // The pair holds the rotation position and the number of sockets in this CIDR. Two NICs in
        // the same CIDR give (0, 1) and then (0, 2).
        auto [it, added] = cidr_socks_.emplace(cidr, std::make_pair(0, 1));
        if (!added) ++it->second.second;
      }
    }
  }
  if (sockets_.empty()) {
    // The destructor does not run when a constructor throws, so the epoll descriptor has to be
    // closed here.
    close(epoll_fd_);
    throw ModuleInitException("Unable to initialize the socket");
  }
  // Arming may close a socket, which edits the list: arm from a snapshot.
  std::vector<UdpSocket*> to_arm;
  for (auto& sock : sockets_) to_arm.push_back(sock.get());
  for (UdpSocket* sock : to_arm) HandleEpollEvents(sock, kEpollAdd);
}

// The listening thread must have ended before this runs, because ListenLoop uses the sockets and
// the epoll descriptor without a lock. The two locks only hold off senders.
AbstractUDPServer::~AbstractUDPServer() {
  {
    ScopedLock send_lock(send_mutex_);
    ScopedLock idx_lock(idx_mutex_);
    sockets_.clear();
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

std::string AbstractUDPServer::CidrOf(const IpAddr& addr) const {
  return env_.query_cidr.get()(addr);
}

// Changes only how GetUdpSock and UdpSockIdxInc choose among the sockets; which sockets exist was
// settled in the constructor by env_.enable_multi_channel.
void AbstractUDPServer::SetMultiChannel(bool on) {
  ScopedLock lock(idx_mutex_);
  multi_channel_ = on;
}

// Empty or unparsable text yields the wildcard of the wanted type, so a bad address widens the
// bind instead of failing it. Parsed text keeps its own address type, whatever `type` says.
IpAddr AbstractUDPServer::StrToIPAddr(const std::string& ip, IpAddrType type) {
  IpAddr wildcard;
  if (type == IPADDR_IPV6) wildcard = IpAddr::V6(in6addr_any.s6_addr);
  if (ip.empty()) return wildcard;
  IpAddr parsed;
  if (!SocketTk::IpstrToAddr(ip.c_str(), &parsed)) {
    LOG(GENERAL, WARN, "IpstrToAddr failed. Local IP will not be bound");
    return wildcard;
  }
  return parsed;
}

// Finds the NIC with exactly this address and returns its scope. The result is -1 for empty or
// unparsable text, for an address no local NIC has, and for a NIC whose scope is 0xFFFFFFFF.
int AbstractUDPServer::GetScopeIdByIP(const std::string& ip) {
  if (ip.empty()) return -1;
  IpAddr addr;
  if (!SocketTk::IpstrToAddr(ip.c_str(), &addr)) {
    LOG(GENERAL, ERR, "Failed to exec IpstrToAddr, ip={}", ip);
    return -1;
  }
  // Only the first 4 bytes of an IPv4 address count; comparing 16 would let the unused rest
  // decide.
  size_t width = addr.type == IPADDR_IPV6 ? 16 : 4;
  for (const NicAddress& nic : local_nics_) {
    if (nic.ip.type != addr.type || std::memcmp(nic.ip.addr, addr.addr, width) != 0) continue;
    return nic.scope == 0xFFFFFFFF ? -1 : static_cast<int>(nic.scope);
  }
  LOG(GENERAL, ERR, "Failed to get scope id in local nic list, ip={}", ip);
  return -1;
}

// Builds, binds and equips one socket, and also sets own_port_ and own_addr_, by which
// IsDGramFromSelf knows this server's datagrams. A SocketException or a missing buffer is logged
// and gives nullptr; the half-built record is dropped on return, which closes its descriptor.
std::unique_ptr<UdpSocket> AbstractUDPServer::InitSock(unsigned short port, bool use_port_shift,
                                                       unsigned short port_shift, const std::string& ip,
                                                       IpAddrType type) {
  IpAddr bind_addr = StrToIPAddr(ip, type);
  // Kept in network byte order, so that it compares directly with the port in a sender's sockaddr.
  own_port_ = htons(port);
  if (type == IPADDR_IPV6) {
    IpAddr v4 = LoopbackV4();
    own_addr_ = SocketTk::Ipv4ToMappedIpv6(&v4);
    if (bind_addr.type == IPADDR_IPV6 && bind_addr.IsLinkLocal()) bind_addr.scope_id = GetScopeIdByIP(ip);
  } else {
    own_addr_ = LoopbackV4();
  }
  auto record = std::make_unique<UdpSocket>();
  const char* protocol = type == IPADDR_IPV6 ? "ipv6" : type == IPADDR_IPV4 ? "ipv4" : "unknown";
  try {
    record->socket = std::make_unique<StandardSocket>(
        env_.socket_settings.get(), type == IPADDR_IPV6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0, local_nics_);
    StandardSocket& sock = *record->socket;
    // IPv6 has no broadcast, so only IPv4 sockets ask for it.
    if (type == IPADDR_IPV4) sock.SetSoBroadcast(true);
    sock.SetSoReuseAddr(true);
    sock.SetSoRcvBuf(env_.tcp_buf_size);
    if (use_port_shift) {
      // With address reuse on, Linux may let two UDP sockets share a port, and a bind to a busy
      // one could succeed. Off, that bind fails and the search goes on to the next port of the
      // range.
      sock.SetSoReuseAddr(false);
      sock.Bind(bind_addr, port, port_shift);
    } else {
      sock.Bind(bind_addr, port);
    }
    // The port asked for may not be the one obtained: 0 lets the kernel choose, and a shift may
    // end on a later port. The bound address gives the real one.
    if (port == 0 || use_port_shift) {
      sockaddr_storage bound{};
      socklen_t len = type == IPADDR_IPV6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      if (getsockname(sock.GetFD(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        throw SocketException(std::string("getsockname() failed: ") + strerror(errno));
      own_port_ = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
    }
    LOG(GENERAL, INFO, "Listening for UDPserver fd={} ip={} port={} protocol={}", sock.GetFD(), ip, ntohs(own_port_),
        protocol);
  } catch (const SocketException& e) {
    LOG(GENERAL, ERR, "UDP socket {}", e.what());
    return nullptr;
  }
  record->resp_buf = AllocPageAligned();
  record->recv_buf = AllocPageAligned();
  if (!record->resp_buf || !record->recv_buf) {
    // A socket without its buffers could neither receive nor answer.
    LOG(GENERAL, ERR, "UDP socket {}", "buffer allocation failed");
    return nullptr;
  }
  return record;
}

// Keeps exceptions from leaving the thread: they go to the owning application when there is one,
// else to the log. An epoll_wait failure makes ListenLoop return normally and so ends the thread
// without reaching either handler.
void AbstractUDPServer::Run() {
  Thread::RegSignalHandler();
  try {
    ListenLoop();
    LOG(GENERAL, DBG, "Module stopped");
  } catch (std::exception& e) {
    if (ThreadingApp* app = Thread::CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Module failed: {}", e.what());
    }
  }
}

void AbstractUDPServer::ListenLoop() {
  epoll_event events[kMaxEvents];
  Time last_flush;
  while (!IsTerminating()) {
    // Refused datagrams are logged a few per second; the count of those left
    // out is reported soon after their burst has ended.
    if (last_flush.ElapsedMS() >= kThrottleFlushMs) {
      LogThrottle::FlushAll();
      last_flush.SetToNow();
    }
    int count = epoll_wait(epoll_fd_, events, kMaxEvents, kEpollWaitMs);
    if (count < 0) {
      // A signal is no failure; going round again also checks IsTerminating.
      if (errno == EINTR) continue;
      LOG(GENERAL, ERR, "Unrecoverable epoll_wait error. sys_err={}", strerror(errno));
      return;
    }
    for (int i = 0; i < count; ++i) HandleNewData(static_cast<UdpSocket*>(events[i].data.ptr));
  }
}

// Adds or re-arms a socket. If the set refuses it for a reason other than ENOENT, the socket is
// closed and destroyed here, so callers must not touch `sock` afterwards.
void AbstractUDPServer::HandleEpollEvents(UdpSocket* sock, int op) {
  int ctl_op;
  if (op == kEpollAdd) {
    ctl_op = EPOLL_CTL_ADD;
  } else if (op == kEpollMod) {
    ctl_op = EPOLL_CTL_MOD;
  } else {
    return;
  }
  epoll_event event{};
  // One-shot mode disables the socket after each event until EPOLL_CTL_MOD arms it again. That
  // call checks readiness anew, so datagrams still queued raise another event, and reading just
  // one per event strands none despite the edge trigger.
  event.events = EPOLLIN | EPOLLONESHOT | EPOLLET;
  event.data.ptr = sock;
  if (epoll_ctl(epoll_fd_, ctl_op, sock->socket->GetFD(), &event) == 0) {
    poll_list_.add(sock->socket.get());
    return;
  }
  if (errno == ENOENT) return;
  LOG(GENERAL, ERR, "Failed to re-arm sock in epoll set. fd={}, sock_type={}, sys_err={}", sock->socket->GetFD(),
      static_cast<int>(sock->socket->sock_type()), strerror(errno));
  LOG(GENERAL, INFO, "Disconnecting to node. peer={}", sock->socket->peer_name_);
  CloseSocket(sock);
}

void AbstractUDPServer::CloseSocket(UdpSocket* sock) {
  // Needs the descriptor, so it has to come before the erase that destroys the socket.
  poll_list_.RmByFd(sock->socket->GetFD());
  // Waits for a send in progress, which may be using this very socket through a raw pointer.
  ScopedLock send_lock(send_mutex_);
  ScopedLock idx_lock(idx_mutex_);
  // A copy, because the erase below destroys the string's owner while the CIDR is still needed for
  // the rotation table.
  std::string cidr = sock->socket->cidr_;
  for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
    if (it->get() != sock) continue;
    sockets_.erase(it);
    break;
  }
  // Keep every rotation inside the shortened lists.
  if (sock_idx_ >= sockets_.size()) sock_idx_ = 0;
  auto entry = cidr_socks_.find(cidr);
  if (entry != cidr_socks_.end()) {
    // Dropping the entry at zero also keeps the modulo in UdpSockIdxInc from dividing by zero.
    // With one of two sockets gone, (1, 2) becomes (1, 1), whose position is out of range and
    // returns to 0.
    if (--entry->second.second <= 0) {
      cidr_socks_.erase(entry);
    } else if (entry->second.first >= entry->second.second) {
      entry->second.first = 0;
    }
  }
}

// Handles one datagram on the listening thread, so a slow HandleRequest delays every other socket.
// The receive buffer is reused by the next datagram on this socket, and the re-arm at the end
// comes after the handler is done with it.
void AbstractUDPServer::HandleNewData(UdpSocket* sock) {
  std::unique_ptr<NetMessage> msg;
  try {
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    int64_t received = sock->socket->RecvfromT(sock->recv_buf, UdpSocket::kBufSize, 0,
                                               reinterpret_cast<sockaddr*>(&from), &from_len, kRecvTimeoutMs);
    poll_list_.RmByFd(sock->socket->GetFD());
    const sockaddr* sender = reinterpret_cast<const sockaddr*>(&from);
    // The server's own datagrams are read and dropped without a log line, as is everything when
    // there is no factory.
    if (!IsDGramFromSelf(sender) && env_.factory) {
      msg = env_.factory->CreateMessage(sock->recv_buf, static_cast<size_t>(received));
      // The length stated in the message must equal the bytes received, which rejects truncated
      // and padded datagrams: a stated 200 with 180 received is refused. Both sequence fields must
      // be zero here.
      bool valid = msg->msg_type != 0 && msg->msg_length == static_cast<uint32_t>(received) && msg->sequence == 0 &&
                   msg->sequence_done == 0;
      if (!valid) {
        if (invalid_msg_log_.Admit())
          LOG(GENERAL, WARN, "Received invalid msg. peer={}, msg_type={}, msg_length={}, recv_res is {}",
              SenderText(sender, from_len), msg->msg_type, msg->msg_length, received);
      } else {
        Time started;
        msg->cidr = sock->socket->cidr_;
        HandleRequest(sender, msg.get(), sock);
        uint32_t used = started.ElapsedMS();
        if (used > static_cast<uint32_t>(kSlowHandlerMs))
          LOG(WORKQUEUES, INFO, "Process used={}ms msg={}", used, OpCodes::ToStr(msg->msg_type));
      }
    }
  } catch (const SocketTimeoutException&) {
    LOG(GENERAL, WARN, "udp sock recv timeout should never happen");
  } catch (const SocketInterruptedPollException&) {
  } catch (const SocketException& e) {
    LOG(GENERAL, ERR, "Encountered an unrecoverable error. error={}", e.what());
  }
  HandleEpollEvents(sock, kEpollMod);
}

bool AbstractUDPServer::IsDGramFromSelf(const sockaddr* from) const {
  if (from->sa_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(from);
    if (sa->sin6_port != own_port_) return false;
    for (const NicAddress& nic : local_nics_)
      if (std::memcmp(nic.ip.addr, sa->sin6_addr.s6_addr, 16) == 0) return true;
    return std::memcmp(own_addr_.addr, sa->sin6_addr.s6_addr, 16) == 0;
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(from);
  if (sa->sin_port != own_port_) return false;
  for (const NicAddress& nic : local_nics_)
    if (std::memcmp(nic.ip.addr, &sa->sin_addr.s_addr, 4) == 0) return true;
  return std::memcmp(own_addr_.addr, &sa->sin_addr.s_addr, 4) == 0;
}

// Returns a raw pointer that outlives idx_mutex_; the caller must hold send_mutex_ while using it,
// as SendBufToAddr does, or CloseSocket may destroy the socket. Gives nullptr only when no socket
// is left.
UdpSocket* AbstractUDPServer::GetUdpSock(const std::string& cidr) {
  ScopedLock lock(idx_mutex_);
  if (sockets_.empty()) return nullptr;
  UdpSocket* chosen = nullptr;
  if (multi_channel_ && !cidr.empty()) {
    auto entry = cidr_socks_.find(cidr);
    if (entry == cidr_socks_.end()) {
      // The per-CIDR choice has its own name in the log.
      LOG_AT(LogSite::Named("GetUdpCidrSock"), GENERAL, DBG, "Failed to found udp socket cidr={}", cidr);
    } else {
      // Counts only sockets of the wanted CIDR. With sockets in A, B, A and the rotation of A at
      // (1, 2), the first A has position 0 and the third socket is chosen.
      int position = 0;
      for (auto& sock : sockets_) {
        if (sock->socket->cidr_ != cidr) continue;
        if (position++ == entry->second.first) {
          chosen = sock.get();
          break;
        }
      }
    }
  }
  // Reached when multi-channel is off, the CIDR is empty or no socket serves it: the general
  // rotation decides.
  if (!chosen) chosen = sockets_[sock_idx_ % sockets_.size()].get();
  LOG(GENERAL, CTX, "Get udp socket cidr={} bind_ip={}", chosen->socket->cidr_, chosen->socket->peer_name_);
  return chosen;
}

// With multi-channel on and a CIDR given, only that CIDR's rotation moves, (1, 2) wrapping to (0,
// 2). Otherwise the general index and every per-CIDR rotation move together.
void AbstractUDPServer::UdpSockIdxInc(const std::string& cidr) {
  ScopedLock lock(idx_mutex_);
  if (multi_channel_ && !cidr.empty()) {
    auto entry = cidr_socks_.find(cidr);
    if (entry != cidr_socks_.end()) {
      entry->second.first = (entry->second.first + 1) % entry->second.second;
      LOG_AT(LogSite::Named("UdpCidrSockIdxInc"), GENERAL, DBG, "Try next udp socket cidr={} id={}", cidr,
             entry->second.first);
    }
    return;
  }
  if (!sockets_.empty()) sock_idx_ = (sock_idx_ + 1) % static_cast<uint32_t>(sockets_.size());
  LOG(GENERAL, DBG, "Try next udp socket id={} total={}", sock_idx_, sockets_.size());
  for (auto& [name, rotation] : cidr_socks_) {
    rotation.first = (rotation.first + 1) % rotation.second;
    LOG(GENERAL, DBG, "Try next udp socket cidr={} id={} total={}", name, rotation.first, rotation.second);
  }
}

// Makes one attempt on one socket. After a failure the rotation advances and the exception goes on
// to the caller, so another socket is tried only on the next send.
void AbstractUDPServer::SendBufToAddr(const IpAddr& addr, uint16_t port, const char* buf, size_t len) {
  ScopedLock lock(send_mutex_);
  std::string cidr = CidrOf(addr);
  try {
    UdpSocket* sock = GetUdpSock(cidr);
    if (!sock) throw SocketException("No udp socket open");
    sock->socket->Sendto(buf, len, 0, addr, port, local_scope_id_);
  } catch (...) {
    UdpSockIdxInc(cidr);
    throw;
  }
}

// Sends the same datagram to every standard address that passes the filter, without stopping at
// the first success, so a peer with several NICs may receive it more than once. True means at
// least one send was accepted locally, not that it arrived.
bool AbstractUDPServer::SendBufToNics(const NicAddressList& nics, uint16_t port, const char* buf, size_t len,
                                      const UdpSendTarget& target) {
  // Counts skipped entries too, so that 0 marks the last list entry; a failure there is logged
  // only if no earlier address worked.
  size_t remaining = nics.size();
  bool sent = false;
  for (const NicAddress& nic : nics) {
    --remaining;
    if (nic.type != NICADDRTYPE_STANDARD) continue;
    std::string text = nic.ip.ToStr();
    if (filter_ && filter_->Count() > 0 && !filter_->IsContained(nic.ip)) {
      LOG(GENERAL, DBG, "Couldn't sendmsg to {} cause net filter", text);
      continue;
    }
    LOG(GENERAL, CTX, "Send buf to peer_ip={} port={}", text, port);
    try {
      SendBufToAddr(nic.ip, port, buf, len);
      sent = true;
    } catch (const SocketException& e) {
      if (remaining == 0 && !sent)
        LOG(GENERAL, WARN, "Failed to send udpmsg by all routes. node_id={}, node_name={}, node_type={}, error={}",
            target.num_id, target.name, NodeTypeToStr(target.type), e.what());
    }
  }
  return sent;
}

size_t AbstractUDPServer::SocketCount() {
  ScopedLock lock(idx_mutex_);
  return sockets_.size();
}

std::vector<std::string> AbstractUDPServer::SocketCidrs() {
  ScopedLock lock(idx_mutex_);
  std::vector<std::string> cidrs;
  for (auto& sock : sockets_) cidrs.push_back(sock->socket->cidr_);
  return cidrs;
}

// Gives the position and socket count of a CIDR, or (-1, 0) for an unknown one; a real position is
// never negative.
std::pair<int, int> AbstractUDPServer::CidrRotation(const std::string& cidr) {
  ScopedLock lock(idx_mutex_);
  auto entry = cidr_socks_.find(cidr);
  return entry == cidr_socks_.end() ? std::make_pair(-1, 0) : entry->second;
}
