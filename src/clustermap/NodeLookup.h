// NodeLookup: what the mirror group map of metadata nodes needs of a node
// store -- whether a node with a numeric id is known.
//
// Threading: implementations are safe to call from any thread.
#pragma once

#include <cstdint>

class NodeLookup {
 public:
  virtual ~NodeLookup() = default;
  // True when the store holds a node with this numeric id. Never fails.
  virtual bool HasNode(uint32_t node_id) const = 0;
};
