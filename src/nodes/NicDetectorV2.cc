/*
 * Wakes about once a second and, when a period has passed, tests the local NICs on its own thread
 * and turns the marked peer pairs of the watched pools into queued works. A pool enters the watch
 * set through AddDetectPool, leaves it when its works are made and returns when a probe fails.
 * Nodes removed from a store wait in del_nodes_ until neither a work nor another holder needs
 * them. Each work holds a share of mutex_, so a use count of one tells the loop that the last peer
 * cycle is done.
 */
#include "nodes/NicDetectorV2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/SocketExceptions.h"
#include "net/sock/SocketTk.h"
#include "nodes/NicDetectorWork.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeEnv.h"
#include "nodes/NodeStoreServers.h"

namespace {

constexpr uint64_t kWorkerBufLen = 1048576;
constexpr auto kPassWait = std::chrono::milliseconds(1000);

// Matches fe80::/10: the first byte is fe and the top two bits of the second are 10. A second byte
// of 0x95 gives 0x95 & 0xc0 = 0x80 and matches; 0xc1 gives 0xc0 and does not.
bool IsLinkLocal(const IpAddr& ip) {
  return ip.type == IPADDR_IPV6 && ip.addr[0] == 0xfe && (ip.addr[1] & 0xc0) == 0x80;
}

// A link-local address is bound on its own interface only: without the
// NIC's scope the kernel would refuse an address that is configured.
uint32_t ScopeOf(const NicAddress& nic) {
  if (!IsLinkLocal(nic.ip)) return 0;
  // The scope stored with the address wins. A negative one counts as unset; then the NIC's own
  // scope is taken, where 0xFFFFFFFF means none and becomes 0.
  if (nic.ip.scope_id >= 0) return static_cast<uint32_t>(nic.ip.scope_id);
  return nic.scope == 0xFFFFFFFF ? 0 : nic.scope;
}

void CloseFd(int fd) {
  while (close(fd) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The mutex is shared so that Pass can count its holders. Only works may keep a copy of mutex_:
// any other lasting copy would hold the count above one and stop the peer cycles for good.
NicDetectorV2::NicDetectorV2(NodeEnv& env, unsigned nr_detect_workers)
    : Thread("NicDetectorV2"),
      work_queue_(std::make_shared<MultiWorkQueue>(0, 1000)),
      detect_pools_(std::make_shared<std::set<NodeConnPool*>>()),
      detecting_works_(std::make_shared<std::map<Work*, NodeConnPool*>>()),
      mutex_(std::make_shared<Mutex>()),
      env_(env) {
  for (unsigned i = 1; i <= nr_detect_workers; ++i) {
    auto worker = std::make_unique<Worker>("nicdw" + std::to_string(i), work_queue_, QueueWorkType_DIRECT);
    worker->SetBufferLengths(kWorkerBufLen, kWorkerBufLen, 0);
    workers_.push_back(std::move(worker));
  }
}

// All workers are told to stop before the first join, so they wind down side by side. The nodes
// are swapped out under the lock but destroyed after it, because ending their pools takes pool
// locks, which come before mutex_ in the lock order.
NicDetectorV2::~NicDetectorV2() {
  for (auto& worker : workers_) worker->TerminateAndWake();
  for (auto& worker : workers_) worker->Join();
  workers_.clear();
  std::list<std::shared_ptr<Node>> released;
  {
    ScopedLock lock(*mutex_);
    released.swap(del_nodes_);
  }
}

void NicDetectorV2::BackupDelNode(std::shared_ptr<Node> node) {
  if (!node) return;
  ScopedLock lock(*mutex_);
  del_nodes_.push_back(std::move(node));
}

void NicDetectorV2::AddDetectPool(NodeConnPool* pool) {
  ScopedLock lock(*mutex_);
  detect_pools_->insert(pool);
}

unsigned NicDetectorV2::PeriodMs() const {
  return env_.local_node_type() == NODETYPE_Mgmt ? kMgmtPeriodMs : kPeriodMs;
}

void NicDetectorV2::Run() {
  Thread::RegSignalHandler();
  for (auto& worker : workers_) worker->Start();
  RunLoop();
  LOG(GENERAL, DBG, "Module stopped");
}

// Stamping both cycles with the current time makes the first local and peer cycles come one full
// period after the start, not on the first pass.
void NicDetectorV2::StampCycles() {
  last_local_ = env_.NowCoarse();
  last_peer_ = last_local_;
}

void NicDetectorV2::RunLoop() {
  StampCycles();
  while (!WaitForTerminate(kPassWait)) Pass();
}

void NicDetectorV2::Pass() {
  const unsigned period = PeriodMs();
  if (env_.local_node_type() != NODETYPE_Client && Time::MillisBetween(last_local_, env_.NowCoarse()) >= period) {
    DetectLocal();
    // Stamped again after the tests, so the period runs from the end of one local cycle to the
    // start of the next, however long the tests took.
    last_local_ = env_.NowCoarse();
  }
  // Works of the last peer cycle still exist: wait a full period after the
  // last pass that saw one, so probes of one pool never run twice at once.
  if (mutex_.use_count() > 1) {
    // With passes each second and a period of 5 s: a cycle starts at 5 s, its works are seen at 6
    // s and 7 s and are gone at 8 s. The last stamp is 7 s, so the next cycle starts at 12 s.
    last_peer_ = env_.NowCoarse();
    return;
  }
  if (Time::MillisBetween(last_peer_, env_.NowCoarse()) < period) return;
  last_peer_ = env_.NowCoarse();
  PeerCycle();
}

void NicDetectorV2::PeerCycle() {
  // Must come before the snapshot below: it takes the pools of removed nodes out of the set, which
  // would otherwise hand out pointers to pools that are destroyed here.
  ClearDelNodePools();
  std::vector<NodeConnPool*> pools;
  {
    ScopedLock lock(*mutex_);
    // DetectPool locks mutex_ and erases from this set, so the loop runs over a copy without the
    // lock.
    pools.assign(detect_pools_->begin(), detect_pools_->end());
  }
  for (NodeConnPool* pool : pools) DetectPool(pool);
}

void NicDetectorV2::DetectLocal() {
  switch (env_.local_node_type()) {
    case NODETYPE_Mgmt:
    case NODETYPE_Agent:
      DetectLocalNics(env_.local_nic_list());
      break;
    case NODETYPE_Meta:
    case NODETYPE_Storage:
      DetectLocalNics(env_.local_nic_list());
      if (NicAddressListPtr sync = env_.sync_nic_list()) DetectLocalNics(sync);
      break;
    default:
      break;
  }
}

void NicDetectorV2::DetectLocalNics(std::shared_ptr<std::list<NicAddress>> nics) {
  if (!nics) return;
  for (NicAddress& nic : *nics) {
    // The test runs before the NIC mutex is taken, since it makes system calls. State and time
    // then change together under the mutex, and an unchanged state keeps its old time.
    const auto state = static_cast<uint32_t>(DetectLocalNic(*nics, nic));
    ScopedLock guard(nic.mutex);
    if (nic.state.load() == state) continue;
    nic.state.store(state);
    nic.state_time = env_.NowReal();
  }
}

int NicDetectorV2::DetectLocalNic(const std::list<NicAddress>& local_nics, NicAddress& nic) {
  // A NIC that is neither RDMA nor TCP is judged by its interface alone.
  bool valid = SocketTk::IsValidInterface(nic.name);
  if (valid && nic.type == NICADDRTYPE_RDMA) {
    valid = CheckLocalRDMA(local_nics, nic);
  } else if (valid && nic.type == NICADDRTYPE_STANDARD) {
    valid = CheckLocalTcp(local_nics, nic);
  }
  const uint32_t state = valid ? NICSTATE_UP : NICSTATE_DOWN;
  const char* verdict = valid ? "valid" : "invalid";
  if (state != nic.state.load()) {
    LOG(GENERAL, INFO, "Local nic(name={} ip={} type={}) is {}", nic.name, nic.ip.ToStr(), static_cast<int>(nic.type),
        verdict);
  } else {
    LOG(GENERAL, DBG, "Local nic(name={} ip={} type={}) is {}", nic.name, nic.ip.ToStr(), static_cast<int>(nic.type),
        verdict);
  }
  return static_cast<int>(state);
}

bool NicDetectorV2::CheckLocalTcp(const std::list<NicAddress>& /*local_nics*/, NicAddress& nic) {
  LOG(GENERAL, DBG, "Check local tcp addr={}", nic.ToStr());
  sockaddr_storage sa{};
  socklen_t len = 0;
  int fd = -1;
  if (nic.ip.type == IPADDR_IPV6) {
    fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
      LOG(GENERAL, DBG, "Cannot create socket v6 addr={}", nic.ToStr());
      return false;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    in6->sin6_family = AF_INET6;
    std::memcpy(in6->sin6_addr.s6_addr, nic.ip.addr, sizeof(in6->sin6_addr.s6_addr));
    in6->sin6_port = 0;
    in6->sin6_flowinfo = 0;
    in6->sin6_scope_id = ScopeOf(nic);
    len = sizeof(sockaddr_in6);
  } else {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      LOG(GENERAL, DBG, "Cannot create socket addr={}", nic.ToStr());
      return false;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&sa);
    in4->sin_family = AF_INET;
    std::memcpy(&in4->sin_addr.s_addr, nic.ip.addr, sizeof(in4->sin_addr.s_addr));
    // Port 0 lets the kernel pick a free port, so a port in use by a running server cannot make
    // the address look missing.
    in4->sin_port = 0;
    len = sizeof(sockaddr_in);
  }
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
  // Saved at once, because closing the socket can overwrite errno before it is logged.
  const int err = errno;
  CloseFd(fd);
  if (!bound) LOG(GENERAL, DBG, "Local address is invalidate addr={} err={}", nic.ToStr(), std::strerror(err));
  return bound;
}

bool NicDetectorV2::CheckLocalRDMA(const std::list<NicAddress>& local_nics, NicAddress& nic) {
  try {
    // The check only binds, which reads no setting.
    RDMASocketImpl s(RdmaSettings::BuiltIn(), local_nics);
    // The address is taken as IPv4: its first four bytes are used as they stand, in network order.
    in_addr_t ipv4 = 0;
    std::memcpy(&ipv4, nic.ip.addr, sizeof(ipv4));
    s.BindToAddr(ipv4, 0);
    return RDMASocket::QueryHcaState(s.GetIbvDevice()) == 0;
  } catch (const SocketException& e) {
    LOG(GENERAL, WARN, "Failed to check local rdma ip={} err={}", nic.ip.ToStr(), e.what());
    return false;
  }
}

void NicDetectorV2::DetectPool(NodeConnPool* pool) {
  LOG(GENERAL, CTX, "Detect node={} is_sync={} pool={}", pool->OwnerNodeToStr(), pool->IsSyncPool(),
      static_cast<const void*>(pool));
  {
    // Taken out before the marks are read: a pair marked from now on registers the pool again, and
    // erasing later would lose that registration.
    ScopedLock lock(*mutex_);
    detect_pools_->erase(pool);
  }
  NicAddressListPtr nics = pool->nic_list_ptr();
  if (!nics) return;
  // Three marked local NICs make three works for a TCP peer, which can run in parallel, but one
  // work for an RDMA peer, which probes the three in turn.
  std::vector<std::unique_ptr<NicDetectorWork>> works;
  for (NicAddress& peer : *nics) {
    if (peer.state.load() == NICSTATE_DOWN) {
      LOG(GENERAL, DBG, "Peer nic(name={} ip={}) is down and skip", peer.name, peer.ip.ToStr());
      continue;
    }
    if (peer.type == NICADDRTYPE_RDMA) {
      bool marked = false;
      {
        ScopedLock guard(peer.mutex);
        marked = !peer.unreachable.empty();
      }
      if (marked) {
        works.push_back(std::make_unique<NicDetectorWork>(detecting_works_, detect_pools_, mutex_, pool, nics, &peer,
                                                          nullptr));
      }
    } else if (peer.type == NICADDRTYPE_STANDARD) {
      std::vector<NicAddress*> locals;
      {
        ScopedLock guard(peer.mutex);
        for (const auto& [local, since] : peer.unreachable) locals.push_back(const_cast<NicAddress*>(local));
      }
      for (NicAddress* local : locals) {
        works.push_back(
            std::make_unique<NicDetectorWork>(detecting_works_, detect_pools_, mutex_, pool, nics, &peer, local));
      }
    }
  }
  for (auto& work : works) {
    {
      ScopedLock lock(*mutex_);
      // Entered before the work is queued. A worker could otherwise finish and delete it first,
      // and the late entry would keep a dead work in the map and its pool in use forever.
      detecting_works_->emplace(work.get(), pool);
    }
    work_queue_->AddDirectWork(work.release());
  }
}

void NicDetectorV2::ClearDelNodePools() {
  // Nodes released here end their pools, which take their own locks: they
  // are destroyed after mutex_ is released.
  std::list<std::shared_ptr<Node>> released;
  {
    ScopedLock lock(*mutex_);
    auto referenced = [this](const NodeConnPool* pool) {
      for (const auto& [work, probed] : *detecting_works_) {
        if (probed == pool) return true;
      }
      return false;
    };
    for (auto it = del_nodes_.begin(); it != del_nodes_.end();) {
      Node& node = **it;
      bool in_use = false;
      for (NodeConnPool* pool : {node.conn_pool(), node.sync_pool()}) {
        if (!pool) continue;
        if (referenced(pool)) {
          in_use = true;
        } else {
          detect_pools_->erase(pool);
        }
      }
      // A use count of 1 means that this list holds the last share. A node still held elsewhere
      // stays for a later cycle, though its pools without works have already left the watch set.
      if (!in_use && it->use_count() == 1) {
        released.push_back(std::move(*it));
        it = del_nodes_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// A sync check uses the sync NIC list and falls back to the main one when there is none, as the
// pools of Node do. A null node, a missing pool or a SocketException gives false.
bool NicDetectorV2::CheckIfPeerIsReachable(std::shared_ptr<Node> node, bool sync) {
  if (!node) return false;
  NicAddressList nics;
  NicAddressListPtr sync_nics = sync ? env_.sync_nic_list() : nullptr;
  if (sync_nics) {
    nics = *sync_nics;
  } else if (NicAddressListPtr local = env_.local_nic_list()) {
    nics = *local;
  }
  NodeConnPool* pool = sync ? node->sync_pool() : node->conn_pool();
  if (!pool) return false;
  std::shared_ptr<const Node> self = env_.local_node();
  try {
    if (Socket* s = pool->AcquireSocket(self.get(), nics, false)) pool->ReleaseSocket(s);
  } catch (const SocketException&) {
    return false;
  }
  return true;
}

void NicDetectorV2::SyncDetectPool(NodeConnPool* pool) {
  LOG(GENERAL, CTX, "Detect node={} is_sync={}", pool->OwnerNodeToStr(), pool->IsSyncPool());
  {
    ScopedLock lock(*mutex_);
    detect_pools_->erase(pool);
  }
  NicAddressListPtr nics = pool->nic_list_ptr();
  if (!nics) return;
  bool ok = true;
  for (NicAddress& peer : *nics) {
    if (IsTerminating()) return;
    if (peer.state.load() == NICSTATE_DOWN) {
      LOG(GENERAL, DBG, "Peer nic(name={} ip={}) is down and skip", peer.name, peer.ip.ToStr());
      continue;
    }
    std::vector<NicAddress*> locals;
    {
      ScopedLock guard(peer.mutex);
      for (const auto& [local, since] : peer.unreachable) locals.push_back(const_cast<NicAddress*>(local));
    }
    for (NicAddress* local : locals) {
      if (IsTerminating()) return;
      // A failure does not end the loop, so the other pairs still get their probe; one failure is
      // enough to watch the pool again. There is no worker here, hence no buffers. A stop request
      // returns without putting the pool back.
      if (!pool->CheckPair(nics, peer, local, nullptr, 0, nullptr, 0)) ok = false;
    }
  }
  if (ok) return;
  ScopedLock lock(*mutex_);
  detect_pools_->insert(pool);
}

unsigned NicDetectorV2::ExpireLowPriorityStreamsByRole(NodeStoreServers* store) {
  if (!store) return 0;
  std::shared_ptr<const Node> self = store->env().local_node();
  unsigned expired = 0;
  // The reference to the current node is held until the next one has been fetched, so the walk
  // keeps its place. Without a local node nothing is skipped.
  for (NodeRef node = store->RefFirstNode(); node; node = store->RefNextNode(node)) {
    if (self && node.get() == self.get()) continue;
    if (NodeConnPool* pool = node->conn_pool()) expired += pool->ExpireLowPriorityStreams();
    if (NodeConnPool* pool = node->sync_pool()) expired += pool->ExpireLowPriorityStreams();
  }
  return expired;
}
