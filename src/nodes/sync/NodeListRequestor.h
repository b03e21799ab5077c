// NodeListRequestor: the thread "nodelist" that, every five seconds, queues
// the three node-list refresh works (metadata, storage, clients) addressed to
// the master management node. It does not wait for the works or look at
// their results; each work logs its own failure.
//
// Ownership: borrows the master source and the targets; the queue hook takes
// the works.
//
// Threading: Run on its own thread; TerminateSelf from any thread ends the
// five-second wait at once.
#pragma once

#include <chrono>

#include "common/threading/Thread.h"
#include "nodes/sync/RefreshTargets.h"

class MasterMgrSource;

class NodeListRequestor : public Thread {
 public:
  static constexpr std::chrono::milliseconds kInterval{5000};

  NodeListRequestor(MasterMgrSource* masters, RefreshTargets targets)
      : Thread("nodelist"), masters_(masters), targets_(std::move(targets)) {}

 protected:
  void Run() override;

 private:
  void requestLoop();

  // Constant after construction.
  MasterMgrSource* const masters_;
  const RefreshTargets targets_;
};
