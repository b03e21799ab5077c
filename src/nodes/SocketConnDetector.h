// SocketConnDetector: the thread "SocketConnDetector" that closes idle
// pooled connections running over NICs known to have failed. Node updates
// report peer NICs that went from up to down (ReportFailedPeerNics); every
// kPassMs the thread takes both sets of failed NICs and has the pools of
// the node stores of the process's role close their idle connections over
// them (NodeConnPool::DisconnAndResetNicsErrStreams), so that the next
// request connects afresh over a working pair. Reports between two passes
// cost one sweep; a NIC reported once is swept once.
//
// The sweep by role: a metadata server sweeps the management, metadata and
// storage stores; a storage server the management and storage stores; a
// management server the metadata and storage stores; any other process,
// the agent among them, the storage store only. Sync pools are swept only
// between metadata servers or between storage servers.
//
// Ownership: the stores belong to the application; the detector reaches
// them through the lookup it was given, which must stay valid while the
// thread runs.
//
// Threading: the report operations may be called from any thread; they
// hold nics_lock_ only while inserting. The thread holds it only to take
// the sets over and sweeps after releasing it, so a sweep never blocks a
// reporter. Lock order: a pool's lock or a node's before nics_lock_. The
// owner starts, stops (TerminateSelf) and joins the thread.
#pragma once

#include <functional>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/NodeType.h"
#include "nodes/NodeEnv.h"

class AbstractNodeMap;

class SocketConnDetector : public Thread {
 public:
  static constexpr unsigned kPassMs = 2000;
  // The store of a node type; null when the application keeps none.
  using StoreOf = std::function<AbstractNodeMap*(NodeType)>;

  // The role and the local node come from `env`, which outlives the
  // detector.
  SocketConnDetector(NodeEnv& env, StoreOf store_of);
  ~SocketConnDetector() override = default;

  void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics);
  void ReportFailedLocalNics(const std::vector<SimpleNicAddress>& nics);

  // One pass after the wait: takes both sets over and, when either holds a
  // NIC, sweeps.
  void Pass();
  // One sweep over the stores of the role; DBG with the total when any
  // connection was dropped. Returns the total.
  unsigned dropNicsErrConns(const SimpleNicAddressSet& local, const SimpleNicAddressSet& peer);
  // One sweep over one store, the local node skipped; returns the count.
  unsigned dropNicsErrConnsByStore(AbstractNodeMap* store, const SimpleNicAddressSet& local,
                                   const SimpleNicAddressSet& peer);

 protected:
  void Run() override;

 private:
  // Constant after construction.
  NodeEnv& env_;
  const StoreOf store_of_;

  SharedMutex nics_lock_;
  SimpleNicAddressSet err_local_nics_ GUARDED_BY(nics_lock_);
  SimpleNicAddressSet err_peer_nics_ GUARDED_BY(nics_lock_);
};
