// Engine set-up and teardown: construction, binding, listening, the active
// connect and the passive accept with their private-data exchange, the
// communication context, the device cache and the device queries.
//
// A log line names the engine function it belongs to as the engine's users
// know it: the ibvsock_ function they called, or the engine's own step
// (__ibvsock_create_comm_ctx, __ibvsock_close, ...). The C++ helpers that
// write the lines for them pass that name on (LogSite::Named).
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netdb.h>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/rdma/IbvSocket.h"
#include "net/rdma/RdmaVerbs.h"
#include "net/sock/IpAddr.h"
#include "net/sock/SocketTk.h"

using namespace ibvsock_internal;

namespace {

// The address step and the route step each get this limit of their own, so ConnectSteps can spend
// up to 6000 ms here before its conn_timeout_ms starts to count.
constexpr int kResolveTimeoutMs = 3000;
constexpr int kListenBacklog = 1024;
// Added to buf_num for both the queue pair's max_send_wr and the send completion queue's depth.
// The two must grow together: every send is signaled, so a shorter completion queue could
// overflow. With 128 buffers both are 194.
constexpr int kQpExtraSendWrs = 66;
// Verbs demand local write on a region that grants remote write, so the first flag can't be
// dropped while the second stays.
constexpr int kMrAccess = IBV_ACCESS_LOCAL_WRITE | IBV_ACCESS_REMOTE_WRITE | IBV_ACCESS_REMOTE_READ;

// Guards DevMap() and the ref_count of the devices in it. As a function-local static it is built
// on first use, whatever the order of static initialization.
Mutex& DevMapMutex() {
  static Mutex mutex;
  return mutex;
}

// Maps a device context to the one IbvDevice, and so the one protection domain, that its
// connections share. Touch it only with DevMapMutex() held.
std::unordered_map<ibv_context*, IbvDevice*>& DevMap() {
  static std::unordered_map<ibv_context*, IbvDevice*> map;
  return map;
}

// Reads errno at the moment of the call, so call it before anything else that may change errno.
std::string ErrnoText() {
  return std::strerror(errno);
}

void* IdText(const rdma_cm_id* id) {
  return const_cast<rdma_cm_id*>(id);
}

// The address stays in network byte order for IpAddr, while the port is converted to host order. A
// missing or non-IPv4 peer gives the placeholder, so this can be used in a log line at any stage
// of a connection.
std::string PeerText(rdma_cm_id* id) {
  const sockaddr* sa = rdma_get_peer_addr(id);
  if (!sa || sa->sa_family != AF_INET) return "0.0.0.0:0";
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  const IpAddr ip = IpAddr::FromInAddr(in->sin_addr.s_addr);
  return SocketTk::EndpointAddrToStr(&ip, ntohs(in->sin_port));
}

// The result holds only a pointer to the private data, so the bytes must outlive the connect or
// accept call that uses it. Both callers pass null and then point private_data at their encoded
// array; the length is already set for it.
rdma_conn_param ConnParam(IBVCommDest* dest) {
  rdma_conn_param param{};
  param.private_data = dest;
  param.private_data_len = kIbvCommDestSize;
  // 255 is the largest value these 8-bit fields can hold.
  param.responder_resources = 255;
  param.initiator_depth = 255;
  param.flow_control = 0;
  param.retry_count = 7;
  // An RNR retry count of 7 means retry without limit, so a receiver that is briefly out of posted
  // buffers doesn't break the connection.
  param.rnr_retry_count = 7;
  param.srq = 0;
  param.qp_num = 0;
  return param;
}

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the
// alignment of p matters: 01 02 00 00 gives 1 + 2 * 256 = 513. The caller must have checked that
// four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t ReadU64(const uint8_t* p) {
  return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}
// The inverse of ReadU32: the cast keeps the low 8 bits of each shift, so 513 is written as 01 02
// 00 00.
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Low half first, to match ReadU64.
void WriteU64(uint8_t* p, uint64_t v) {
  WriteU32(p, static_cast<uint32_t>(v));
  WriteU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The context's areas: page-aligned, zeroed, registered.
char* AllocAndRegBuf(RdmaVerbs& verbs, IBVCommContext* ctx, size_t len, ibv_mr** out) {
  void* area = nullptr;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // posix_memalign returns its error instead of setting errno, so the log line carries no error
  // text. On this path *out is left as it was.
  if (posix_memalign(&area, page, len) != 0) {
    LOG_AT(LogSite::Named("__ibvsock_alloc_and_reg_buf"), GENERAL, WARN, "Failed to allocate work buf");
    return nullptr;
  }
  std::memset(area, 0, len);
  *out = verbs.RegMr(ctx->pd, area, len, kMrAccess);
  // *out is null here, so cleanup_comm_ctx won't try to deregister it. The area is freed at once
  // because the caller gets no pointer to free later.
  if (!*out) {
    LOG_AT(LogSite::Named("__ibvsock_reg_buf"), GENERAL, WARN, "Failed to allocate MR");
    std::free(area);
    return nullptr;
  }
  return static_cast<char*>(area);
}

// Hands back the previous flags so that the caller can restore them. If they can't be read,
// *old_flags is negative and nothing has been changed.
bool SetNonBlocking(int fd, int* old_flags) {
  *old_flags = fcntl(fd, F_GETFL, 0);
  if (*old_flags < 0) return false;
  return fcntl(fd, F_SETFL, *old_flags | O_NONBLOCK) == 0;
}

// For sockets this file allocated itself and no caller owns yet. The epoll descriptor is closed
// separately because close_sock leaves it alone. An event of this socket that is still held must
// be acknowledged first, since destroying an identifier waits for its events.
void CloseAndFree(IBVSocket* sock) {
  if (sock->epoll_fd != -1) close(sock->epoll_fd);
  sock->epoll_fd = -1;
  close_sock(sock);
  delete sock;
}

// The next event of the socket's channel, or false after the INFO line,
// which names `engine_fn`.
bool NextEvent(IBVSocket* sock, rdma_cm_event** event, const char* engine_fn) {
  // Blocks while the channel is in blocking mode. On success the caller holds the event and must
  // acknowledge it exactly once, after its last use of the event's fields.
  if (sock->verbs->GetCmEvent(sock->cm_channel, event) != 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, INFO, "Failed to get event cm={} err={}", IdText(sock->cm_id),
           ErrnoText());
    return false;
  }
  return true;
}

// Runs the active connect in the order rdma_cm needs: address, route, queue pair, connect,
// established. Each request is asynchronous and its outcome is read as the next channel event. A
// failure undoes nothing here: what was built stays on the socket until ibvsock_uninit releases
// it, and ibvsock_conn_by_ip sets the error state.
int ConnectSteps(IBVSocket* sock, const in_addr* addr, uint16_t port, IBVCommConfig* cfg, int conn_timeout_ms) {
  constexpr const char* kEngineFn = "ibvsock_conn_by_ip";
  RdmaVerbs& verbs = *sock->verbs;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  // Already in network byte order, unlike the port.
  dst.sin_addr = *addr;
  pollfd watch{sock->cm_channel->fd, POLLIN, 0};

  if (verbs.ResolveAddr(sock->cm_id, nullptr, reinterpret_cast<sockaddr*>(&dst), kResolveTimeoutMs) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to resolve rdma addr cm={} err={}", IdText(sock->cm_id),
           ErrnoText());
    return kIbvConnFailed;
  }
  rdma_cm_event* event = nullptr;
  if (!NextEvent(sock, &event, kEngineFn)) return kIbvConnFailed;
  if (cm_event_number(event) != RDMA_CM_EVENT_ADDR_RESOLVED) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Unexpected event={} cm={}", cm_event_name(event),
           IdText(sock->cm_id));
    // Acknowledged after the log line, because acknowledging frees the event that the name is read
    // from.
    verbs.AckCmEvent(event);
    return kIbvConnFailed;
  }
  verbs.AckCmEvent(event);

  // Set before the route is resolved, because route resolution takes the type of service into
  // account. 0 leaves the system's default in place.
  if (sock->type_of_service != 0) {
    uint8_t tos = sock->type_of_service;
    if (verbs.SetOption(sock->cm_id, RDMA_OPTION_ID, RDMA_OPTION_ID_TOS, &tos, sizeof(tos)) != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to set type of service type={}", static_cast<int>(tos));
      return kIbvConnFailed;
    }
  }
  if (verbs.ResolveRoute(sock->cm_id, kResolveTimeoutMs) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to resolve rdma route");
    return kIbvConnFailed;
  }
  if (!NextEvent(sock, &event, kEngineFn)) return kIbvConnFailed;
  if (cm_event_number(event) != RDMA_CM_EVENT_ROUTE_RESOLVED) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Unexpected cm event={}", cm_event_name(event));
    verbs.AckCmEvent(event);
    return kIbvConnFailed;
  }
  verbs.AckCmEvent(event);

  // Needs the identifier bound to a device, which address resolution has done by now. It also
  // posts the receive buffers, so they are in place before the peer can send. cfg->buf_num may
  // come back lowered to the engine's maximum.
  if (!create_comm_ctx(sock, sock->cm_id, cfg, &sock->comm_ctx)) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create comm ctx");
    return kIbvConnFailed;
  }
  // Must follow create_comm_ctx, as it publishes the address and remote key of the control word
  // registered there.
  init_comm_dest(sock->comm_ctx, &sock->local_dest);
  uint8_t wire[kIbvCommDestSize];
  IbvCommDestToWire(sock->local_dest, wire);
  rdma_conn_param param = ConnParam(nullptr);
  param.private_data = wire;
  if (verbs.Connect(sock->cm_id, &param) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to connect rdma");
    return kIbvConnFailed;
  }

  // The channel is non-blocking for this one wait, so that the read after poll can't hang past
  // conn_timeout_ms if no event is there after all.
  int old_flags = 0;
  if (!SetNonBlocking(sock->cm_channel->fd, &old_flags)) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to set channel with O_NONBLOCK");
    return kIbvConnFailed;
  }
  const int ready = poll(&watch, 1, conn_timeout_ms);
  // 0 is a timeout and a negative value an error, which includes a wait interrupted by a signal;
  // both end the attempt. A negative conn_timeout_ms makes poll wait without limit.
  if (ready <= 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Poll error or timeout ret={} conn_timeout={}", ready,
           conn_timeout_ms);
    return kIbvConnFailed;
  }
  if (!NextEvent(sock, &event, kEngineFn)) return kIbvConnFailed;
  // Puts the channel back into its earlier mode for later readers. The event is already held at
  // this point, so the failure path has to acknowledge it.
  if (fcntl(sock->cm_channel->fd, F_SETFL, old_flags) != 0) {
    verbs.AckCmEvent(event);
    return kIbvConnFailed;
  }

  switch (cm_event_number(event)) {
    case RDMA_CM_EVENT_ESTABLISHED: {
      // The private data belongs to the event, so it is parsed into an own copy before the
      // acknowledgement; remote_dest stays usable afterwards.
      if (!parse_comm_dest(event->param.conn.private_data, event->param.conn.private_data_len,
                           &sock->remote_dest)) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Received a bad private data. length={}",
               static_cast<int>(event->param.conn.private_data_len));
        verbs.AckCmEvent(event);
        return kIbvConnFailed;
      }
      verbs.AckCmEvent(event);
      // Comes last because the epoll set takes in the completion channel of the finished context.
      // If it fails, an established connection is still reported as failed.
      return init_epollfd(sock) ? kIbvConnOk : kIbvConnFailed;
    }
    // Has its own result so that the caller can tell a peer that refused from one that couldn't be
    // reached.
    case RDMA_CM_EVENT_REJECTED:
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Connection rejected");
      verbs.AckCmEvent(event);
      return kIbvConnRejected;
    default:
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Unexpected conn manager event. event={}", cm_event_name(event));
      verbs.AckCmEvent(event);
      return kIbvConnFailed;
  }
}

// Sends no private data and leaves the identifier alive: callers still have to acknowledge the
// event and then destroy the identifier. A failure is only logged, since the connection is given
// up either way.
void Reject(IBVSocket* listen_sock, rdma_cm_id* id) {
  if (listen_sock->verbs->Reject(id, nullptr, 0) != 0)
    LOG_AT(LogSite::Named("ibvsock_accept"), GENERAL, WARN, "Failed to reject rdma");
}

// The connect request of a new connection: its socket waits in the
// identifier's context for the established event.
void AcceptRequest(IBVSocket* listen_sock, rdma_cm_event* event) {
  constexpr const char* kEngineFn = "ibvsock_accept";
  // The new identifier arrives on the listener's channel, so the listener's verbs serve it. Every
  // path below acknowledges the event exactly once, and before the identifier is destroyed,
  // because rdma_destroy_id waits for outstanding events.
  RdmaVerbs& verbs = *listen_sock->verbs;
  rdma_cm_id* id = event->id;
  IBVCommDest* remote = nullptr;
  if (!parse_comm_dest(event->param.conn.private_data, event->param.conn.private_data_len, &remote)) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Received a bad private data len={}",
           static_cast<int>(event->param.conn.private_data_len));
    Reject(listen_sock, id);
    verbs.AckCmEvent(event);
    // A rejected request's identifier is ours to destroy; nothing else
    // ever would.
    verbs.DestroyId(id);
    return;
  }
  // Both ends use the connecting side's geometry.
  IBVCommConfig cfg;
  // These numbers come from the peer and are unchecked so far; create_comm_ctx applies the limits
  // and may lower buf_num.
  cfg.buf_num = remote->buf_num;
  cfg.buf_size = remote->buf_size;
  // No cm_channel is set: this connection's events keep arriving on the listener's channel, so
  // init_epollfd has none to add and close_sock none to destroy.
  auto* sock = new IBVSocket();
  sock->verbs = &verbs;
  sock->cm_id = id;
  sock->sock_valid = true;
  IBVCommContext* ctx = nullptr;
  if (!create_comm_ctx(sock, id, &cfg, &ctx)) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create comm context");
    Reject(listen_sock, id);
    verbs.AckCmEvent(event);
    // Not attached to the socket yet, so it has to be freed by hand.
    delete remote;
    // The record around the identifier is dropped; the rejected identifier
    // itself is destroyed once its event is acknowledged.
    sock->cm_id = nullptr;
    delete sock;
    verbs.DestroyId(id);
    return;
  }
  // From here on the socket owns the peer's data, the context and the identifier, and CloseAndFree
  // releases all three on the failure paths below.
  sock->remote_dest = remote;
  sock->comm_ctx = ctx;
  init_comm_dest(ctx, &sock->local_dest);
  uint8_t wire[kIbvCommDestSize];
  IbvCommDestToWire(sock->local_dest, wire);
  rdma_conn_param param = ConnParam(nullptr);
  param.private_data = wire;
  // The receive buffers were posted by create_comm_ctx, so a peer that sends as soon as it is
  // connected finds them ready.
  if (verbs.Accept(id, &param) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to accept rdma");
    verbs.AckCmEvent(event);
    CloseAndFree(sock);
    return;
  }
  if (!init_epollfd(sock)) {
    verbs.AckCmEvent(event);
    CloseAndFree(sock);
    return;
  }
  // Set only once nothing can fail any more, so no later event can lead ibvsock_accept to a freed
  // socket. When the established event comes, ibvsock_accept takes the socket from here.
  id->context = sock;
  verbs.AckCmEvent(event);
}

}  // namespace

namespace ibvsock_internal {
// Copies the raw number instead of using the enum value, so a number the enum doesn't list can
// still be compared, as ibvsock_accept does with its check against 15. The assertion keeps the
// copy from reading too few or too many bytes.
int cm_event_number(const rdma_cm_event* event) {
  int number = 0;
  static_assert(sizeof(number) == sizeof(event->event));
  std::memcpy(&number, &event->event, sizeof(number));
  return number;
}

// Call it before the event is acknowledged, since it reads the event.
const char* cm_event_name(const rdma_cm_event* event) {
  return rdma_event_str(static_cast<rdma_cm_event_type>(cm_event_number(event)));
}
}  // namespace ibvsock_internal

// Fixed little-endian layout with offsets 0, 8, 16, 24, 28 and 32, together 3 * 8 + 3 * 4 = 36
// bytes. Copying the struct instead would bring in padding and the host's byte order.
// parse_comm_dest reads the same offsets, so change both together.
void IbvCommDestToWire(const IBVCommDest& dest, uint8_t out[kIbvCommDestSize]) {
  WriteU64(out, dest.magic);
  WriteU64(out + 8, dest.version);
  WriteU64(out + 16, dest.control_addr);
  WriteU32(out + 24, dest.control_rkey);
  WriteU32(out + 28, dest.buf_num);
  WriteU32(out + 32, dest.buf_size);
}

namespace ibvsock_internal {

bool parse_comm_dest(const void* data, size_t length, IBVCommDest** out) {
  *out = nullptr;
  // More bytes than needed are accepted, because rdma_cm may report a longer length than the peer
  // sent; the rest is ignored.
  if (!data || length < kIbvCommDestSize) {
    LOG_AT(LogSite::Named("__ibvsock_parse_comm_dest"), GENERAL, WARN, "Bad private data size. length={}", length);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  // The caller owns this on success; in a socket it ends up in remote_dest, which close_sock
  // deletes.
  auto* dest = new IBVCommDest();
  dest->magic = ReadU64(p);
  dest->version = ReadU64(p + 8);
  dest->control_addr = ReadU64(p + 16);
  dest->control_rkey = ReadU32(p + 24);
  dest->buf_num = ReadU32(p + 28);
  dest->buf_size = ReadU32(p + 32);
  // Only these two fields are judged here, and a mismatch writes no log line of its own; the
  // callers log it. *out is still null on this path.
  if (dest->magic != kIbvCommDestMagic || dest->version != kIbvCommDestVersion) {
    delete dest;
    return false;
  }
  *out = dest;
  return true;
}

void init_comm_dest(IBVCommContext* ctx, IBVCommDest* dest) {
  dest->magic = kIbvCommDestMagic;
  dest->version = kIbvCommDestVersion;
  // The address points into the context itself, so the context must neither move nor be freed
  // while the peer may still write to it.
  dest->control_addr = reinterpret_cast<uint64_t>(&ctx->control_word);
  dest->control_rkey = ctx->controlMR ? ctx->controlMR->rkey : 0;
  // Taken from the context and not from the caller's config, so the peer sees the count after it
  // was limited.
  dest->buf_num = ctx->buf_num;
  dest->buf_size = ctx->buf_size;
}

// Each successful call takes one reference that put_rdma_dev must give back. The lock spans both
// the lookup and the creation, so two connections starting at once on a device can't allocate a
// protection domain each.
IbvDevice* get_rdma_dev(RdmaVerbs& verbs, ibv_context* context) {
  ScopedLock lock(DevMapMutex());
  auto found = DevMap().find(context);
  if (found != DevMap().end()) {
    ++found->second->ref_count;
    return found->second;
  }
  auto* dev = new IbvDevice();
  dev->context = context;
  dev->pd = verbs.AllocPd(context);
  if (!dev->pd) {
    LOG(GENERAL, ERR, "Failed to create pd err={}", ErrnoText());
    delete dev;
    return nullptr;
  }
  dev->ref_count = 1;
  // Entered only once the protection domain exists, so a failed allocation leaves no entry behind
  // and the next call tries again.
  DevMap()[context] = dev;
  return dev;
}

// Gives back one reference; the last one releases the protection domain and removes the device
// from the map. The caller must have destroyed its queue pair and memory regions first, as a
// domain that is in use can't be released.
void put_rdma_dev(RdmaVerbs& verbs, IbvDevice* dev) {
  int failed = 0;
  int err = 0;
  ibv_pd* pd = nullptr;
  {
    ScopedLock lock(DevMapMutex());
    if (dev->ref_count == 0) {
      LOG(GENERAL, WARN, "Dev ref_count=0 is unexpected!");
      return;
    }
    if (--dev->ref_count != 0) return;
    pd = dev->pd;
    // Done under the lock, so get_rdma_dev can't hand out a device that is being torn down. The
    // entry goes away even if this call fails.
    failed = verbs.DeallocPd(pd);
    // Saved at once, because the erase, the delete and the unlocking may change errno before the
    // log line is written.
    err = errno;
    DevMap().erase(dev->context);
    delete dev;
  }
  if (failed != 0) {
    LOG(GENERAL, WARN, "Failed to destroy pd. sys_err={}, epoll_fd={}, context={}", std::strerror(err), -1,
        static_cast<void*>(pd));
  }
}

// Checks the geometry, then builds the context in dependency order: device, memory, completion
// channels, completion queues, queue pair, posted receives. On failure *out is null and whatever
// was built is released again. The limited buf_num is written back to cfg even if a later step
// fails.
bool create_comm_ctx(IBVSocket* sock, rdma_cm_id* cm_id, IBVCommConfig* cfg, IBVCommContext** out) {
  constexpr const char* kEngineFn = "__ibvsock_create_comm_ctx";
  RdmaVerbs& verbs = *sock->verbs;
  *out = nullptr;
  const uint32_t n = std::min(cfg->buf_num, kIbvMaxBufNum);
  cfg->buf_num = n;
  const uint32_t s = cfg->buf_size;
  if (n == 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "BufNum is too small. buf_num={}, min_buf_num={}", 0, 1);
    return false;
  }
  if (n == 1) {
    // One buffer leaves both credits at 0: the first send would wait for a
    // credit message that the peer never sends.
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "BufNum is too small. buf_num={}, min_buf_num={}", 1, 2);
    return false;
  }
  if (s < kIbvMinBufSize) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "BufSize is too small. buf_size={}, min_buf_size={}", s,
           kIbvMinBufSize);
    return false;
  }
  // Multiplied in 64 bits so that a large product can't wrap past the limit check: 65536 * 65536
  // would be 0 in 32 bits.
  const uint64_t space = uint64_t(n) * s;
  if (space > kIbvMaxBufSpace) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
           "BufSize * bufNum is too large. buffer_space={}, max_buffer_space={}", space, kIbvMaxBufSpace);
    return false;
  }
  auto* ctx = new IBVCommContext();
  // Can be used at any stage, because cleanup_comm_ctx skips what isn't set yet. It deletes the
  // context, so nothing may touch ctx after it.
  auto fail = [&]() {
    cleanup_comm_ctx(verbs, cm_id, ctx, sock->epoll_fd);
    return false;
  };
  // rdma_cm fills this in once the identifier is tied to a device, through address resolution or
  // an incoming request.
  if (!cm_id->verbs) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Unbound cm_id!!");
    return fail();
  }
  ctx->dev = get_rdma_dev(verbs, cm_id->verbs);
  if (!ctx->dev) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, ERR, "Failed to get a rdma device");
    return fail();
  }
  ctx->context = cm_id->verbs;
  ctx->pd = ctx->dev->pd;
  ctx->buf_num = n;
  ctx->buf_size = s;
  ctx->cfg_flag = cfg->flag;
  ctx->buf_space = static_cast<uint32_t>(space);

  // One registration covers two halves: the receive buffers, then the space that parity_buf points
  // to. With 4 buffers of 4096 bytes the area is 32768 bytes, buffer 3 starts at 12288 and
  // parity_buf at 16384.
  ctx->recv_area = AllocAndRegBuf(verbs, ctx, 2 * space, &ctx->recvMR);
  if (!ctx->recv_area) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to prepare recvbuf");
    return fail();
  }
  ctx->recv_bufs = static_cast<char**>(std::calloc(2 * n, sizeof(char*)));
  for (uint32_t i = 0; i < n; ++i) ctx->recv_bufs[i] = ctx->recv_area + uint64_t(i) * s;
  ctx->parity_buf = ctx->recv_area + space;
  ctx->zcopy_iov = static_cast<iovec*>(std::calloc(n, sizeof(iovec)));
  if (!ctx->zcopy_iov) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, ERR, "Failed to calloc iov err={}", ErrnoText());
    return fail();
  }
  ctx->zcopy_index_list = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  if (!ctx->zcopy_index_list) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, ERR, "Failed to calloc index list err={}", ErrnoText());
    return fail();
  }
  ctx->send_area = AllocAndRegBuf(verbs, ctx, space, &ctx->sendMR);
  if (!ctx->send_area) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to prepare sendbuf");
    return fail();
  }
  ctx->send_bufs = static_cast<char**>(std::calloc(n, sizeof(char*)));
  for (uint32_t i = 0; i < n; ++i) ctx->send_bufs[i] = ctx->send_area + uint64_t(i) * s;
  LOG_AT(LogSite::Named(kEngineFn), GENERAL, DBG, "Alloc ibv. buf_num={}, buf_size={}", n, s);

  // Both control words are members of the context and are registered in place, so they must be
  // deregistered before the context is deleted.
  ctx->controlMR = verbs.RegMr(ctx->pd, &ctx->control_word, sizeof(ctx->control_word), kMrAccess);
  if (!ctx->controlMR) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to register control memory region");
    return fail();
  }
  ctx->controlResetMR = verbs.RegMr(ctx->pd, &ctx->control_reset_word, sizeof(ctx->control_reset_word), kMrAccess);
  if (!ctx->controlResetMR) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to register control memory reset region");
    return fail();
  }
  // One less than the buffer count, so the smallest accepted count of 2 starts with a credit of 1
  // on each side.
  ctx->recv_credit = n - 1;
  ctx->send_credit = n - 1;

  ctx->recv_comp_channel = verbs.CreateCompChannel(ctx->context);
  if (!ctx->recv_comp_channel) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create comp channel");
    return fail();
  }
  ctx->send_comp_channel = verbs.CreateCompChannel(ctx->context);
  if (!ctx->send_comp_channel) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create send_comp_channel sys_err={}", ErrnoText());
    return fail();
  }
  // Only the send channel is switched to non-blocking here. A failed read of the flags is carried
  // into ret, so one check covers both calls.
  int flags = fcntl(ctx->send_comp_channel->fd, F_GETFL);
  int ret = flags < 0 ? flags : fcntl(ctx->send_comp_channel->fd, F_SETFL, flags | O_NONBLOCK);
  if (ret < 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to set fd to non-blocking ret={} sys_err={}", ret,
           ErrnoText());
    return fail();
  }
  // Never 0, which would make the modulo below divide by zero. The random pick spreads the
  // completion queues over the device's vectors.
  const int vectors = ctx->context->num_comp_vectors > 0 ? ctx->context->num_comp_vectors : 1;
  // As deep as max_recv_wr below, so completions of all posted receives fit at once.
  ctx->recvCQ = verbs.CreateCq(ctx->context, static_cast<int>(n), ctx, ctx->recv_comp_channel, rand() % vectors);
  if (!ctx->recvCQ) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create recv CQ");
    return fail();
  }
  ctx->sendCQ = verbs.CreateCq(ctx->context, static_cast<int>(n) + kQpExtraSendWrs, ctx, ctx->send_comp_channel,
                               rand() % vectors);
  if (!ctx->sendCQ) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create send CQ");
    return fail();
  }
  // Armed before a send can be posted, so the first completion already raises an event. The 0 asks
  // for events on all completions, not just solicited ones.
  ret = verbs.ReqNotifyCq(ctx->sendCQ, 0);
  if (ret != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to notify cq ret={} sys_err={}", ret, ErrnoText());
    return fail();
  }

  ibv_qp_init_attr qp_attr{};
  qp_attr.send_cq = ctx->sendCQ;
  qp_attr.recv_cq = ctx->recvCQ;
  qp_attr.srq = nullptr;
  qp_attr.cap.max_send_wr = n + kQpExtraSendWrs;
  qp_attr.cap.max_recv_wr = n;
  qp_attr.cap.max_send_sge = 1;
  qp_attr.cap.max_recv_sge = 1;
  qp_attr.cap.max_inline_data = 0;
  qp_attr.qp_type = IBV_QPT_RC;
  // Every send work request produces a completion, which is why the send completion queue is sized
  // to max_send_wr.
  qp_attr.sq_sig_all = 1;
  if (verbs.CreateQp(cm_id, ctx->pd, &qp_attr) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to create QP. peer={} sys_err={}", PeerText(cm_id),
           ErrnoText());
    return fail();
  }
  // rdma_create_qp stores the new queue pair in the identifier, which is also why cleanup_comm_ctx
  // needs the identifier to destroy it.
  ctx->qp = cm_id->qp;

  ibv_qp_attr attr{};
  ibv_qp_init_attr init{};
  // Both queries serve the log only; if they fail, the connection goes ahead.
  if (verbs.QueryQp(ctx->qp, &attr, IBV_QP_TIMEOUT | IBV_QP_RETRY_CNT, &init) == 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, CTX, "Dump qp attr timeout={} retry_cnt={}",
           static_cast<int>(attr.timeout), static_cast<int>(attr.retry_cnt));
  }
  if (verbs.QueryQp(ctx->qp, &attr, IBV_QP_CAP, &init) == 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, DBG, "QP info qp_num={} send queue size(config={} actual={})",
           ctx->qp->qp_num, n + kQpExtraSendWrs, init.cap.max_send_wr);
  } else {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to query send queue size of qp_num={} sys_err={}",
           ctx->qp->qp_num, ErrnoText());
  }

  // Posted before the connect or accept goes out, so the peer's first message doesn't meet an
  // empty receive queue.
  for (uint32_t i = 0; i < n; ++i) {
    if (post_recv(sock, ctx, i) != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to post recv buffer. index={}", i);
      return fail();
    }
  }
  // Armed before the connection exists, so the first message makes the receive channel's
  // descriptor readable for the epoll set.
  if (verbs.ReqNotifyCq(ctx->recvCQ, 0) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to request CQ notification. sys_err={}", ErrnoText());
    return fail();
  }
  ctx->next_rdma_wr_id = 1024;
  *out = ctx;
  return true;
}

// Releases a complete or half-built context, users before what they use: queue pair, completion
// queues, channels, memory regions, protection domain, memory. Verbs refuses to destroy an object
// that others still refer to, so keep this order. Failures are logged and the rest is still
// released. epoll_fd is used only in the log lines.
void cleanup_comm_ctx(RdmaVerbs& verbs, rdma_cm_id* cm_id, IBVCommContext* ctx, int epoll_fd) {
  constexpr const char* kEngineFn = "__ibvsock_cleanup_comm_ctx";
  if (!ctx) return;
  void* ctx_text = ctx;
  if (ctx->qp) {
    ibv_qp_attr attr{};
    // The error state stops the queue pair and flushes the work still queued on it.
    attr.qp_state = IBV_QPS_ERR;
    if (verbs.ModifyQp(ctx->qp, &attr, IBV_QP_STATE) != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to modify qp IBV_QP_STATE. sys_err={}", ErrnoText());
    }
  }
  // Destroying a completion queue waits until its events are acknowledged, so events that were
  // counted but not yet acknowledged must be settled first or the destroy below would hang.
  if (ctx->num_recv_cq_events && ctx->recvCQ) verbs.AckCqEvents(ctx->recvCQ, ctx->num_recv_cq_events);
  if (ctx->num_send_cq_events && ctx->sendCQ) verbs.AckCqEvents(ctx->sendCQ, ctx->num_send_cq_events);
  if (ctx->qp && cm_id) {
    // The pointer is cleared under the same lock, so a holder of qp_lock sees either a live queue
    // pair or null.
    ScopedLock lock(ctx->qp_lock);
    verbs.DestroyQp(cm_id);
    ctx->qp = nullptr;
  }
  if (ctx->sendCQ && verbs.DestroyCq(ctx->sendCQ) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to destroy sendCQ. sys_err={}, epoll_fd={}, context={}",
           ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->recvCQ && verbs.DestroyCq(ctx->recvCQ) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to destroy recvCQ. sys_err={}, epoll_fd={}, context={}",
           ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->recv_comp_channel && verbs.DestroyCompChannel(ctx->recv_comp_channel) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
           "Failed to destroy compChannel. sys_err={}, epoll_fd={}, context={}", ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->send_comp_channel && verbs.DestroyCompChannel(ctx->send_comp_channel) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to destroy send_comp_channel sys_err={} context={}",
           ErrnoText(), ctx_text);
  }
  if (ctx->controlMR && verbs.DeregMr(ctx->controlMR) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
           "Failed to deregister controlMR. sys_err={}, epoll_fd={}, context={}", ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->controlResetMR && verbs.DeregMr(ctx->controlResetMR) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
           "Failed to deregister controlResetMR. sys_err={}, epoll_fd={}, context={}", ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->recvMR && verbs.DeregMr(ctx->recvMR) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to deregister recvMR. sys_err={}, epoll_fd={}, context={}",
           ErrnoText(), epoll_fd, ctx_text);
  }
  if (ctx->sendMR && verbs.DeregMr(ctx->sendMR) != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
           "Failed to deregister sendMR. sys_err={},  epoll_fd={}, context={}", ErrnoText(), epoll_fd, ctx_text);
  }
  // These are the regions get_buff_key registered. The memory behind them isn't the context's, so
  // it is deregistered but not freed.
  for (auto& [addr, mr] : ctx->buf_key_map) {
    if (verbs.DeregMr(mr) != 0) LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to deregister workerMR.");
  }
  ctx->buf_key_map.clear();
  // After the last region is gone, since this may release the protection domain. If other
  // connections use the device, the domain stays.
  if (ctx->dev) put_rdma_dev(verbs, ctx->dev);
  ctx->pd = nullptr;
  // Freed only after deregistration, so the device can no longer reach this memory. Pointers that
  // were never set are null, which free accepts.
  std::free(ctx->recv_area);
  std::free(ctx->send_area);
  std::free(ctx->recv_bufs);
  std::free(ctx->send_bufs);
  std::free(ctx->zcopy_iov);
  std::free(ctx->zcopy_index_list);
  delete ctx;
}

// Watches the receive completion channel and, on a socket with its own event channel, that one
// too, so one descriptor wakes for both data and connection events. After a failure epoll_fd is
// -1, the value that the closing functions take as nothing to close.
bool init_epollfd(IBVSocket* sock) {
  sock->epoll_fd = epoll_create(1);
  if (sock->epoll_fd < 0) {
    LOG_AT(LogSite::Named("__ibvsock_init_epollfd"), GENERAL, WARN, "Epoll initialization error");
    sock->epoll_fd = -1;
    return false;
  }
  auto add = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(sock->epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    LOG_AT(LogSite::Named("__ibvsock_init_epollfd"), GENERAL, WARN, "Failed to add sock to epoll set");
    close(sock->epoll_fd);
    sock->epoll_fd = -1;
    return false;
  };
  if (!add(sock->comm_ctx->recv_comp_channel->fd)) return false;
  if (sock->cm_channel && !add(sock->cm_channel->fd)) return false;
  return true;
}

// The order matters: held-back events are acknowledged first because destroying the identifier
// waits for them, the context goes before the identifier its queue pair is destroyed through, and
// the identifier before its channel. Each pointer is cleared, so a second call finds nothing left.
// The epoll descriptor and the socket's memory are left to the caller.
void close_sock(IBVSocket* sock) {
  RdmaVerbs& verbs = *sock->verbs;
  if (sock->delayed_events) {
    for (rdma_cm_event* event : *sock->delayed_events) verbs.AckCmEvent(event);
    delete sock->delayed_events;
    sock->delayed_events = nullptr;
  }
  if (sock->comm_ctx) {
    cleanup_comm_ctx(verbs, sock->cm_id, sock->comm_ctx, sock->epoll_fd);
    sock->comm_ctx = nullptr;
  }
  delete sock->remote_dest;
  sock->remote_dest = nullptr;
  if (sock->cm_id) {
    LOG_AT(LogSite::Named("__ibvsock_close"), GENERAL, DBG, "destroy id: {}", IdText(sock->cm_id));
    verbs.DestroyId(sock->cm_id);
    sock->cm_id = nullptr;
  }
  if (sock->cm_channel) {
    verbs.DestroyEventChannel(sock->cm_channel);
    sock->cm_channel = nullptr;
  }
}

bool get_buff_key(IBVSocket* sock, IBVCommContext* ctx, uint64_t addr, uint32_t* lkey) {
  // The cache matches the exact start address: an address 4096 bytes into a registered buffer gets
  // a registration of its own.
  auto found = ctx->buf_key_map.find(addr);
  if (found != ctx->buf_key_map.end()) {
    *lkey = found->second->lkey;
    return true;
  }
  // 4 * 1024 * 1024 bytes are registered from addr whatever the caller means to send, so that
  // whole range must be mapped memory or the registration fails.
  constexpr size_t kKeySpan = 4194304;
  ibv_mr* mr = sock->verbs->RegMr(ctx->pd, reinterpret_cast<void*>(addr), kKeySpan, kMrAccess);
  if (!mr) {
    LOG_AT(LogSite::Named("__ibvsock_get_buff_key"), GENERAL, WARN, "ibv_postWrite(): failed to register buffer={}",
           reinterpret_cast<void*>(addr));
    return false;
  }
  // Kept until cleanup_comm_ctx. Later calls return this key without registering again, so the
  // buffer must stay mapped as long as the context lives.
  ctx->buf_key_map[addr] = mr;
  *lkey = mr->lkey;
  return true;
}

const char* wc_status_str(int status) {
  // The numbers are ibv_wc_status values. Any other one, 0 for success included, gives the default
  // text. The strings are literals, so the caller doesn't free them.
  switch (status) {
    case 5:
      return "work request flush error";
    case 12:
      return "retries exceeded error";
    case 20:
      return "response timeout error";
    default:
      return "<undefined>";
  }
}

}  // namespace ibvsock_internal

// Null means only that memory ran out. If the set-up of the channel or the identifier failed, a
// socket still comes back, so callers must ask ibvsock_get_sock_valid.
IBVSocket* ibvsock_construct() {
  auto* sock = new (std::nothrow) IBVSocket();
  if (!sock) return nullptr;
  ibvsock_init(sock);
  return sock;
}

void ibvsock_init(IBVSocket* sock) {
  *sock = IBVSocket{};
  // Has to be set before a failure can return, because close_sock goes through it even for a
  // half-built socket.
  sock->verbs = &RdmaVerbs::Current();
  sock->cm_channel = sock->verbs->CreateEventChannel();
  if (!sock->cm_channel) {
    LOG(GENERAL, WARN, "Failed to create rdma event channel");
    return;
  }
  if (sock->verbs->CreateId(sock->cm_channel, &sock->cm_id, nullptr, RDMA_PS_TCP) != 0) {
    // Keeps close_sock from destroying an identifier that was never created; the channel stays on
    // the socket and is released there.
    sock->cm_id = nullptr;
    LOG(GENERAL, WARN, "Failed to create rdma id");
    return;
  }
  // Reached only when both the channel and the identifier exist; ibvsock_conn_by_ip refuses a
  // socket without it.
  sock->sock_valid = true;
}

// Releases what the socket holds but not the socket itself; ibvsock_destruct does both.
void ibvsock_uninit(IBVSocket* sock) {
  if (sock->epoll_fd != -1) close(sock->epoll_fd);
  sock->epoll_fd = -1;
  close_sock(sock);
}

void ibvsock_destruct(IBVSocket* sock) {
  if (!sock) return;
  ibvsock_uninit(sock);
  delete sock;
}

bool ibvsock_get_sock_valid(IBVSocket* sock) {
  return sock->sock_valid;
}

int ibvsock_get_recv_completion_fd(IBVSocket* sock) {
  // There is no descriptor before a connection has its context. It still belongs to the socket, so
  // the caller may poll it but not close it.
  return sock->comm_ctx ? sock->comm_ctx->recv_comp_channel->fd : -1;
}

int ibvsock_get_conn_manager_fd(IBVSocket* sock) {
  // An accepted socket has no channel of its own and gives -1; its connection events show up on
  // the listener's descriptor.
  return sock->cm_channel ? sock->cm_channel->fd : -1;
}

void ibvsock_set_type_of_service(IBVSocket* sock, uint8_t tos) {
  // Takes effect only if set before connecting, as ConnectSteps reads it once, ahead of the route
  // resolution.
  sock->type_of_service = tos;
}

void ibvsock_set_send_notify_mode(IBVSocket* sock, bool notify) {
  sock->send_notify_mode = notify;
}

void ibvsock_set_timeout_log(IBVSocket* sock, bool log) {
  sock->timeout_log = log;
}

void ibvsock_set_zcopy_flag(IBVSocket* sock, IBVCommConfig* cfg) {
  IBVCommContext* ctx = sock->comm_ctx;
  // Without a context there is nothing to compare with, so call this after the connection is set
  // up.
  if (!ctx) return;
  // Both dimensions must be at least the connection's; a larger total doesn't help. With 128
  // buffers of 4096 in the context, a config of 64 buffers of 8192 turns zcopy off because 64 <
  // 128. Equal values turn it on.
  if (cfg->buf_num < ctx->buf_num || cfg->buf_size < ctx->buf_size) {
    LOG(GENERAL, WARN, "Disable zcopy as local buf num={} or size={} is less then remote buf num={} size={}",
        cfg->buf_num, cfg->buf_size, ctx->buf_num, ctx->buf_size);
    ctx->zcopy_enabled = false;
  } else {
    ctx->zcopy_enabled = true;
  }
}

bool ibvsock_bind(IBVSocket* sock, uint16_t port) {
  // Address 0 is INADDR_ANY, which binds to all local addresses.
  return ibvsock_bind_to_addr(sock, 0, port);
}

// ipv4 is expected in network byte order, port in host order. The identifier is null if
// ibvsock_init failed, which counts as a failed bind.
bool ibvsock_bind_to_addr(IBVSocket* sock, in_addr_t ipv4, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ipv4;
  if (!sock->cm_id || sock->verbs->BindAddr(sock->cm_id, reinterpret_cast<sockaddr*>(&sa)) != 0) {
    LOG(GENERAL, DBG, "Failed to bind rdma addr. port={}", port);
    sock->err_state = -1;
    return false;
  }
  return true;
}

bool ibvsock_listen(IBVSocket* sock) {
  if (!sock->cm_id || sock->verbs->Listen(sock->cm_id, kListenBacklog) != 0) {
    LOG(GENERAL, WARN, "Failed to listen rdma");
    sock->err_state = -1;
    return false;
  }
  // Its existence marks the socket as listening: ibvsock_accept refuses a socket without it.
  // close_sock acknowledges what is left in it and deletes it.
  sock->delayed_events = new std::deque<rdma_cm_event*>();
  return true;
}

int ibvsock_conn_by_ip(IBVSocket* sock, const in_addr* addr, uint16_t port, IBVCommConfig* cfg,
                       int conn_timeout_ms) {
  if (!sock->sock_valid) {
    sock->err_state = -1;
    return kIbvConnFailed;
  }
  const int result = ConnectSteps(sock, addr, port, cfg, conn_timeout_ms);
  // A rejection marks the socket as failed too, so a retry needs a fresh socket.
  if (result != kIbvConnOk) sock->err_state = -1;
  return result;
}

// Uses the first IPv4 address found and doesn't try further ones. A failed lookup returns false
// without touching err_state, and the bool result no longer tells a rejection from other failures.
bool ibvsock_conn_by_name(IBVSocket* sock, const char* host, uint16_t port, IBVCommConfig* cfg, int conn_timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int err = getaddrinfo(host, nullptr, &hints, &result);
  if (err != 0) {
    LOG(GENERAL, WARN, "Name resolution error. hostname={}, port={}, err={}", host, port, gai_strerror(err));
    return false;
  }
  // Copied out because freeaddrinfo releases the list it lies in.
  in_addr addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return ibvsock_conn_by_ip(sock, &addr, port, cfg, conn_timeout_ms) == kIbvConnOk;
}

namespace {
// A connection the peer is gone from: later calls on it fail at once and its
// queue pair stops taking work.
void MarkBroken(RdmaVerbs& verbs, IBVSocket* sock, rdma_cm_id* id) {
  sock->err_state = -1;
  if (sock->comm_ctx && sock->comm_ctx->qp) {
    ibv_qp_attr attr{};
    attr.qp_state = IBV_QPS_ERR;
    if (verbs.ModifyQp(sock->comm_ctx->qp, &attr, IBV_QP_STATE) != 0) {
      LOG_AT(LogSite::Named("ibvsock_accept"), GENERAL, WARN, "Failed to modify qp IBV_QP_STATE cm={} err={}",
             IdText(id), ErrnoText());
    }
  }
}

// A connection that ends before it was established is closed here. One
// already handed out belongs to its owner, who still holds it: it is only
// marked broken, so the owner's next call fails instead of touching freed
// memory.
void DropPending(RdmaVerbs& verbs, IBVSocket* sock, rdma_cm_id* id) {
  // The event must already be acknowledged, since closing the socket destroys its identifier.
  // Without a socket in the identifier's context there is nothing to drop.
  if (!sock) return;
  if (sock->handed_out) {
    MarkBroken(verbs, sock, id);
    return;
  }
  CloseAndFree(sock);
}
}  // namespace

int ibvsock_accept(IBVSocket* listen_sock, IBVSocket** out, sockaddr* addr, socklen_t* addrlen) {
  *out = nullptr;
  // Set up by ibvsock_listen, so a socket that isn't listening is turned away here.
  if (!listen_sock->delayed_events) return kIbvAcceptError;
  RdmaVerbs& verbs = *listen_sock->verbs;
  rdma_cm_event* event = nullptr;
  // Events that were read earlier and put aside go first, oldest first, before a new one is read
  // from the channel. Each call handles a single event, so callers have to keep calling until a
  // connection is returned.
  if (!listen_sock->delayed_events->empty()) {
    event = listen_sock->delayed_events->front();
    listen_sock->delayed_events->pop_front();
  } else if (!NextEvent(listen_sock, &event, __func__)) {
    listen_sock->err_state = -1;
    return kIbvAcceptError;
  }
  // For a connection accepted here this is the socket AcceptRequest stored; it is null if none was
  // stored.
  auto* event_sock = static_cast<IBVSocket*>(event->id ? event->id->context : nullptr);
  // The event is gone once acknowledged; what is needed of it afterwards is
  // kept here.
  rdma_cm_id* const id = event->id;
  const int type = cm_event_number(event);
  switch (type) {
    case RDMA_CM_EVENT_CONNECT_REQUEST:
      // Acknowledges the event itself. Even when it rejects the request, the result is the same,
      // since the listener goes on working.
      AcceptRequest(listen_sock, event);
      return kIbvAcceptEventHandled;
    case RDMA_CM_EVENT_ESTABLISHED:
      if (addr && addrlen) {
        *addrlen = 16;
        // 16 bytes is the size of an IPv4 sockaddr_in. addr must have room for it, as the incoming
        // *addrlen isn't read.
        std::memcpy(addr, rdma_get_peer_addr(event->id), 16);
      }
      *out = event_sock;
      // From here the caller owns the socket, and DropPending will mark it broken instead of
      // freeing it.
      if (event_sock) event_sock->handed_out = true;
      verbs.AckCmEvent(event);
      return event_sock ? kIbvAcceptEstablished : kIbvAcceptEventHandled;
    case RDMA_CM_EVENT_DISCONNECTED:
      LOG(GENERAL, DBG, "Disconnect event={} cm={} peer={}", cm_event_name(event), IdText(event->id),
          PeerText(event->id));
      // The socket is marked but not freed, so its owner still has to destruct it.
      if (event_sock) MarkBroken(verbs, event_sock, event->id);
      verbs.AckCmEvent(event);
      return kIbvAcceptEventHandled;
    case RDMA_CM_EVENT_CONNECT_ERROR:
    case RDMA_CM_EVENT_UNREACHABLE:
    case RDMA_CM_EVENT_REJECTED:
      LOG(GENERAL, WARN, "Ignoring cm event={} sock={}", cm_event_name(event), static_cast<void*>(event_sock));
      verbs.AckCmEvent(event);
      // After the acknowledgement, because dropping the socket may destroy the identifier the
      // event belongs to. The log line above comes earlier since it reads the event.
      DropPending(verbs, event_sock, id);
      return kIbvAcceptEventHandled;
    default:
      // Numbers above 15 are treated like a failed connection and drop the pending socket. The
      // remaining ones up to 15 are only logged and acknowledged, and the socket stays as it is.
      if (type > 15) {
        LOG(GENERAL, WARN, "Ignoring cm event={} sock={}", cm_event_name(event), static_cast<void*>(event_sock));
        verbs.AckCmEvent(event);
        DropPending(verbs, event_sock, id);
        return kIbvAcceptEventHandled;
      }
      LOG(GENERAL, WARN, "Ignoring cm event={}", cm_event_name(event));
      verbs.AckCmEvent(event);
      return kIbvAcceptEventHandled;
  }
}

bool ibvsock_rdma_devs_exist() {
  return RdmaVerbs::Current().DevicesExist();
}

int ibvsock_fork_init_once() {
  return RdmaVerbs::Current().ForkInit();
}

namespace {
// Port 1 of the device; false after the warning, which names the calling
// query, when it cannot be queried.
bool QueryFirstPort(ibv_context* device, ibv_port_attr* attr, LogSite site = LogSite::Caller()) {
  // Verbs numbers ports from 1, so this is the first port; the state of further ports on the
  // device isn't looked at.
  if (RdmaVerbs::Current().QueryPort(device, 1, attr) == 0) return true;
  LOG_AT(site, GENERAL, WARN, "Failed to query port for device with ib verbs");
  return false;
}
}  // namespace

bool is_hca_state_up(ibv_context* device) {
  ibv_port_attr attr{};
  // A failed query also gives false, so false alone doesn't prove that the port is down.
  return QueryFirstPort(device, &attr) && attr.state == IBV_PORT_ACTIVE;
}

bool is_hca_link_layer_eth(ibv_context* device) {
  ibv_port_attr attr{};
  return QueryFirstPort(device, &attr) && attr.link_layer == IBV_LINK_LAYER_ETHERNET;
}
