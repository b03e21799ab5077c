/*
 * Lends connections to one node and opens new ones when none is idle. AcquireSocket takes an idle
 * stream or reserves a slot, then connects without the lock, over a unix-domain path or by trying
 * peer NICs against matching local NICs. A new stream joins the list only after its channel set-up
 * has succeeded. The borrower returns it through ReleaseSocket or drops it through an invalidate
 * call, and either way a waiting acquire is woken. Counters, idle marks and the stream list change
 * together under mutex_, while connecting and shutting down happen outside it. UpdateNics swaps in
 * a new peer list, and connects already running keep the list they started with.
 */
#include "nodes/NodeConnPool.h"

#include <chrono>
#include <map>
#include <utility>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/StackDump.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/NamedSocket.h"
#include "net/sock/NetFilter.h"
#include "net/sock/SocketTk.h"
#include "net/sock/StandardSocket.h"
#include "nodes/Node.h"

namespace node_conn_pool {
namespace {

// How long one wait for a free slot lasts before the limit is tested again.
constexpr auto kSlotWaitSlice = std::chrono::milliseconds(1000);
// Milliseconds passed to the orderly shutdown of a stream in InvalidateThisSock. The destructor
// closes its ordinary streams one after another, so these waits can add up.
constexpr int kShutdownWaitMs = 500;

// Whole seconds since the connect, rounded down: 2500 ms gives 1000-ms steps of 2. A stream
// without a connect time reports 0 instead of an age counted from the clock's origin.
uint32_t AgeSeconds(const PooledSocket& s, const timespec& now) {
  if (s.connect_time_.At().tv_sec == 0 && s.connect_time_.At().tv_nsec == 0) return 0;
  return Time::MillisBetween(s.connect_time_.At(), now) / 1000;
}

// The type's text comes from a NicAddress member, so a throwaway entry carries the type.
std::string TypeName(NicAddrType type) {
  NicAddress shown;
  shown.type = type;
  return shown.TypeToStr();
}

}  // namespace
}  // namespace node_conn_pool

// Looks at the type alone: an RDMA NIC that is down still counts.
bool NicListSupportsRdma(const NicAddressList& nics) {
  for (const NicAddress& nic : nics) {
    if (nic.type == NICADDRTYPE_RDMA) return true;
  }
  return false;
}

// Must be asked before RecordSuccess stores the same route, or the answer would be false for every
// new route. The empty address covers the very first connect.
bool NodeConnPoolErrorState::ShouldPrintConnectedLogMsg(const std::string& address, NicAddrType type) const {
  SharedLock lock(lock_);
  return failed_ || last_address_.empty() || last_address_ != address || last_type_ != type;
}

// Example: after a success over route A, a failure over A is reported, but one over B stays silent
// because A is known to work. Once everything has failed, further failures stay silent until
// RecordSuccess ends the streak.
bool NodeConnPoolErrorState::ShouldPrintConnectFailedLogMsg(const std::string& address, NicAddrType type) const {
  SharedLock lock(lock_);
  if (failed_) return false;
  return last_address_.empty() || (last_address_ == address && last_type_ == type);
}

bool NodeConnPoolErrorState::failed() const {
  SharedLock lock(lock_);
  return failed_;
}

void NodeConnPoolErrorState::RecordSuccess(const std::string& address, NicAddrType type) {
  ScopedLock lock(lock_);
  last_address_ = address;
  last_type_ = type;
  failed_ = false;
}

// Clearing the address forgets the last good route; the stale type left behind does not matter,
// since both print checks test for an empty address or the failure flag first.
void NodeConnPoolErrorState::RecordTotalFailure() {
  ScopedLock lock(lock_);
  last_address_.clear();
  failed_ = true;
}

NodeConnPool::NodeConnPool(Node& owner, NodeEnv& env, uint16_t port, const NicAddressList& peer_nics,
                           NicAddressListPtr local_nics)
    : owner_(owner),
      env_(env),
      local_nics_(std::move(local_nics)),
      peer_nics_(std::make_shared<NicAddressList>(peer_nics)),
      port_(port) {
  // A plain pointer without ownership: the list stays alive through peer_nics_, so the two must be
  // replaced together, as UpdateNics does.
  latest_peer_nics_.store(peer_nics_.get());
}

// Leaves the local NIC list null and the port 0, so FindGoodLocalNics finds no route for such a
// pool.
NodeConnPool::NodeConnPool(Node& owner, NodeEnv& env, const NicAddressList& peer_nics)
    : owner_(owner), env_(env), peer_nics_(std::make_shared<NicAddressList>(peer_nics)) {
  latest_peer_nics_.store(peer_nics_.get());
}

// The peer list stays null here. That is harmless to acquiring because a non-empty name sends
// AcquireSocket to ConnectNamed, which never reads the list.
NodeConnPool::NodeConnPool(Node& owner, NodeEnv& env, const std::string& name)
    : owner_(owner), env_(env), name_(name) {}

// Streams are closed with the lock released, since closing waits on the peer and
// InvalidateThisSock takes mutex_ itself. Virtual calls made from here reach this class's own
// versions, not those of a derived pool.
NodeConnPool::~NodeConnPool() {
  UniqueLock lock(mutex_);
  // The pool owns its special streams, lent ones included: none outlives it.
  std::vector<std::unique_ptr<PooledSocket>> special;
  for (auto& [key, list] : special_streams_) {
    for (auto& s : list) special.push_back(std::move(s));
    list.clear();
  }
  if (!special.empty()) {
    lock.Unlock();
    for (auto& s : special) CloseSpecialStream(std::move(s));
    lock.Lock();
  }
  if (!streams_.empty()) LOG(GENERAL, DBG, "Closing connections size={}", streams_.size());
  // Each round ends with the front stream erased by InvalidateThisSock, which is what lets the
  // loop finish; the list is read again under the lock every time.
  while (!streams_.empty()) {
    Socket* front = streams_.front().get();
    lock.Unlock();
    InvalidateThisSock(front);
    lock.Lock();
  }
}

uint16_t NodeConnPool::port() {
  ScopedLock lock(mutex_);
  return port_;
}

uint32_t NodeConnPool::estab_conns() {
  ScopedLock lock(mutex_);
  return estab_conns_;
}

uint32_t NodeConnPool::avail_conns() {
  ScopedLock lock(mutex_);
  return avail_conns_;
}

// New streams are appended and a release leaves the order alone, so the scan from the front finds
// the oldest. Under light load the streams at the back therefore stay unused, and the idle sweep
// can close them.
Socket* NodeConnPool::TakeIdle() {
  for (auto& s : streams_) {
    if (!s->available_) continue;
    // This mark keeps the stream through the next idle sweep. The idle flag and avail_conns_ must
    // change together, or the shortcut test in AcquireSocket would go wrong.
    s->recently_used_ = true;
    s->available_ = false;
    s->first_used_ = false;
    --avail_conns_;
    LOG(GENERAL, CTX, "Get pool sock local={} peer={} create_time={}s first_used={}", s->local_conn_addr_,
        s->peer_name_, node_conn_pool::AgeSeconds(*s, env_.NowCoarse()), s->first_used_);
    return s.get();
  }
  return nullptr;
}

// Reuse comes before the limit, and the limit before a connect. `announce` and `local_nics` matter
// only when a new NIC connection is made; a reused stream keeps what it announced when it was set
// up.
Socket* NodeConnPool::AcquireSocket(const Node* announce, const NicAddressList& local_nics, bool wait) {
  PoolSettings settings = env_.Settings();
  const uint32_t limit = settings.nr_conn_socks_pernode;
  {
    UniqueLock lock(mutex_);
    for (;;) {
      if (avail_conns_ != 0) {
        if (Socket* idle = TakeIdle()) return idle;
      }
      if (estab_conns_ < limit) break;
      if (!wait) return nullptr;
      cond_.wait_for(lock.Native(), node_conn_pool::kSlotWaitSlice);
    }
    // Reserves the slot before the lock is dropped, so estab_conns_ also counts connects in
    // progress. With a limit of 4 and 3 established, two simultaneous callers cannot both connect:
    // the first raises the count to 4 and the second waits or gets null. A failed connect must
    // give the slot back.
    ++estab_conns_;
  }
  if (!name_.empty()) return ConnectNamed();
  return ConnectNew(announce, local_nics, settings.enable_multi_channel);
}

Socket* NodeConnPool::ConnectNamed() {
  LOG(GENERAL, DBG, "Establishing new named socket connection localhost={}", name_);
  std::unique_ptr<NamedSocket> s;
  try {
    s = std::make_unique<NamedSocket>(env_.socket_settings(), name_, NicAddressList{});
    ApplySocketOptionsPreConnect(s.get());
    s->ConnectToPath();
  } catch (const SocketException& e) {
    LOG(GENERAL, WARN, "Failed to init socket localhost={}", name_);
    LOG(GENERAL, ERR, "Failed to connect by all available routes");
    {
      // Returns the slot reserved by AcquireSocket and wakes one waiter, which may now try its own
      // connect.
      ScopedLock lock(mutex_);
      --estab_conns_;
      cond_.notify_one();
    }
    throw SocketConnectException("Connect failed on all available routes");
  }
  if (err_state_.ShouldPrintConnectedLogMsg(s->peer_addr_.ToStr(), s->sock_type_)) {
    LOG(GENERAL, WARN, "Connected to node. localhost={}. protocol={}", name_, node_conn_pool::TypeName(s->sock_type_));
  }
  Socket* sock = s.release();
  {
    ScopedLock lock(mutex_);
    streams_.emplace_back(static_cast<PooledSocket*>(sock));
    err_state_.RecordSuccess(sock->peer_addr_.ToStr(), sock->sock_type_);
  }
  LOG(GENERAL, CTX, "Get new sock local={} peer={}", sock->local_conn_addr_, sock->peer_name_);
  return sock;
}

// Tries peer NICs in list order and, for each, its local candidates, stopping at the first stream
// that is fully set up. The list and port are copied under the lock once, so a concurrent
// UpdateNics affects only later connects; the shared pointer keeps the entries alive meanwhile.
Socket* NodeConnPool::ConnectNew(const Node* announce, const NicAddressList& local_nics, bool multi_channel) {
  NicAddressListPtr peers;
  uint16_t port;
  {
    ScopedLock lock(mutex_);
    peers = peer_nics_;
    port = port_;
  }
  const NetFilter* net_filter = env_.net_filter();
  const NetFilter* tcp_filter = env_.tcp_filter();
  Socket* sock = nullptr;
  bool first_route = true;
  for (NicAddress& peer : *peers) {
    // True for the first list entry only, even if that entry is then skipped. With an RDMA entry
    // first and a TCP entry second, a TCP connect is logged with "+fallback_route" also when RDMA
    // was not allowed at all.
    const bool is_first = first_route;
    first_route = false;
    if (peer.type == NICADDRTYPE_RDMA && !rdma_allowed()) continue;
    if (peer.state.load() == 1) {
      LOG(GENERAL, DBG, "Peer nic is down and try next peer={}", peer.ip.ToStr());
      continue;
    }
    // An empty filter admits every address; a filled one works as an allow list.
    if (net_filter && net_filter->Count() != 0 && !net_filter->IsContained(peer.ip)) {
      LOG(GENERAL, DBG, "Couldn't conn to {}:{} cause net filter", peer.ip.ToStr(), peer.TypeToStr());
      continue;
    }
    // Addresses in the TCP filter may be reached over standard sockets only, so their other
    // entries are passed over.
    if (peer.type != NICADDRTYPE_STANDARD && tcp_filter && tcp_filter->IsContained(peer.ip)) continue;
    std::list<NicAddress*> locals = FindGoodLocalNics(peer, multi_channel);
    if (locals.empty()) continue;
    // Without multi-channel the mark belongs to the peer alone, under the null local NIC. With it,
    // FindGoodLocalNics has already dropped the marked pairs one by one.
    if (!multi_channel && peer.IsUnreachable(nullptr)) continue;
    for (NicAddress* local : locals) {
      sock = DoConnect(peer, local, port, is_first, announce, local_nics, peers);
      if (sock) break;
    }
    if (sock) break;
  }

  UniqueLock lock(mutex_);
  // No route worked: the reserved slot goes back and one waiter is woken before the exception
  // leaves.
  if (!sock) {
    --estab_conns_;
    // Test and record both happen under mutex_, so a streak of total failures writes this line
    // once even when several threads fail together.
    if (!err_state_.failed()) {
      LOG(GENERAL, ERR, "Failed to connect by all nics peer={}", owner_.ToStr());
      err_state_.RecordTotalFailure();
    }
    cond_.notify_one();
    lock.Unlock();
    LOG(GENERAL, ERR, "Failed to connect by all available routes");
    throw SocketConnectException("Connect failed on all available routes");
  }
  // The pool owns the stream from here on. It enters with its idle flag untouched and avail_conns_
  // unchanged, because it goes straight to the caller.
  streams_.emplace_back(static_cast<PooledSocket*>(sock));
  err_state_.RecordSuccess(sock->peer_addr_.ToStr(), sock->sock_type_);
  lock.Unlock();
  LOG(GENERAL, CTX, "Get new sock local={} peer={}", sock->local_conn_addr_, sock->peer_name_);
  return sock;
}

// A local NIC qualifies when it is up, has the peer's type and lies in the same CIDR. An empty
// result makes ConnectNew move on to the next peer NIC.
std::list<NicAddress*> NodeConnPool::FindGoodLocalNics(NicAddress& peer, bool multi_channel) {
  std::list<NicAddress*> found;
  if (!local_nics_) return found;
  const std::string peer_cidr = env_.QueryCidrByIp(peer.ip);
  for (NicAddress& local : *local_nics_) {
    if (local.state.load() != 0 || local.type != peer.type) continue;
    if (env_.QueryCidrByIp(local.ip) != peer_cidr) continue;
    // One qualifying NIC is enough to show that the peer's network is reachable; the null entry
    // leaves the choice of source address to the system.
    if (!multi_channel) {
      found.push_back(nullptr);
      return found;
    }
    if (!peer.IsUnreachable(&local)) found.push_back(&local);
  }
  return found;
}

std::string NodeConnPool::ConnText(const NicAddress& peer, uint16_t port) const {
  return NodeTypeToStr(owner_.node_type) + "@" + SocketTk::EndpointAddrToStr(&peer.ip, port);
}

// A null result makes DoConnect give up on this pair without marking it unreachable, since no
// connect was attempted.
std::unique_ptr<PooledSocket> NodeConnPool::NewRouteSocket(const NicAddress& peer, const std::string& to,
                                                           const NicAddressList& local_nics) {
  try {
    switch (peer.type) {
      case NICADDRTYPE_STANDARD:
        LOG(GENERAL, CTX, "Establishing new tcp connection to={}", to);
        return std::make_unique<StandardSocket>(
            env_.socket_settings(), peer.ip.type == IPADDR_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0, local_nics);
      case NICADDRTYPE_RDMA:
        LOG(GENERAL, CTX, "Establishing new rdma connection to={}", to);
        return env_.NewRdmaSocket(local_nics);
      default:
        LOG(GENERAL, WARN, "Skipping unknown connection type to={}", to);
        return nullptr;
    }
  } catch (const SocketException& e) {
    LOG(GENERAL, INFO, "Failed to init socket to={} err={}", to, e.what());
    return nullptr;
  }
}

// If the address cannot be read or has another family, the port is written as 0 and the address
// keeps its earlier value unless `local` supplies one.
void NodeConnPool::RecordLocalAddr(PooledSocket* s, const NicAddress* local) {
  sockaddr_storage sa{};
  const sockaddr* found = nullptr;
  if (auto* rdma = dynamic_cast<RDMASocketImpl*>(s)) {
    // An RDMA socket's descriptor is its completion channel: the address is
    // the identifier's.
    found = rdma->GetLocalAddr();
  } else {
    socklen_t len = sizeof(sa);
    if (getsockname(s->GetFD(), reinterpret_cast<sockaddr*>(&sa), &len) == 0) found = reinterpret_cast<sockaddr*>(&sa);
  }
  uint16_t local_port = 0;
  if (found && found->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found);
    s->local_addr_ = IpAddr::V6(in6->sin6_addr.s6_addr);
    local_port = ntohs(in6->sin6_port);
  } else if (found && found->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(found);
    s->local_addr_ = IpAddr::FromInAddr(in4->sin_addr.s_addr);
    local_port = ntohs(in4->sin_port);
  }
  // A bound NIC's address takes precedence over the one read back, but the port still comes from
  // the socket.
  if (local) s->local_addr_ = local->ip;
  s->local_conn_addr_ = s->local_addr_.ToStr() + ":" + std::to_string(local_port);
}

// Set-up failures after the connect, such as in authentication, are treated like a failed connect:
// the pair goes to HandleConnException and the unique pointer destroys the half-prepared stream.
Socket* NodeConnPool::DoConnect(NicAddress& peer, NicAddress* local, uint16_t port, bool first_route,
                                const Node* announce, const NicAddressList& local_nics,
                                const NicAddressListPtr& peer_nics) {
  const std::string to = ConnText(peer, port);
  std::unique_ptr<PooledSocket> s = NewRouteSocket(peer, to, local_nics);
  if (!s) return nullptr;
  if (s->sock_type_ != peer.type) LOG(GENERAL, INFO, "Unexpected condition {}", "There is some bugs");
  auto* standard = dynamic_cast<StandardSocket*>(s.get());
  try {
    // Buffers and type of service are applied before connecting, and the bind must also precede
    // Connect to fix the source address.
    if (standard) {
      ApplySocketOptionsPreConnect(standard);
    } else if (auto* rdma = dynamic_cast<RDMASocket*>(s.get())) {
      ApplySocketOptionsPreConnect(rdma);
    }
    BindToLocalNic(s.get(), local);
    s->Connect(peer.ip, port);
    LOG(GENERAL, DBG, "Connected peer={}", to);
    if (err_state_.ShouldPrintConnectedLogMsg(s->peer_addr_.ToStr(), s->sock_type_)) {
      LOG(GENERAL, INFO, "Connected peer={} protocol={}", to,
          peer.TypeToStr() + (first_route ? "" : "+fallback_route"));
    }
    if (standard) ApplySocketOptionsConnected(standard);
    if (env_.Settings().conn_auth_hash != 0) AuthChannel(s.get());
    if (!direct_channel()) MakeChannelIndirect(s.get());
    if (announce) SetPeerInfo(s.get(), announce);
  } catch (const SocketConnectRejectException& e) {
    HandleConnException(peer, local, port, local_nics, peer_nics, s.get(), e, false);
    return nullptr;
  } catch (const SocketException& e) {
    HandleConnException(peer, local, port, local_nics, peer_nics, s.get(), e, true);
    return nullptr;
  }
  // The age starts after set-up and uses the same coarse clock that ReleaseSocket compares
  // against.
  s->connect_time_ = Time(env_.NowCoarse());
  RecordLocalAddr(s.get(), local);
  // The channel pair, by which the expiry of lower-priority pairs judges a
  // stream: only a multi-channel stream is bound to a local NIC.
  if (env_.Settings().enable_multi_channel && local) {
    s->channel_nic_ = peer;
    s->channel_local_nic_ = local;
  }
  // Holding the list keeps the entry alive after UpdateNics replaces it, so a later failure of
  // this stream can still mark the pair it used.
  s->peer_nics_ = peer_nics;
  s->peer_nic_ = peer;
  s->local_nic_ = local;
  s->pair_flag_ = false;
  return s.release();
}

// Without a NIC detector, or with an invalid local node type, nothing is recorded and only the log
// line may follow. No pool lock is held here, as the detection may take time.
void NodeConnPool::HandleConnException(NicAddress& peer, NicAddress* local, uint16_t port,
                                       const NicAddressList& local_nics, const NicAddressListPtr& peer_nics, Socket* s,
                                       const SocketException& err, bool /*not_rejected*/) {
  if (!local_nics_) {
    // Every pool that connects over NICs has a local NIC list; reaching here
    // without one is a fault of whoever built the pool.
    LOG(GENERAL, ERR, "Unexpected local_nic_list is null local_node={} peer_node={}", env_.LocalNodeToStr(),
        owner_.ToStr());
    DumpStack();
  }
  const NodeType self = env_.local_node_type();
  if (env_.HasNicDetector() && self == NODETYPE_Client) {
    LOG(GENERAL, WARN, "AddDetectPool, Can't conn to peer={}({})", peer.ip.ToStr(), peer.TypeToStr());
    AddUnreachable(peer_nics, peer, nullptr, false, false);
  } else if (env_.HasNicDetector() && self != NODETYPE_Invalid) {
    const bool local_down =
        local && env_.Settings().enable_multi_channel && env_.DetectLocalNic(local_nics, *local) == 1;
    if (local_down) {
      // The local NIC is at fault, not the pair: routes over it are skipped
      // until the NIC detector finds it working again.
      LOG(GENERAL, WARN, "Local {}({}) is not work", local->ip.ToStr(), local->TypeToStr());
      ScopedLock nic_lock(local->mutex);
      // The time moves only on a real change, so repeated failures do not restart the period for
      // which the NIC has been down.
      if (local->state.load() != 1) {
        local->state.store(1);
        local->state_time = env_.NowReal();
      }
    } else {
      LOG(GENERAL, WARN, "Local {} can't conn to peer={}({})", local ? local->ip.ToStr() : "0.0.0.0", peer.ip.ToStr(),
          peer.TypeToStr());
      AddUnreachable(peer_nics, peer, local, false, false);
    }
  }
  const std::string address = s ? s->peer_addr_.ToStr() : peer.ip.ToStr();
  const NicAddrType type = s ? s->sock_type_ : peer.type;
  if (err_state_.ShouldPrintConnectFailedLogMsg(address, type)) {
    LOG(GENERAL, WARN, "Failed to connnect peer={} protocol={} err=<{}>", ConnText(peer, port),
        node_conn_pool::TypeName(type), err.what());
  }
}

// The stream belongs to the caller until the final locked part, so its age can be read without the
// lock. It is either closed here or turned idle; the caller must not touch it afterwards.
void NodeConnPool::ReleaseSocket(Socket* s) {
  auto* pooled = static_cast<PooledSocket*>(s);
  bool expired;
  {
    // The expiry of lower-priority pairs sets the mark under the lock.
    ScopedLock lock(mutex_);
    expired = pooled->expired_;
  }
  if (expired) {
    InvalidateThisSock(s);
    return;
  }
  const timespec& at = pooled->connect_time_.At();
  // A zero connect time means the age is unknown, and the stream is then kept whatever the limit.
  if (at.tv_sec != 0 || at.tv_nsec != 0) {
    // With conn_fallback_secs at 600 the limit is 600000 ms; a stream exactly that old is still
    // kept, one a millisecond older is closed.
    const uint32_t limit_ms = env_.Settings().conn_fallback_secs * 1000u;
    if (Time::MillisBetween(at, env_.NowCoarse()) > limit_ms) {
      InvalidateThisSock(s);
      return;
    }
  }
  ScopedLock lock(mutex_);
  for (auto& own : streams_) {
    if (own.get() != pooled) continue;
    if (own->available_) {
      // A second give-back would count one idle socket twice.
      LOG(GENERAL, ERR, "Tried to release a socket that is already idle peer={}", s->peer_name_);
      return;
    }
    // The counter and the flag change under one lock, then one waiter in AcquireSocket is woken
    // and finds the stream idle.
    ++avail_conns_;
    own->available_ = true;
    cond_.notify_one();
    return;
  }
  LOG(GENERAL, ERR, "Tried to release a socket that was not found in the pool peer={}", s->peer_name_);
}

// The failed stream is still lent out, hence not idle, so the sweep passes over it and the second
// call closes it exactly once.
void NodeConnPool::InvalidateSock(Socket* s) {
  InvalidateAllAvailSocks();
  InvalidateThisSock(s);
}

// The stream leaves the list and the counters under the lock and is shut down afterwards, so a
// waiter may open its replacement while the old one is still closing. On success `s` is destroyed
// on return.
void NodeConnPool::InvalidateThisSock(Socket* s) {
  if (!s) return;
  std::unique_ptr<PooledSocket> owned;
  {
    ScopedLock lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->get() != s) continue;
      owned = std::move(*it);
      streams_.erase(it);
      // An idle stream is counted in both counters, a lent one only in estab_conns_. The
      // destructor is a caller that passes idle streams.
      if (owned->available_) {
        owned->available_ = false;
        --avail_conns_;
      }
      --estab_conns_;
      cond_.notify_one();
      break;
    }
  }
  if (!owned) {
    LOG(GENERAL, ERR, "Failed to remove a missing socket peer={} local_conn_addr={}", s->peer_name_,
        s->local_conn_addr_);
    return;
  }
  // A failed shutdown changes nothing for the pool, which has already forgotten the stream;
  // `owned` still destroys it at the end.
  try {
    owned->ShutdownAndRecvDisconnect(node_conn_pool::kShutdownWaitMs);
  } catch (const SocketException&) {
  } catch (const std::exception& e) {
    LOG(GENERAL, INFO, "Catch an unknown exception err='{}' peer={}@{}", e.what(), NodeTypeToStr(owner_.node_type),
        owned->peer_name_);
  }
  LOG(GENERAL, DBG, "Disconnected sock={} peer={}@{} local_conn_addr={} type={}", owned->GetFD(),
      NodeTypeToStr(owner_.node_type), owned->peer_name_, owned->local_conn_addr_, static_cast<int>(owned->sock_type_));
}

NicAddressListPtr NodeConnPool::nic_list_ptr() {
  ScopedLock lock(mutex_);
  return peer_nics_;
}

// The entries are copied from the shared snapshot after the lock is released. A named pool has no
// list and yields an empty one.
NicAddressList NodeConnPool::nic_list() {
  NicAddressListPtr list = nic_list_ptr();
  return list ? NicAddressList(*list) : NicAddressList{};
}

void NodeConnPool::UpdateNics(uint16_t port, const NicAddressList& nics, std::set<const NicAddress*>& went_down) {
  NicAddressListPtr old;
  bool port_changed = false;
  size_t carried = 0;
  {
    ScopedLock lock(mutex_);
    if (port != 0 && port != port_) {
      port_ = port;
      port_changed = true;
    }
    // This reference keeps the old entries, and the mutexes locked below, alive after the list is
    // replaced; it is dropped only after mutex_ is released.
    old = peer_nics_;
    // The copies start without marks; IpAddr's copy turns an address of an
    // unknown family into IPv4 0.
    auto fresh = std::make_shared<NicAddressList>(nics);
    // Published before the list is replaced: AddUnreachable and
    // DeleteUnreachable read it without the lock and then treat a snapshot
    // of the old list as stale, acting on the current list as well.
    latest_peer_nics_.store(fresh.get());
    // Only servers' NIC states matter to the agent's routes: a client's
    // changes pass silently.
    if (old && IsEnableMultiChannelNode()) {
      for (NicAddress& now : *fresh) {
        const NicAddress* before = nullptr;
        for (const NicAddress& entry : *old) {
          if (SameNic(now, entry)) {
            before = &entry;
            break;
          }
        }
        // A NIC that is new to the node starts without marks and is neither logged nor reported as
        // down.
        if (!before) continue;
        const uint32_t now_state = now.state.load();
        const uint32_t before_state = before->state.load();
        if (now_state == NICSTATE_UP) {
          // The periodic node refresh replaces the list each time: the
          // pairs recorded unreachable stay recorded, so the NIC detector
          // keeps probing them. A NIC now down takes none over.
          ScopedLock guard(before->mutex);
          // No other thread reaches the fresh list yet: its entry's lock is
          // free, and taken so that its map has one rule.
          ScopedLock now_guard(now.mutex);
          now.unreachable = before->unreachable;
          carried += now.unreachable.size();
        } else if (now_state == NICSTATE_DOWN && before_state == NICSTATE_UP) {
          went_down.insert(&now);
        }
        // Example: up before and down now reports the NIC in `went_down` and logs it; down before
        // and up now carries the marks over and logs it. An unchanged state logs nothing.
        if (now_state != before_state) {
          LOG(GENERAL, INFO, "Nic state update node={}.{}.{} ip={} type={} state {} -> {}",
              NodeTypeToStr(owner_.node_type), owner_.name, owner_.num_id, now.ip.ToStr(), now.TypeToStr(),
              before_state == NICSTATE_UP ? "UP" : "DOWN", now_state == NICSTATE_UP ? "UP" : "DOWN");
        }
      }
    }
    peer_nics_ = std::move(fresh);
  }
  if (carried != 0 && env_.HasNicDetector()) env_.RegisterDetectPool(this);
  // The sweeps take mutex_ themselves, so they must run after the block above has released it.
  if (port_changed) {
    // Idle streams lead to the old port; new ones connect to the new one.
    InvalidateAllAvailSocks(false);
    InvalidateAllAvailableSpecialStreams(false);
  }
}

// Lines come out sorted by route text, since the map orders its keys. A route with three streams,
// one of them idle, prints 3 and 1, then with ages one number per stream in list order.
std::string NodeConnPool::SocketConn(bool per_route, bool with_ages) {
  const timespec now = env_.NowCoarse();
  ScopedLock lock(mutex_);
  std::string out = fmt::format("max_conn={} estab_conns={} avail_conns={}\n", max_conn_, estab_conns_, avail_conns_);
  if (!per_route) return out;
  struct Route {
    unsigned count = 0;
    unsigned idle = 0;
    std::vector<uint32_t> ages;
  };
  std::map<std::string, Route> routes;
  for (auto& s : streams_) {
    Route& r = routes[s->local_addr_.ToStr() + " to " + s->peer_name_];
    ++r.count;
    if (s->available_) ++r.idle;
    r.ages.push_back(node_conn_pool::AgeSeconds(*s, now));
  }
  for (auto& [key, r] : routes) {
    out += fmt::format("{} {} {} ", key, r.count, r.idle);
    if (with_ages) {
      for (uint32_t age : r.ages) out += fmt::format("{} ", age);
    }
    out += "\n";
  }
  return out;
}

std::string NodeConnPool::OwnerNodeToStr() const {
  return owner_.ToStr();
}

// Compares against the owner's main pool, so the answer is meaningful only once the owner has its
// pools installed; before that every pool would count as a sync pool.
bool NodeConnPool::IsSyncPool() const {
  return owner_.conn_pool() != this;
}

// Client and agent owners answer false, which makes UpdateNics skip the carrying of marks and the
// state log for them.
bool NodeConnPool::IsEnableMultiChannelNode() const {
  const NodeType type = owner_.node_type;
  return type == NODETYPE_Meta || type == NODETYPE_Storage || type == NODETYPE_Mgmt;
}
