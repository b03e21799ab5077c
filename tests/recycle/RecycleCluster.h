// RecycleCluster: the stand-in with a namespace and its recycle table, for
// in-process tests of the recycle operations, pipelines and task loop: the
// agent's side (stores, mirror map, master, the clock that records pauses)
// is NamespaceCluster's, and each RecycleOps gets a new file-system client
// over it.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cluster-sim/SimRecycleTable.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "recycle/RecycleOps.h"

namespace recycletest {

class RecycleCluster : public nstest::NamespaceCluster {
 public:
  sim::SimRecycleTable& table() { return state.recycle(); }

  recycle::RecycleOps::Context Context() {
    recycle::RecycleOps::Context context;
    context.map = Env().Map();
    context.dfs = std::make_shared<DFS>(context.map);
    context.clock = &clock;
    return context;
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

  // The page requests received, in order.
  std::vector<const recycle::RecycleMdsOpMsg*> Pages() {
    pages_ = cluster.Requests(recycle::RecycleMdsOpMsg::kType);
    std::vector<const recycle::RecycleMdsOpMsg*> out;
    for (const auto& req : pages_) out.push_back(req->As<recycle::RecycleMdsOpMsg>());
    return out;
  }

 private:
  std::vector<sim::SimRequestPtr> pages_;
};

}  // namespace recycletest
