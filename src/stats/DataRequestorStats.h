// DataRequestorStats: the thread "datareq-<id>" that polls every server of
// one node type (1 metadata, 2 storage) for its per-client operation
// counters, pass after pass, into its own ClientStats store. A pass starts
// a cycle in the store, asks the servers one after another
// (ClientStatsHelper), publishes the differences and records how many whole
// seconds the pass covered; then the thread waits the interval, or until it
// is asked to stop.
//
// Status: 0 created, 1 running, 3 stopped (2 is never used). The thread
// sets 1 when it starts and 3 when its body ends, however it ended, so
// that waitForShutdown never blocks on a requestor whose thread never ran
// or has finished.
//
// Ownership: owns the store; borrows the node stores, which outlive it. The
// destructor stops the thread and joins it.
//
// Threading: Run and the poll on the requestor's thread; Shutdown, the
// status operations and stats() from any thread. The status is read and
// written under status_mutex_; the store guards what it shares itself.
#pragma once

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/Time.h"
#include "stats/ClientStats.h"

class NodeStoreServers;

class DataRequestorStats : public Thread {
 public:
  static constexpr int32_t kStatusCreated = 0;
  static constexpr int32_t kStatusRunning = 1;
  static constexpr int32_t kStatusStopped = 3;

  using Clock = std::function<timespec()>;

  // What a requestor polls and how it measures a pass.
  struct Deps {
    // The node store of each type; a null one has no nodes.
    NodeStoreServers* meta_nodes = nullptr;
    NodeStoreServers* storage_nodes = nullptr;
    Clock clock = &Time::NowCoarse;
    // Read by the store's answers only: the management servers' NICs and
    // the clients' mounts and NICs.
    AbstractNodeMap* mgr_nodes = nullptr;
    AbstractNodeMap* client_nodes = nullptr;
  };

  DataRequestorStats(uint32_t id, uint32_t interval_sec, NodeType type, bool flag, Deps deps);
  ~DataRequestorStats() override;

  uint32_t id() const { return id_; }
  // The owned store; it lives as long as the requestor.
  ClientStats* stats() { return stats_.get(); }

  // Asks the thread to stop and wakes its interval wait; the pass under way
  // is completed first. The status is not touched.
  void Shutdown() { TerminateSelf(); }
  // Blocks while the status is running; returns at once when the thread
  // never started or has stopped.
  void waitForShutdown();
  // The same, at most `limit`; true when the status is no longer running.
  bool waitForShutdown(std::chrono::milliseconds limit);

  int32_t status();
  void setStatusToStopped();
  // Sets running unless it already is; true when it was set.
  bool setStatusToRunning();

 protected:
  void Run() override;

 private:
  void requestLoop();

  // Constant after construction.
  const uint32_t id_;
  const RequestorSettings settings_;
  const Deps deps_;
  const std::unique_ptr<ClientStats> stats_;

  // Held around the difference and the elapsed time of a pass.
  Mutex stats_mutex_;

  Mutex status_mutex_;
  std::condition_variable status_cond_;
  int32_t status_ GUARDED_BY(status_mutex_) = kStatusCreated;
};
