// The pool's bulk operations over its streams: the idle sweep, the sweeps
// after failed NICs or a failed route, and the expiry of streams on pairs
// that are no longer preferred. Every sweep selects under mutex_ and closes
// after releasing it, since closing takes the lock again and shuts the
// stream down, which must never happen under it.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/sock/NetFilter.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"

namespace node_conn_pool_sweep {
namespace {

// Whether a stream's end (`addr`, over a stream of `type`) is the failed
// NIC `nic`: the same NIC type and the same family and bytes. An address
// of an unknown family stands for IPv4 0.
bool AddrIsNic(const IpAddr& addr, NicAddrType type, const SimpleNicAddress& nic) {
  if (nic.type != type) return false;
  if (addr.type == IPADDR_IPV4) return nic.ip.type == IPADDR_IPV4 && std::memcmp(addr.addr, nic.ip.addr, 4) == 0;
  if (addr.type == IPADDR_IPV6) return nic.ip.type == IPADDR_IPV6 && std::memcmp(addr.addr, nic.ip.addr, 16) == 0;
  static const uint8_t kZero[4] = {};
  return nic.ip.type == IPADDR_IPV4 && std::memcmp(nic.ip.addr, kZero, 4) == 0;
}

bool AddrInSet(const IpAddr& addr, NicAddrType type, const SimpleNicAddressSet& nics) {
  return std::any_of(nics.begin(), nics.end(), [&](const SimpleNicAddress& nic) { return AddrIsNic(addr, type, nic); });
}

bool SameAddr(const IpAddr& a, const IpAddr& b) {
  if (a.type != b.type) return false;
  return std::memcmp(a.addr, b.addr, a.type == IPADDR_IPV6 ? 16 : 4) == 0;
}

// Milliseconds from `then` to `now`, negative when `then` lies ahead.
int64_t MillisSince(const timespec& then, const timespec& now) {
  return (static_cast<int64_t>(now.tv_sec) - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
}

}  // namespace
}  // namespace node_conn_pool_sweep

unsigned NodeConnPool::InvalidateAllAvailSocks(bool only_inactive) {
  std::vector<Socket*> idle;
  {
    ScopedLock lock(mutex_);
    if (avail_conns_ != 0) LOG(GENERAL, CTX, "Currently available connections: {}", avail_conns_);
    for (auto& s : streams_) {
      if (!s->available_ || (only_inactive && s->recently_used_)) continue;
      s->available_ = false;
      --avail_conns_;
      idle.push_back(s.get());
    }
  }
  for (Socket* s : idle) InvalidateThisSock(s);
  return static_cast<unsigned>(idle.size());
}

void NodeConnPool::ResetStreamsIdleFlag() {
  ScopedLock lock(mutex_);
  for (auto& s : streams_) {
    if (s->available_) s->recently_used_ = false;
  }
}

unsigned NodeConnPool::DisconnAndResetIdleStreams() {
  // Closing first and clearing the marks after means a connection found
  // inactive now is closed by this sweep, not the next.
  unsigned closed = InvalidateAllAvailSocks(true);
  // Special streams keep the mark they got when handed out: the marks are
  // cleared on the ordinary streams only.
  closed += InvalidateAllAvailableSpecialStreams(true);
  ResetStreamsIdleFlag();
  return closed;
}

unsigned NodeConnPool::InvalidateAllNicsErrStreams(const SimpleNicAddressSet& failed_local,
                                                   const SimpleNicAddressSet& failed_peer) {
  std::vector<Socket*> failed;
  {
    ScopedLock lock(mutex_);
    if (avail_conns_ != 0) LOG(GENERAL, CTX, "Currently available connections: {}", avail_conns_);
    for (auto& s : streams_) {
      // A stream not handed out since the last idle sweep is left to that
      // sweep; one in use ends on its own failure.
      if (!s->available_ || !s->recently_used_) continue;
      if (!node_conn_pool_sweep::AddrInSet(s->local_addr_, s->sock_type_, failed_local) &&
          !node_conn_pool_sweep::AddrInSet(s->peer_addr_, s->sock_type_, failed_peer)) {
        continue;
      }
      s->available_ = false;
      --avail_conns_;
      failed.push_back(s.get());
    }
  }
  for (Socket* s : failed) InvalidateThisSock(s);
  return static_cast<unsigned>(failed.size());
}

unsigned NodeConnPool::DisconnAndResetNicsErrStreams(const SimpleNicAddressSet& failed_local,
                                                     const SimpleNicAddressSet& failed_peer) {
  return InvalidateAllNicsErrStreams(failed_local, failed_peer);
}

unsigned NodeConnPool::InvalidateSameAddrSocketStreams(IpAddr local, IpAddr peer, NicAddrType type) {
  std::vector<Socket*> same;
  {
    ScopedLock lock(mutex_);
    if (avail_conns_ != 0) LOG(GENERAL, CTX, "Currently available connections: {}", avail_conns_);
    for (auto& s : streams_) {
      if (!s->available_ || !s->recently_used_ || s->sock_type_ != type) continue;
      if (!node_conn_pool_sweep::SameAddr(s->local_addr_, local) ||
          !node_conn_pool_sweep::SameAddr(s->peer_addr_, peer))
        continue;
      s->available_ = false;
      --avail_conns_;
      same.push_back(s.get());
    }
  }
  // Idle streams over a route that just failed would fail the next caller
  // too.
  for (Socket* s : same) InvalidateThisSock(s);
  return 0;
}

void NodeConnPool::InvalidateConnStreamSocket(Socket* s) {
  if (!s) return;
  InvalidateSameAddrSocketStreams(s->local_addr_, s->peer_addr_, s->sock_type_);
  InvalidateThisSock(s);
}

unsigned NodeConnPool::ExpireLowPriorityStreams() {
  // Held to the end: the pairs refer to its entries.
  NicAddressListPtr peers = nic_list_ptr();
  PreferredPairs preferred;
  if (!peers) return ExpireLowPriorityStreams(preferred);
  const NetFilter* net_filter = env_.net_filter();
  const NetFilter* tcp_filter = env_.tcp_filter();
  const timespec now = env_.NowReal();
  for (const NicAddress& peer : *peers) {
    if (peer.type == NICADDRTYPE_RDMA && !rdma_allowed()) continue;
    if (peer.state.load() == NICSTATE_DOWN) {
      LOG(GENERAL, CTX, "Peer nic is down and try next peer={}", peer.ip.ToStr());
      continue;
    }
    if (net_filter && net_filter->Count() != 0 && !net_filter->IsContained(peer.ip)) {
      LOG(GENERAL, CTX, "Couldn't conn to {}:{} cause net filter", peer.TypeToStr(), peer.ip.ToStr());
      continue;
    }
    if (peer.type != NICADDRTYPE_STANDARD && tcp_filter && tcp_filter->IsContained(peer.ip)) continue;
    const std::string peer_cidr = env_.QueryCidrByIp(peer.ip);
    std::unordered_set<const NicAddress*> locals;
    if (local_nics_) {
      for (const NicAddress& local : *local_nics_) {
        if (local.state.load() == NICSTATE_DOWN || local.type != peer.type) continue;
        if (peer.IsUnreachable(&local)) continue;
        if (env_.QueryCidrByIp(local.ip) != peer_cidr) continue;
        locals.insert(&local);
        // A local NIC whose state has held long enough ends the search: the
        // pairs found so far are the preferred ones. One that just changed
        // may still flap, so the next peer NIC's pairs stay preferred too.
        if (node_conn_pool_sweep::MillisSince(local.state_time, now) > kStableNicMs) {
          preferred.emplace_back(&peer, std::move(locals));
          return ExpireLowPriorityStreams(preferred);
        }
      }
    }
    if (!locals.empty()) preferred.emplace_back(&peer, std::move(locals));
  }
  return ExpireLowPriorityStreams(preferred);
}

unsigned NodeConnPool::ExpireLowPriorityStreams(const PreferredPairs& preferred) {
  unsigned marked = 0;
  ScopedLock lock(mutex_);
  if (avail_conns_ != 0) LOG(GENERAL, CTX, "Currently available connections: {}", avail_conns_);
  for (auto& s : streams_) {
    const NicAddress* local = s->channel_local_nic_;
    if (!local) continue;
    auto pair = std::find_if(preferred.begin(), preferred.end(),
                             [&](const auto& p) { return p.first && SameNic(*p.first, s->channel_nic_); });
    if (pair != preferred.end() && pair->second.count(local) != 0) {
      s->expired_ = false;
      continue;
    }
    LOG(GENERAL, CTX, "SetExpiredForce {} {}=>{}", local->TypeToStr(), local->ip.ToStr(), s->channel_nic_.ip.ToStr());
    s->expired_ = true;
    ++marked;
  }
  return marked;
}
