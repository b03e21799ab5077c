// GetNodeInfoWork: asks one server, by id and type, for its general
// information and hands the answer to the targets' info hook. Queued for
// every server a node-list refresh finds new.
//
// Threading: one worker thread runs a work once.
#pragma once

#include <cstdint>

#include "common/threading/Work.h"
#include "nodes/sync/RefreshTargets.h"

class Node;

class GetNodeInfoWork : public Work {
 public:
  GetNodeInfoWork(uint32_t node_id, NodeType type, const RefreshTargets& targets)
      : node_id_(node_id), type_(type), targets_(targets) {}

  void Process(char* buf_in, unsigned buf_in_len, char* buf_out, unsigned buf_out_len) override;
  // One request and answer; false (and `out` unchanged) on failure.
  static bool SendMsg(Node* node, GeneralNodeInfo* out);

 private:
  // Constant after construction.
  const uint32_t node_id_;
  const NodeType type_;
  const RefreshTargets targets_;
};
