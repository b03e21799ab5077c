// GetCapacityReportWork: the capacity totals of the metadata and of the
// storage targets as the master management server reports them, stored in
// the node stores (the API's overviews read them there). Queued once per
// pass by DataRequestorIOStats. Its messages go to the states topic.
//
// Threading: runs on one worker thread; the stores' totals are atomics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/threading/Work.h"

class Node;
class NodeStoreMetaEx;
class NodeStoreStorageEx;

class GetCapacityReportWork : public Work {
 public:
  // The master management node; null when none is known.
  using MasterRef = std::function<std::shared_ptr<Node>()>;

  GetCapacityReportWork(MasterRef ref_master, NodeStoreMetaEx* meta_nodes, NodeStoreStorageEx* storage_nodes)
      : ref_master_(std::move(ref_master)), meta_nodes_(meta_nodes), storage_nodes_(storage_nodes) {}

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

  // One report: type 1 metadata targets, 2 storage targets. True when the
  // totals were stored.
  bool GetCapacityByType(uint32_t type);

 private:
  const MasterRef ref_master_;
  NodeStoreMetaEx* const meta_nodes_;
  NodeStoreStorageEx* const storage_nodes_;
};
