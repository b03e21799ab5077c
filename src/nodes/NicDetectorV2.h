// NicDetectorV2: the thread "NicDetectorV2" that keeps link state current.
//
// Local NICs: every detection period (5000 ms; 2000 ms on a management node)
// it tests each NIC of the application's local NIC lists -- the interface
// link, then a bind test for a TCP NIC or the device port for an RDMA NIC --
// and stores the NIC's new state (0 up, 1 down) when it changed.
//
// Peer pairs: a connection pool that records an unreachable NIC pair
// registers itself here (AddDetectPool). Once per period each registered
// pool is taken out of the set and its marked pairs are probed by
// NicDetectorWork items on the detector's own workers "nicdw1".."nicdwN"
// (NodeConnPool::CheckPair); a pool whose probe fails comes back for the
// next period. The detector never connects on its own thread, and a peer
// cycle never starts while a work of the previous one still exists.
//
// Ownership: the detector owns its workers and queue; the pools it watches
// belong to their nodes. A node a store removes is handed over
// (BackupDelNode, through the store's removal listeners) and kept alive until
// no work refers to its pools.
//
// Threading: mutex_ guards detect_pools_, detecting_works_ and del_nodes_
// and is held only for short container operations; the detector never holds
// it while taking a NIC mutex or a pool lock. Pools take their own lock
// before mutex_. Works hold shares of mutex_: more than one holder means a
// work of the last peer cycle is still alive. The owner starts, stops
// (TerminateSelf) and joins the thread; the destructor stops and joins the
// workers.
#pragma once

#include <time.h>

#include <list>
#include <map>
#include <memory>
#include <set>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "net/sock/NicAddress.h"

class MultiWorkQueue;
class Node;
class NodeConnPool;
class NodeEnv;
class NodeStoreServers;
class Work;
class Worker;

class NicDetectorV2 : public Thread {
 public:
  static constexpr unsigned kPeriodMs = 5000;
  static constexpr unsigned kMgmtPeriodMs = 2000;

  // Builds the queue and `nr_detect_workers` workers, not started. The clock
  // and the application's answers come from `env`, which outlives the
  // detector.
  NicDetectorV2(NodeEnv& env, unsigned nr_detect_workers);
  ~NicDetectorV2() override;

  // Keeps `node` until no work refers to its pools; called just before a
  // store erases it.
  void BackupDelNode(std::shared_ptr<Node> node);
  // Watches `pool` from the next peer cycle on.
  void AddDetectPool(NodeConnPool* pool);

  // One local cycle over the application's local NIC lists.
  void DetectLocal();
  // Tests each NIC of `nics` and stores changed states with their time.
  void DetectLocalNics(std::shared_ptr<std::list<NicAddress>> nics);
  // The state `nic` should have (0 up, 1 down); stores nothing. INFO when it
  // differs from the stored state, DBG otherwise.
  static int DetectLocalNic(const std::list<NicAddress>& local_nics, NicAddress& nic);
  // Whether the NIC's address can still be bound (it is configured here).
  static bool CheckLocalTcp(const std::list<NicAddress>& local_nics, NicAddress& nic);
  // Whether the NIC's RDMA device binds and its port is active.
  static bool CheckLocalRDMA(const std::list<NicAddress>& local_nics, NicAddress& nic);

  // Schedules one work per marked pair of `pool` (one per RDMA peer NIC).
  void DetectPool(NodeConnPool* pool);
  // Releases handed-over nodes whose pools no work refers to any more.
  void ClearDelNodePools();
  // Whether a connection to `node` (its sync pool with `sync`) can be had
  // now; one is acquired and given back at once.
  bool CheckIfPeerIsReachable(std::shared_ptr<Node> node, bool sync);
  // DetectPool on the calling thread; stops early on TerminateSelf.
  void SyncDetectPool(NodeConnPool* pool);
  // Marks expired the streams on lower-priority NIC pairs in the main and
  // sync pools of every node of `store` but the local node (of the store's
  // environment); returns how many were marked.
  static unsigned ExpireLowPriorityStreamsByRole(NodeStoreServers* store);

  // One pass of the loop after its wait: the local and the peer step when
  // they are due. Run stamps both cycles at its start (StampCycles).
  void Pass();
  void StampCycles();
  unsigned PeriodMs() const;

  // Shared with the works; see the threading note above.
  std::list<std::unique_ptr<Worker>> workers_;
  std::shared_ptr<MultiWorkQueue> work_queue_;
  std::shared_ptr<std::set<NodeConnPool*>> detect_pools_;
  std::shared_ptr<std::map<Work*, NodeConnPool*>> detecting_works_;
  std::shared_ptr<Mutex> mutex_;
  std::list<std::shared_ptr<Node>> del_nodes_ GUARDED_BY(*mutex_);

 protected:
  void Run() override;

 private:
  void RunLoop();
  void PeerCycle();

  // Constant after construction.
  NodeEnv& env_;

  // Touched by the detector thread only (or a test driving Pass).
  timespec last_local_{};
  timespec last_peer_{};
};
