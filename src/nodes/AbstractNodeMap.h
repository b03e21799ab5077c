// AbstractNodeMap: the interface every node store offers -- admission and the
// walk over its nodes in id order.
//
// Ownership: stores hand out shared references, which stay valid after the
// node has left the store; an empty reference means none.
//
// Threading: implementations are safe for any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Node;

using NodeRef = std::shared_ptr<Node>;

class AbstractNodeMap {
 public:
  virtual ~AbstractNodeMap() = default;

  // True when the store took the node in as a new one.
  virtual bool AddNode(NodeRef node) = 0;
  // As AddNode; `out_id` (may be null) receives the id the node has in the
  // store, or 0 when it was refused.
  virtual bool AddNodeEx(NodeRef node, uint32_t* out_id) = 0;
  virtual NodeRef RefFirstNode() = 0;
  virtual NodeRef RefNextNode(const NodeRef& node) = 0;
  virtual std::vector<NodeRef> RefAllNodes() = 0;
  // Paging is a client-store feature: an empty page, not the end.
  virtual std::pair<std::vector<NodeRef>, bool> RefNodesOffset(uint32_t /*offset*/, uint32_t /*count*/) {
    return {{}, false};
  }
  virtual size_t GetSize() = 0;
  virtual std::string SocketConn(uint32_t /*id*/, bool /*per_route*/, bool /*with_ages*/) { return ""; }
};
