// RecycleCluster: the stand-in with a namespace and its recycle table, for
// in-process tests of the recycle operations, pipelines, task loop and the
// service's works: the agent's side (stores, mirror map, master, the clock
// that records pauses, the stop flag) is NamespaceCluster's, each
// RecycleOps gets a new file-system client over it, and a sub-work queue
// (with the workers a test starts) serves the fanned-out listings.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/SimRecycleTable.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "recycle/RecycleOps.h"

namespace recycletest {

class RecycleCluster : public nstest::NamespaceCluster {
 public:
  // The stand-in ends first, so that a worker waiting for an answer that
  // never comes is freed before it is joined.
  ~RecycleCluster() {
    cluster.Stop();
    for (auto& w : sub_workers_) w->TerminateAndWake();
    for (auto& w : sub_workers_) EXPECT_TRUE(w->TimedJoin(20000)) << w->GetName();
  }

  sim::SimRecycleTable& table() { return state.recycle(); }

  // Serves the sub-work queue (the fanned-out listings) with `count`
  // workers.
  void StartSubWorkers(int count) {
    for (int i = 0; i < count; i++) {
      sub_workers_.push_back(std::make_unique<Worker>("subw" + std::to_string(i), sub_queue, QueueWorkType_ALL));
      sub_workers_.back()->SetBufferLengths(0, 0, 0);
      sub_workers_.back()->Start();
    }
  }

  recycle::RecycleOps::Context Context() {
    const ClusterMap map = Env().Map();
    return recycle::RecycleOps::Context{
        .map = map,
        .dfs = std::make_shared<DFS>(map, [](uint64_t) { return false; }, RpcClock::NeverAborted()),
        .sub_work_queue = sub_queue,
        .clock = &clock,
        .stopping = [this] { return stopping; }};
  }
  std::unique_ptr<recycle::RecycleOps> Ops() { return std::make_unique<recycle::RecycleOps>(Context()); }

  // A bin `id` over `path` with `threads` workers.
  void Bin(uint32_t id, const std::string& path, uint32_t threads) {
    recycle::Recycle bin;
    bin.id = id;
    bin.path = path;
    bin.threads = threads;
    desc.recycle_bins.push_back(bin);
  }
  // `count` recycled entries of bin `bin` held by `node`, keys
  // "<tag>000".. with paths under `dir`.
  void Entries(uint32_t bin, uint32_t node, int count, const std::string& dir, const std::string& tag = "k") {
    for (int i = 0; i < count; ++i) {
      sim::SimRecycledEntry e;
      e.bin = bin;
      e.node = node;
      char num[16];
      snprintf(num, sizeof(num), "%03d", i);
      e.key = tag + num;
      e.kv.eid = tag + "-" + num;
      e.kv.path = dir + "/" + e.key;
      e.kv.owner_mds_id = node;
      desc.recycled.push_back(e);
    }
  }

  // A recycled entry of bin `bin` at `key` held by `node`.
  void Entry(uint32_t bin, uint32_t node, const std::string& key, const std::string& path, uint64_t time = 0) {
    sim::SimRecycledEntry e;
    e.bin = bin;
    e.node = node;
    e.key = key;
    e.kv.eid = "e-" + key;
    e.kv.path = path;
    e.kv.recycled_time = time;
    e.kv.owner_mds_id = node;
    desc.recycled.push_back(e);
  }

  // The page requests received, in order.
  std::vector<const recycle::RecycleMdsOpMsg*> Pages() {
    pages_ = cluster.Requests(recycle::RecycleMdsOpMsg::kType);
    std::vector<const recycle::RecycleMdsOpMsg*> out;
    for (const auto& req : pages_) out.push_back(req->As<recycle::RecycleMdsOpMsg>());
    return out;
  }

  std::shared_ptr<MultiWorkQueue> sub_queue = std::make_shared<MultiWorkQueue>(0, 1000);

 private:
  std::vector<sim::SimRequestPtr> pages_;
  std::vector<std::unique_ptr<Worker>> sub_workers_;
};

}  // namespace recycletest
