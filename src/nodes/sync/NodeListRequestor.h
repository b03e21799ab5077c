// NodeListRequestor: the thread "nodelist" that, every five seconds, queues
// the three node-list refresh works (metadata, storage, clients) addressed to
// the master management node. It does not wait for the works or look at
// their results; each work logs its own failure. A kind whose last work is
// still queued or running is not queued again: with a master that hangs, the
// refreshes would otherwise pile up in the queue and run in one stale burst
// once it answers.
//
// An exception that leaves the loop goes to the application's handler,
// which stops the process in order.
//
// getMgrNodeInfo, called on its own, waits for a master management node and
// then queues the request for the master's general information.
//
// Ownership: borrows the master source and the targets; the queue hook takes
// the works.
//
// Threading: Run on its own thread; TerminateSelf from any thread ends the
// five-second wait at once. getMgrNodeInfo runs on its caller's thread, and
// TerminateSelf ends its waits too. The works clear their kind's in-flight
// mark when they are destroyed, on a worker thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/threading/Thread.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/sync/RefreshTargets.h"

class MasterMgrSource;

class NodeListRequestor : public Thread {
 public:
  static constexpr std::chrono::milliseconds kInterval{5000};
  static constexpr std::chrono::milliseconds kMgrPause{1000};
  static constexpr uint32_t kMgrHeartbeatLimitMs = 1000;

  // `mgr` is where getMgrNodeInfo asks for heartbeats (the management store
  // is the targets' mgr_nodes); `interval` is the pause between passes,
  // `mgr_pause` the pause between getMgrNodeInfo's steps.
  NodeListRequestor(MasterMgrSource* masters, RefreshTargets targets, NodesTk::MgrUdpContact mgr,
                    std::chrono::milliseconds interval = kInterval, std::chrono::milliseconds mgr_pause = kMgrPause)
      : Thread("nodelist"),
        masters_(masters),
        targets_(std::move(targets)),
        interval_(interval),
        mgr_(std::move(mgr)),
        mgr_pause_(mgr_pause) {}

  // Waits for a master management node, in as many tries as the UDP server
  // has sockets plus one: each try sweeps the management addresses with
  // heartbeat requests for up to kMgrHeartbeatLimitMs, then asks the master
  // source. A master found has a GetNodeInfoWork for it queued: true. False
  // after the last try, as soon as the thread is told to stop, and at once
  // without a management store, master source or queue.
  bool getMgrNodeInfo();

 protected:
  void Run() override;

 private:
  void requestLoop();
  // Queues a work of `Kind` unless the last one of `kind` is still queued
  // or running.
  template <typename Kind>
  void QueueUnlessInFlight(size_t kind, const std::shared_ptr<Node>& master);

  // Constant after construction.
  MasterMgrSource* const masters_;
  const RefreshTargets targets_;
  const std::chrono::milliseconds interval_;
  const NodesTk::MgrUdpContact mgr_;
  const std::chrono::milliseconds mgr_pause_;

  // Thread-safe by themselves: set by the loop when it queues a work of the
  // kind (metadata, storage, clients), cleared by that work's destructor.
  const std::array<std::shared_ptr<std::atomic<bool>>, 3> in_flight_{std::make_shared<std::atomic<bool>>(false),
                                                                     std::make_shared<std::atomic<bool>>(false),
                                                                     std::make_shared<std::atomic<bool>>(false)};
};
