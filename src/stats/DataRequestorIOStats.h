// DataRequestorIOStats: the thread "datareqio" that keeps the servers'
// figures and load samples and the cluster's capacity totals current. Every
// interval it reads the client networks (CIDRs) from the master management
// server and queues, on the main work queue, one RequestMetaDataWork per
// metadata server, one RequestStorageDataWork per storage server and one
// GetCapacityReportWork. It never waits for a server: a silent server
// delays only its own work.
//
// A node whose previous work has not finished gets no new one that pass, so
// a server that does not answer holds one work, not a pile of them that
// starves the API's works on the same queue.
//
// Ownership: borrows the stores and the queue, which outlive it.
//
// Threading: the passes on its own thread; the works on the queue's workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Thread.h"
#include "stats/ServerDataWorks.h"

class MultiWorkQueue;
class Node;
class Work;

class DataRequestorIOStats : public Thread {
 public:
  struct Deps {
    NodeStoreMetaEx* meta_nodes = nullptr;
    NodeStoreStorageEx* storage_nodes = nullptr;
    // Where the works go; unset `enqueue`: this queue's indirect works.
    MultiWorkQueue* work_queue = nullptr;
    std::function<void(Work*)> enqueue;
    // Refreshes the cluster map from the master (App::InitCommon).
    std::function<void()> init_common;
    // The master management node; null when none is known.
    std::function<std::shared_ptr<Node>()> ref_master;
  };

  DataRequestorIOStats(int32_t interval_ms, Deps deps);
  ~DataRequestorIOStats() override;

  // The CIDR list of the master's "cidr_priority"; empty on any failure.
  std::vector<std::string> GetCidrVec();
  // Queues the works of one pass.
  void QueuePass();

 protected:
  void Run() override;

 private:
  void requestLoop();
  void Enqueue(Work* work);

  const int32_t interval_ms_;
  const Deps deps_;
  const std::shared_ptr<InFlightPolls> in_flight_ = std::make_shared<InFlightPolls>();
};
