// The pool's special streams: one list of streams per network plane (the
// CIDR name of the application's CIDR table), made over the peer NICs of
// that plane only, handed out and taken back apart from the ordinary
// streams.
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/sock/NetFilter.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"

namespace node_conn_pool_special {
namespace {

constexpr int kShutdownWaitMs = 500;

bool HasConnectTime(const PooledSocket& s) {
  const timespec& at = s.connect_time_.At();
  return at.tv_sec != 0 || at.tv_nsec != 0;
}

uint32_t AgeSeconds(const PooledSocket& s, const timespec& now) {
  if (!HasConnectTime(s)) return 0;
  return Time::MillisBetween(s.connect_time_.At(), now) / 1000;
}

}  // namespace
}  // namespace node_conn_pool_special

Socket* NodeConnPool::AcquireSpecialSocket(std::string key) {
  std::shared_ptr<const Node> local_node = env_.local_node();
  const bool multi_channel = env_.Settings().enable_multi_channel;
  NicAddressListPtr peers;
  uint16_t port = 0;
  {
    ScopedLock lock(mutex_);
    auto found = special_streams_.find(key);
    if (found != special_streams_.end()) {
      for (auto& s : found->second) {
        if (!s->available_) continue;
        s->recently_used_ = true;
        s->available_ = false;
        s->first_used_ = false;
        LOG(GENERAL, CTX, "Get pool sock local={} peer={} cidr={} create_time={}(s)", s->local_conn_addr_,
            s->peer_name_, key, node_conn_pool_special::AgeSeconds(*s, env_.NowCoarse()));
        return s.get();
      }
    }
    peers = peer_nics_;
    port = port_;
  }
  if (!peers) return nullptr;

  static const NicAddressList kNoLocalNics;
  const NicAddressList& local_nics = local_nics_ ? *local_nics_ : kNoLocalNics;
  const NetFilter* net_filter = env_.net_filter();
  const NetFilter* tcp_filter = env_.tcp_filter();
  Socket* sock = nullptr;
  bool first_route = true;
  for (NicAddress& peer : *peers) {
    const bool is_first = first_route;
    first_route = false;
    if (env_.QueryCidrByIp(peer.ip) != key) continue;
    if (peer.type == NICADDRTYPE_RDMA && !rdma_allowed()) continue;
    if (peer.state.load() == NICSTATE_DOWN) {
      LOG(GENERAL, DBG, "Peer nic is down and try next peer={}", peer.ip.ToStr());
      continue;
    }
    if (net_filter && net_filter->Count() != 0 && !net_filter->IsContained(peer.ip)) {
      LOG(GENERAL, DBG, "Couldn't conn to {}:{} cause net filter", peer.TypeToStr(), peer.ip.ToStr());
      continue;
    }
    if (peer.type != NICADDRTYPE_STANDARD && tcp_filter && tcp_filter->IsContained(peer.ip)) continue;
    std::list<NicAddress*> locals = FindGoodLocalNics(peer, multi_channel);
    if (!multi_channel && (locals.empty() || peer.IsUnreachable(nullptr))) {
      LOG(GENERAL, DBG, "local_nic_list={}", locals.size());
      continue;
    }
    for (NicAddress* local : locals) {
      sock = DoConnect(peer, local, port, is_first, local_node.get(), local_nics, peers);
      if (sock) break;
    }
    if (sock) break;
  }
  if (!sock) return nullptr;

  auto* pooled = static_cast<PooledSocket*>(sock);
  ScopedLock lock(mutex_);
  // Handed to the caller: its idle mark stays clear until it is released.
  pooled->recently_used_ = true;
  special_streams_[key].emplace_back(pooled);
  err_state_.RecordSuccess(pooled->peer_addr_.ToStr(), pooled->sock_type_);
  LOG(GENERAL, CTX, "Get new sock local={} peer={} cidr={}", pooled->local_conn_addr_, pooled->peer_name_, key);
  return sock;
}

void NodeConnPool::ReleaseSpecialStreamSocket(const std::string& key, Socket* s) {
  auto* pooled = static_cast<PooledSocket*>(s);
  const uint32_t limit_ms = env_.Settings().conn_fallback_secs * 1000u;
  bool expired;
  {
    // The expiry of lower-priority pairs sets the mark under the lock.
    ScopedLock lock(mutex_);
    expired = pooled->expired_;
  }
  if (expired) {
    InvalidateSpecificSpecialStreamSocket(key, s);
    return;
  }
  // A stream without a connect time has no age: it is never too old.
  if (node_conn_pool_special::HasConnectTime(*pooled) &&
      Time::MillisBetween(pooled->connect_time_.At(), env_.NowCoarse()) > limit_ms) {
    InvalidateSpecificSpecialStreamSocket(key, s);
    return;
  }
  ScopedLock lock(mutex_);
  pooled->available_ = true;
}

void NodeConnPool::InvalidateSpecificSpecialStreamSocket(const std::string& key, Socket* s) {
  std::unique_ptr<PooledSocket> owned;
  {
    ScopedLock lock(mutex_);
    auto found = special_streams_.find(key);
    if (found != special_streams_.end()) {
      auto& list = found->second;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != s) continue;
        owned = std::move(*it);
        list.erase(it);
        break;
      }
    }
  }
  if (!owned) {
    // Not ours (or closed already): touching it could free a stream that
    // someone else still uses.
    LOG(GENERAL, ERR, "Tried to remove a socket not found in the pool. peer={}", s ? s->peer_name_ : "");
    return;
  }
  CloseSpecialStream(std::move(owned));
}

void NodeConnPool::CloseSpecialStream(std::unique_ptr<PooledSocket> s) {
  try {
    s->ShutdownAndRecvDisconnect(node_conn_pool_special::kShutdownWaitMs);
  } catch (const SocketException&) {
  } catch (const std::exception& e) {
    LOG(GENERAL, INFO, "Catch an unknown exception err='{}' peer={}@{}", e.what(), NodeTypeToStr(owner_.node_type),
        s->peer_name_);
  }
  LOG(GENERAL, CTX, "Disconnected to node. peer={}@{} local_conn_addr={} type={}", NodeTypeToStr(owner_.node_type),
      s->peer_name_, s->local_conn_addr_, static_cast<int>(s->sock_type_));
}

void NodeConnPool::InvalidateSpecialStreamSocket(const std::string& key, Socket* s) {
  InvalidateAllAvailableSpecialStreams(false);
  InvalidateSpecificSpecialStreamSocket(key, s);
}

unsigned NodeConnPool::InvalidateAllAvailableSpecialStreams(bool only_inactive) {
  std::vector<std::pair<std::string, Socket*>> idle;
  {
    ScopedLock lock(mutex_);
    for (auto& [key, list] : special_streams_) {
      for (auto& s : list) {
        if (!s->available_ || (only_inactive && s->recently_used_)) continue;
        // No acquire can take it between here and its close below.
        s->available_ = false;
        idle.emplace_back(key, s.get());
      }
    }
  }
  for (auto& [key, s] : idle) InvalidateSpecificSpecialStreamSocket(key, s);
  return static_cast<unsigned>(idle.size());
}

std::map<std::string, size_t> NodeConnPool::SpecialStreamCounts() {
  ScopedLock lock(mutex_);
  std::map<std::string, size_t> counts;
  for (const auto& [key, list] : special_streams_) counts[key] = list.size();
  return counts;
}
