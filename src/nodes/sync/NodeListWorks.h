// The node-list refresh works, queued every few seconds by the node-list
// requestor: GetMetaNodesWork (metadata nodes, their states and mirror
// groups, up marks), GetStorageNodesWork (storage nodes, OSD states and
// mirror groups, the OSD mapping, up marks by live OSDs) and
// GetClientNodesWork (every client, page by page). Each downloads from the
// master it was given, merges into the targets, logs what was added and
// removed, and queues a GetNodeInfoWork for every new server. A failed
// download is logged once and ends the run; what it changed before stays.
//
// Threading: one worker thread runs a work once; works of different kinds
// may run at the same time and share nothing but the self-locking targets
// (the requestor queues a kind again only once its last work is gone).
#pragma once

#include <atomic>
#include <memory>

#include "common/threading/Work.h"
#include "nodes/sync/RefreshTargets.h"

class Node;

// The part every refresh work shares: the master it downloads from, the
// targets it changes, and the mark of its kind's refresh under way, which
// it clears when it is destroyed (run or dropped with the queue).
class NodeListWork : public Work {
 public:
  NodeListWork(std::shared_ptr<Node> master, const RefreshTargets& targets,
               std::shared_ptr<std::atomic<bool>> in_flight = nullptr)
      : master_(std::move(master)), targets_(targets), in_flight_(std::move(in_flight)) {}
  ~NodeListWork() override {
    if (in_flight_) in_flight_->store(false);
  }

 protected:
  // Constant after construction.
  const std::shared_ptr<Node> master_;
  const RefreshTargets targets_;
  const std::shared_ptr<std::atomic<bool>> in_flight_;
};

class GetMetaNodesWork : public NodeListWork {
 public:
  using NodeListWork::NodeListWork;
  void Process(char* buf_in, unsigned buf_in_len, char* buf_out, unsigned buf_out_len) override;
};

class GetStorageNodesWork : public NodeListWork {
 public:
  using NodeListWork::NodeListWork;
  void Process(char* buf_in, unsigned buf_in_len, char* buf_out, unsigned buf_out_len) override;
};

class GetClientNodesWork : public NodeListWork {
 public:
  using NodeListWork::NodeListWork;
  void Process(char* buf_in, unsigned buf_in_len, char* buf_out, unsigned buf_out_len) override;
};
