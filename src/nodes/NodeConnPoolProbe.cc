// The pool's health record of its NIC pairs: unreachable marks on the peer
// NIC entries, their removal, and the probe of one pair that the NIC
// detector runs; with them the pool's small NIC queries.
#include <cstring>

#include <sys/socket.h>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/SocketTk.h"
#include "net/sock/StandardSocket.h"
#include "net/udp/PeerVersionGate.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/SendReqSpecifySock.h"

namespace node_conn_pool_probe {
namespace {

// A probe should tell a dead pair quickly; pooled streams wait 5000 ms.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kShutdownWaitMs = 500;

bool SameAddress(const IpAddr& a, const IpAddr& b) {
  if (a.type != b.type) return false;
  const size_t len = a.type == IPADDR_IPV6 ? sizeof(a.addr) : 4;
  return std::memcmp(a.addr, b.addr, len) == 0;
}

NicAddress* FindSameNic(NicAddressList& list, const NicAddress& nic) {
  for (NicAddress& entry : list) {
    if (SameNic(entry, nic)) return &entry;
  }
  return nullptr;
}

void RemoveMark(NicAddress& entry, const NicAddress* local) {
  ScopedLock guard(entry.mutex);
  entry.unreachable.erase(local);
}

}  // namespace
}  // namespace node_conn_pool_probe

bool SameNic(const NicAddress& a, const NicAddress& b) {
  return a.type == b.type && node_conn_pool_probe::SameAddress(a.ip, b.ip);
}

NicAddress* FindTcpTwin(const NicAddressList& list, const NicAddress& nic) {
  for (const NicAddress& entry : list) {
    if (entry.type == NICADDRTYPE_STANDARD && node_conn_pool_probe::SameAddress(entry.ip, nic.ip))
      return const_cast<NicAddress*>(&entry);
  }
  return nullptr;
}

void NodeConnPool::MarkWithTwin(const NicAddressList& list, NicAddress& entry, NicAddress* local,
                                const NicAddress* local_twin, bool mark_twins) {
  const timespec now = env_.NowReal();
  if (entry.type == NICADDRTYPE_RDMA && mark_twins) {
    if (NicAddress* twin = FindTcpTwin(list, entry)) twin->AddUnreachable(local_twin, now);
  }
  entry.AddUnreachable(local, now);
}

void NodeConnPool::AddUnreachable(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local, bool mark_twins,
                                  bool look_up) {
  if (!env_.HasNicDetector() || !nics) return;
  NicAddress* entry = look_up ? node_conn_pool_probe::FindSameNic(*nics, peer) : &peer;
  if (!entry) return;
  // An RDMA pair that fails says the same of the TCP pair over the same two
  // addresses; that pair is keyed by the local NIC's own TCP entry.
  const NicAddress* local_twin = nullptr;
  if (local && peer.type == NICADDRTYPE_RDMA && local_nics_) local_twin = FindTcpTwin(*local_nics_, *local);
  MarkWithTwin(*nics, *entry, local, local_twin, mark_twins);
  if (nics.get() == latest_peer_nics_.load()) {
    env_.RegisterDetectPool(this);
    return;
  }
  // The stream connected from an older list: the pool's current list has
  // entries of its own, and they are what the next acquire reads.
  ScopedLock lock(mutex_);
  NicAddress* current = peer_nics_ ? node_conn_pool_probe::FindSameNic(*peer_nics_, peer) : nullptr;
  if (!current) return;
  MarkWithTwin(*peer_nics_, *current, local, local_twin, mark_twins);
  env_.RegisterDetectPool(this);
}

void NodeConnPool::AddUnreachable(Socket* s) {
  if (!s || !s->peer_nics_) return;
  AddUnreachable(s->peer_nics_, s->peer_nic_, s->local_nic_, s->pair_flag_, true);
  // Later failures of the same stream say nothing new about the pair.
  s->peer_nics_.reset();
  s->local_nic_ = nullptr;
}

void NodeConnPool::DeleteUnreachable(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local) {
  node_conn_pool_probe::RemoveMark(peer, local);
  if (nics && nics.get() == latest_peer_nics_.load()) return;
  ScopedLock lock(mutex_);
  if (!peer_nics_) return;
  if (NicAddress* current = node_conn_pool_probe::FindSameNic(*peer_nics_, peer); current && current != &peer)
    node_conn_pool_probe::RemoveMark(*current, local);
}

std::unique_ptr<Socket> NodeConnPool::ConnectProbe(NicAddress& peer, NicAddress* local, const std::string& peer_text,
                                                   const std::string& local_text) {
  static const NicAddressList kNoNics;
  const NicAddressList& local_nics = local_nics_ ? *local_nics_ : kNoNics;
  std::unique_ptr<Socket> s;
  try {
    switch (peer.type) {
      case NICADDRTYPE_RDMA:
        s = env_.NewRdmaSocket(local_nics);
        break;
      case NICADDRTYPE_STANDARD:
        s = std::make_unique<StandardSocket>(env_.socket_settings(), peer.ip.type == IPADDR_IPV6 ? AF_INET6 : AF_INET,
                                             SOCK_STREAM, 0, local_nics);
        s->set_conn_timeout_ms(node_conn_pool_probe::kConnectTimeoutMs);
        break;
      default:
        LOG(GENERAL, WARN, "Not support nic_type={}", peer.TypeToStr());
        return nullptr;
    }
  } catch (const SocketException& e) {
    LOG(GENERAL, DBG, "Failed to init socket when detect peer nic. peer={} err={}", peer_text, e.what());
    return nullptr;
  }
  try {
    if (auto* rdma = dynamic_cast<RDMASocket*>(s.get())) {
      ApplySocketOptionsPreConnect(rdma);
    } else if (auto* standard = dynamic_cast<StandardSocket*>(s.get())) {
      ApplySocketOptionsPreConnect(standard);
    }
    BindToLocalNic(s.get(), local);
    s->Connect(peer.ip, port());
  } catch (const SocketException& e) {
    LOG(GENERAL, DBG, "Failed to connnect to node with {} when detect peer nic. peer={} local={} err={}",
        peer.TypeToStr(), peer_text, local_text, e.what());
    return nullptr;
  }
  return s;
}

bool NodeConnPool::CheckPair(const NicAddressListPtr& nics, NicAddress& peer, NicAddress* local, char* send_buf,
                             uint32_t send_len, char* recv_buf, uint32_t recv_len) {
  const std::string peer_cidr = env_.QueryCidrByIp(peer.ip);
  std::string local_text;
  if (local) {
    // A pair across two networks can never connect; its mark stays.
    if (env_.QueryCidrByIp(local->ip) != peer_cidr) return false;
    if (local->state.load() != NICSTATE_UP) {
      // Routes over a local NIC that is down are skipped anyway; the pair is
      // judged again once the NIC is back and fails anew.
      DeleteUnreachable(nics, peer, local);
      return true;
    }
    local_text = local->ip.ToStr();
  } else {
    if (FindGoodLocalNics(peer, false).empty()) {
      LOG(GENERAL, WARN, "Not find good local nic cidr={}", peer_cidr);
      return false;
    }
    local_text = "0.0.0.0";
  }
  const std::string peer_text = SocketTk::EndpointAddrToStr(&peer.ip, port());
  std::unique_ptr<Socket> s = ConnectProbe(peer, local, peer_text, local_text);
  if (!s) return false;

  MirrorPingMsg ping;
  ping.feature_flags = MirrorPingMsg::kNicPairProbe;
  ping.compat_flags = 1;
  ping.msg_flags = 0;
  ping.target_id = 0;
  ping.user_id = 0xFFFFFFFF;
  ping.sequence = 0;
  ping.sequence_done = 0;
  // A peer too old for a pair probe would not answer it: the connect alone
  // is then the proof.
  bool ok = true;
  if (NodesTk::NodeSupport(&ping, owner_.version_text(), owner_.node_type)) {
    ok = mc::SendReqSpecifySock(&ping, s.get(), send_buf, send_len, recv_buf, recv_len);
  }
  if (ok) {
    DeleteUnreachable(nics, peer, local);
    LOG(GENERAL, INFO, "{}: {} -> {} is recovered", peer.TypeToStr(), local_text, peer_text);
  } else {
    LOG(GENERAL, INFO, "{}: {} -> {} connect success but tx/rx msg failed", peer.TypeToStr(), local_text, peer_text);
  }
  try {
    s->ShutdownAndRecvDisconnect(node_conn_pool_probe::kShutdownWaitMs);
  } catch (const SocketException&) {
    // The verdict is in; a stream that fails to close changes nothing.
  }
  return ok;
}

NicState NodeConnPool::DetectPeerNicStatus(const NicAddress& peer) {
  const uint16_t to_port = port();
  const std::string peer_text = SocketTk::EndpointAddrToStr(&peer.ip, to_port);
  if (!local_nics_) return NICSTATE_DOWN;
  for (NicAddress& local : *local_nics_) {
    if (local.state.load() != NICSTATE_UP || local.type != NICADDRTYPE_RDMA) continue;
    std::unique_ptr<RDMASocketImpl> s;
    try {
      s = env_.NewRdmaSocket(*local_nics_);
    } catch (const SocketException& e) {
      LOG(GENERAL, DBG, "Failed to init socket when detect peer nic. peer={}, err={}", peer_text, e.what());
      continue;
    }
    try {
      ApplySocketOptionsPreConnect(static_cast<RDMASocket*>(s.get()));
      BindToLocalNic(s.get(), &local);
      s->Connect(peer.ip, to_port);
    } catch (const SocketException& e) {
      LOG(GENERAL, DBG, "Failed to connnect to node with rdma when detect peer nic. peer={}, err={}", peer_text,
          e.what());
      continue;
    }
    try {
      s->ShutdownAndRecvDisconnect(node_conn_pool_probe::kShutdownWaitMs);
    } catch (const SocketException&) {
      // Connected is the answer; the close does not change it.
    }
    return NICSTATE_UP;
  }
  return NICSTATE_DOWN;
}

std::set<std::string> NodeConnPool::GetUpRdmaCidr() {
  std::set<std::string> cidrs;
  NicAddressListPtr list = nic_list_ptr();
  if (!list) return cidrs;
  for (const NicAddress& nic : *list) {
    if (nic.type == NICADDRTYPE_RDMA && nic.state.load() == NICSTATE_UP) cidrs.insert(env_.QueryCidrByIp(nic.ip));
  }
  return cidrs;
}

void NodeConnPool::UpdateNicsStatus(const NicAddress& nic, NicState state) {
  ScopedLock lock(mutex_);
  if (!peer_nics_) return;
  if (NicAddress* current = node_conn_pool_probe::FindSameNic(*peer_nics_, nic)) current->state.store(state);
}

bool NodeConnPool::GetFirstPeerName(NicAddrType type, std::string& name, bool& has_connect_time) {
  ScopedLock lock(mutex_);
  for (auto& s : streams_) {
    if (!s->available_ || s->sock_type_ != type) continue;
    name = s->peer_name_;
    const timespec& at = s->connect_time_.At();
    has_connect_time = at.tv_sec != 0 || at.tv_nsec != 0;
    return true;
  }
  name = "busy";
  has_connect_time = false;
  return false;
}
