/*
 * Wraps an IBVSocket handle in the Socket interface and turns the engine's result codes into byte
 * counts, log entries or typed exceptions. A handle is either constructed here and then used with
 * Connect() or with BindToAddr() and Listen(), or it comes from Accept(), which wraps it in a new
 * object. Connect, listen and accept also choose the poll_fd_ that belongs to the socket's role.
 * The message calls throw on disconnect, whereas the one-sided read and write calls report failure
 * through their return value. Settings are fetched again on the calls that need them, not cached
 * here.
 */
#include "net/rdma/RDMASocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "net/rdma/RdmaVerbs.h"
#include "net/sock/SocketTk.h"

namespace {
constexpr uint32_t kDefaultBufNum = 128;
constexpr uint32_t kDefaultBufSize = 4096;
// The test is strictly greater, so a connect of 999 ms stays quiet and one of 1000 ms is logged.
constexpr uint32_t kSlowConnectMs = 999;
// The timed receives compare the engine's result with this value to tell a timeout from a lost
// connection, since both are negative.
constexpr int64_t kRdmaTimedOut = -ETIMEDOUT;
}  // namespace

bool RDMASocket::RDMADevicesExist() {
  return ibvsock_rdma_devs_exist();
}

void RDMASocket::RDMAForkInitOnce() {
  ibvsock_fork_init_once();
}

// Returns 0 when the port state is up and 1 otherwise. A null device counts as not up, so the
// result of GetIbvDevice() can be passed in unchecked.
uint32_t RDMASocket::QueryHcaState(ibv_context* device) {
  if (!device) return 1;
  return is_hca_state_up(device) ? 0 : 1;
}

// Returns 0 for no device, 2 for an Ethernet link layer and 1 for any other.
uint32_t RDMASocket::QueryHcaLinkLayer(ibv_context* device) {
  if (!device) return 0;
  return is_hca_link_layer_eth(device) ? 2 : 1;
}

RDMASocketImpl::RDMASocketImpl(const RdmaSettings& settings, const NicAddressList& local_nics)
    : RDMASocket(local_nics), settings_(settings) {
  sock_type_ = NICADDRTYPE_RDMA;
  // These defaults give 128 * 4096 bytes = 512 KiB and hold until SetBuffers() replaces them.
  comm_cfg_.buf_num = kDefaultBufNum;
  comm_cfg_.buf_size = kDefaultBufSize;
  comm_cfg_.flag = 0;
  ibv_sock_ = ibvsock_construct();
  if (!ibv_sock_) throw SocketException("ibvsock_construct err=" + std::to_string(errno));
  if (!ibvsock_get_sock_valid(ibv_sock_)) {
    // errno is saved first because the cleanup below may overwrite it. The cleanup has to happen
    // here, as a constructor that throws never gets its destructor run.
    const int err = errno;
    ibvsock_destruct(ibv_sock_);
    ibv_sock_ = nullptr;
    throw SocketException("ibvsock_get_sock_valid err=" + std::to_string(err));
  }
}

// Takes ownership of an established handle, which the destructor will destroy. The completion
// descriptor can be fetched at once because the connection already exists.
RDMASocketImpl::RDMASocketImpl(const RdmaSettings& settings, IBVSocket* sock, in_addr peer, std::string peer_name,
                               const NicAddressList& local_nics)
    : RDMASocket(local_nics), settings_(settings), ibv_sock_(sock) {
  sock_type_ = NICADDRTYPE_RDMA;
  poll_fd_ = ibvsock_get_recv_completion_fd(sock);
  peer_addr_ = IpAddr::FromInAddr(peer.s_addr);
  peer_name_ = std::move(peer_name);
}

RDMASocketImpl::~RDMASocketImpl() {
  if (ibv_sock_) ibvsock_destruct(ibv_sock_);
}

void RDMASocketImpl::Connect(const char* host, uint16_t port) {
  Socket::Connect(host, port, 0, SOCK_STREAM);
}

void RDMASocketImpl::Connect(const sockaddr* addr, socklen_t /*addr_len*/) {
  // The family is checked before the cast below, which is valid only for an IPv4 sockaddr_in.
  if (!addr || addr->sa_family != AF_INET) {
    // The engine connects over IPv4 only.
    throw SocketConnectException("RDMASocket unable to connect to: " + peer_name_);
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  peer_addr_ = IpAddr::FromInAddr(in->sin_addr.s_addr);
  const uint16_t port = ntohs(in->sin_port);
  // A name set earlier is kept for messages, unless it came from a bind; then the peer's address
  // and port replace it.
  if (peer_name_.empty() || peer_name_from_bind_) {
    peer_name_ = peer_addr_.ToStr() + ":" + std::to_string(port);
    peer_name_from_bind_ = false;
  }
  const int timeout_ms = static_cast<int>(settings_.Values().rdma_conn_timeout_ms);
  RdmaVerbs& verbs = *ibv_sock_->verbs;
  const timespec started = verbs.Now();
  const int result = ibvsock_conn_by_ip(ibv_sock_, &in->sin_addr, port, &comm_cfg_, timeout_ms);
  const uint32_t used = Time::MillisBetween(started, verbs.Now());
  // Logged before the result is examined, so slow failures show up as well as slow successes.
  if (used > kSlowConnectMs) LOG(GENERAL, INFO, "elapsed_ms={}", used);
  if (result == kIbvConnOk) {
    // The descriptor is taken only after success, so a failed connect leaves poll_fd_ as it was.
    poll_fd_ = ibvsock_get_recv_completion_fd(ibv_sock_);
    return;
  }
  LOG(GENERAL, WARN, "Failed to connect RDMASocket. peername={}", peer_name_);
  // Rejection gets its own exception type so that callers can tell a refusing peer from one that
  // could not be reached.
  if (result == kIbvConnRejected) throw SocketConnectRejectException(peer_name_ + " rejected connection");
  throw SocketConnectException("RDMASocket unable to connect to: " + peer_name_);
}

void RDMASocketImpl::BindToAddr(uint16_t port) {
  BindToAddr(0, port);
}

void RDMASocketImpl::BindToAddr(in_addr_t ipv4, uint16_t port) {
  if (!ibvsock_bind_to_addr(ibv_sock_, ipv4, port)) {
    throw SocketException("RDMASocket unable to bind to port: " + std::to_string(port));
  }
}

void RDMASocketImpl::Listen() {
  if (!ibvsock_listen(ibv_sock_)) throw SocketException("RDMASocket unable to listen.");
  // A listening socket waits for connection events rather than received data, so it polls the
  // connection manager's descriptor.
  poll_fd_ = ibvsock_get_conn_manager_fd(ibv_sock_);
}

// Returns null when the engine merely handled an event without completing a connection; callers
// should go back to polling and not treat this as an error. Other failures throw.
std::unique_ptr<Socket> RDMASocketImpl::Accept(sockaddr* addr, socklen_t* addr_len) {
  sockaddr_storage peer_sa{};
  socklen_t peer_len = sizeof(peer_sa);
  IBVSocket* accepted = nullptr;
  const int result = ibvsock_accept(ibv_sock_, &accepted, reinterpret_cast<sockaddr*>(&peer_sa), &peer_len);
  if (result == kIbvAcceptEventHandled) return nullptr;
  if (result != kIbvAcceptEstablished || !accepted) throw SocketException("RDMASocket unable to accept.");
  const RdmaConfigValues cfg_values = settings_.Values();
  // Accepted sockets take their buffer values from the settings, not from the listener's
  // comm_cfg_, so SetBuffers() on the listener has no influence here.
  IBVCommConfig local_cfg;
  local_cfg.buf_num = cfg_values.rdma_buf_num;
  local_cfg.buf_size = cfg_values.rdma_buf_size;
  ibvsock_set_zcopy_flag(accepted, &local_cfg);
  const auto* in = reinterpret_cast<const sockaddr_in*>(&peer_sa);
  const IpAddr ip = IpAddr::FromInAddr(in->sin_addr.s_addr);
  const std::string name = SocketTk::EndpointAddrToStr(&ip, ntohs(in->sin_port));
  if (addr && addr_len) {
    // Copies no more than the caller's buffer holds and reports the copied size: with *addr_len of
    // 8, 8 bytes are written and *addr_len stays 8.
    const socklen_t n = std::min<socklen_t>(*addr_len, sizeof(sockaddr_in));
    std::memcpy(addr, in, n);
    *addr_len = n;
  }
  return std::make_unique<RDMASocketImpl>(settings_, accepted, in->sin_addr, name, local_nics_);
}

// Failure is logged and not thrown, so callers get no sign of it.
void RDMASocketImpl::Shutdown() {
  if (!ibvsock_shutdown(ibv_sock_)) LOG(GENERAL, WARN, "RDMASocket shutdown failed.");
}

// The timeout is ignored, and this behaves exactly like Shutdown().
void RDMASocketImpl::ShutdownAndRecvDisconnect(int /*timeout_ms*/) {
  Shutdown();
}

void RDMASocketImpl::SetSendNotifyMode(bool notify) {
  ibvsock_set_send_notify_mode(ibv_sock_, notify);
}

void RDMASocketImpl::SetTimeOutLog(bool log) {
  ibvsock_set_timeout_log(ibv_sock_, log);
}

// Returns len on success and -1 on failure. Unlike Send() and Recv(), it neither throws nor
// updates the statistics, so callers must check the result.
int64_t RDMASocketImpl::read(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey, uint64_t remote_addr,
                             uint32_t rkey) {
  return ibvsock_read(ibv_sock_, local_base, local_addr, len, lkey, remote_addr, rkey) == 0
             ? static_cast<int64_t>(len)
             : -1;
}

int64_t RDMASocketImpl::write(void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
                              uint64_t remote_addr, uint32_t rkey) {
  return ibvsock_write(ibv_sock_, local_base, local_addr, len, lkey, remote_addr, rkey) == 0
             ? static_cast<int64_t>(len)
             : -1;
}

// Success is 0 here, not a byte count as in read().
int RDMASocketImpl::readv(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                          uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  // The window is refreshed before each vectored transfer, so the engine works with the current
  // setting.
  ibv_sock_->rdma_window_kb = settings_.Values().rdma_submit_size_kb;
  return ibvsock_readv(ibv_sock_, local_base, count, local_addrs, lengths, lkey, remote_addrs, rkey) == 0 ? 0 : -1;
}

int RDMASocketImpl::writev(void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                           uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  ibv_sock_->rdma_window_kb = settings_.Values().rdma_submit_size_kb;
  return ibvsock_writev(ibv_sock_, local_base, count, local_addrs, lengths, lkey, remote_addrs, rkey) == 0 ? 0 : -1;
}

int64_t RDMASocketImpl::Send(const void* buf, uint64_t len, int flags) {
  ibv_sock_->wait_slice_ms = settings_.Values().rdma_timeout_ms;
  const int64_t n = ibvsock_send(ibv_sock_, buf, len, flags);
  // Equality is tested first, so a zero-length send for which the engine returns 0 succeeds
  // instead of being taken for a disconnect. With len 4096, a result of 1024 throws the
  // partial-send SocketException, and 0 or less throws SocketDisconnectException.
  if (n == static_cast<int64_t>(len)) {
    stats_->AddSent(len);
    return n;
  }
  if (n < 1) throw SocketDisconnectException("Disconnect during send() to: " + peer_name_);
  throw SocketException("send(): Sent only " + std::to_string(n) + " bytes of the requested " + std::to_string(len) +
                        " bytes of data");
}

int64_t RDMASocketImpl::Sendto(const void* buf, uint64_t len, int flags, const sockaddr*, socklen_t) {
  return Send(buf, len, flags);
}

int64_t RDMASocketImpl::Recv(void* buf, uint64_t len, int flags) {
  ibv_sock_->wait_slice_ms = settings_.Values().rdma_timeout_ms;
  const int64_t n = ibvsock_recv(ibv_sock_, buf, len, flags);
  if (n > 0) {
    stats_->AddReceived(static_cast<uint64_t>(n));
    return n;
  }
  // A negative result is reported as a hard disconnect and zero as a soft one; both use the same
  // exception type, so only the text differs.
  if (n < 0) throw SocketDisconnectException("Recv(): Hard disconnect from " + peer_name_);
  throw SocketDisconnectException("Soft disconnect from " + peer_name_);
}

int64_t RDMASocketImpl::RecvT(void* buf, uint64_t len, int flags, int timeout_ms) {
  ibv_sock_->wait_slice_ms = settings_.Values().rdma_timeout_ms;
  const int64_t n = ibvsock_recvT(ibv_sock_, buf, len, flags, timeout_ms);
  if (n > 0) {
    stats_->AddReceived(static_cast<uint64_t>(n));
    return n;
  }
  // Must precede the general throw, or a timeout would be reported as a disconnect.
  if (n == kRdmaTimedOut) throw SocketTimeoutException("Receive timed out from: " + peer_name_);
  throw SocketDisconnectException("Received disconnect from " + peer_name_);
}

// Returns the byte count and fills iov_out with the buffers obtained by this call, replacing its
// old contents. On timeout or disconnect it throws and leaves iov_out untouched.
int64_t RDMASocketImpl::ZcopyRecvT(std::vector<iovec>& iov_out, uint64_t len, int flags, int timeout_ms) {
  iovec* first = nullptr;
  // comm_ctx may still be null at this point, which counts as nothing held.
  const uint32_t held_before = ibv_sock_->comm_ctx ? ibv_sock_->comm_ctx->num_zcopy_held : 0;
  const int64_t n = ibvsock_zcopy_recvT(ibv_sock_, &first, len, flags, timeout_ms);
  if (n > 0) {
    stats_->AddReceived(static_cast<uint64_t>(n));
    const uint32_t held = ibv_sock_->comm_ctx->num_zcopy_held;
    // The number of new entries is the growth of the held count: 3 before and 5 after means two
    // iovecs starting at first. This relies on no held buffer being given back while the receive
    // runs.
    iov_out.assign(first, first + (held - held_before));
    return n;
  }
  if (n == kRdmaTimedOut) throw SocketTimeoutException("Receive timed out from: " + peer_name_);
  throw SocketDisconnectException("Received disconnect from " + peer_name_);
}

int64_t RDMASocketImpl::ZcopySend(const void* buf, uint64_t len, int flags, void* mem_ctx) {
  // MSG_NOSIGNAL is added to whatever flags the caller passes, which Send() does not do.
  const int64_t n = ibvsock_zcopy_send(ibv_sock_, buf, len, flags | MSG_NOSIGNAL, mem_ctx);
  if (n == static_cast<int64_t>(len)) {
    stats_->AddSent(len);
    return n;
  }
  if (n <= 0) throw SocketDisconnectException("Disconnect during ZcopySend() to: " + peer_name_);
  throw SocketException("ZcopySend(): sent only " + std::to_string(n) + " bytes of the requested " +
                        std::to_string(len) + " bytes of data");
}

void RDMASocketImpl::ZcopyBufferInfo(uint32_t* count, uint32_t* size) {
  ibvsock_recv_buf_info(ibv_sock_, count, size);
}

int RDMASocketImpl::PostRecvs() {
  return ibvsock_zcopy_post_recvs(ibv_sock_);
}

void* RDMASocketImpl::GetMemCtx() {
  return ibvsock_get_mem_ctx(ibv_sock_);
}

void RDMASocketImpl::GetParityBufferInfo(char** area, uint32_t* size) {
  ibvssock_get_parity_buf_info(ibv_sock_, area, size);
}

void RDMASocketImpl::CheckConnection() {
  if (ibvsock_check_conn(ibv_sock_) != 0) throw SocketDisconnectException("Disconnect from: " + peer_name_);
}

// Negative results become a disconnect exception, so callers only ever see zero or a positive
// value.
int RDMASocketImpl::NonblockingRecvCheck() {
  const int ret = ibvsock_nonblock_recv_check(ibv_sock_);
  if (ret < 0) throw SocketDisconnectException("Disconnect from " + peer_name_);
  return ret;
}

bool RDMASocketImpl::CheckDelayedEvents() {
  return ibvsock_chk_delayed_events(ibv_sock_);
}

// Only stores the values; Connect() hands them to the engine, so call this beforehand.
void RDMASocketImpl::SetBuffers(uint32_t buf_num, uint32_t buf_size) {
  comm_cfg_.buf_num = buf_num;
  comm_cfg_.buf_size = buf_size;
}

void RDMASocketImpl::SetTypeOfService(uint8_t tos) {
  ibvsock_set_type_of_service(ibv_sock_, tos);
}

// Null until the handle has a connection manager id. The context belongs to that id, so callers
// must not close it.
ibv_context* RDMASocketImpl::GetIbvDevice() {
  if (!ibv_sock_ || !ibv_sock_->cm_id) return nullptr;
  return ibv_sock_->cm_id->verbs;
}

const sockaddr* RDMASocketImpl::GetLocalAddr() {
  if (!ibv_sock_ || !ibv_sock_->cm_id) return nullptr;
  return rdma_get_local_addr(ibv_sock_->cm_id);
}
