// ClusterMapRemoval: what a server store's deletion of a node takes out of
// the cluster map. A storage store's takes the node's OSDs out of the OSD
// map (which takes them out of the OSD state store it holds); a metadata
// store's takes the node's entry out of the metadata-node state store.
// Without it a node the master no longer lists would keep its OSDs and
// states until the next full download of the map.
//
// Ownership: borrows the holder, which outlives the store it is attached to.
// Threading: OnNodeDeleted runs under the store's lock and takes the
// holder's own (store lock before holder lock).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

class OsdMapper;
class OsdStateStore;

class ClusterMapRemoval : public NodeRemovalListener {
 public:
  // The storage store's: the node's OSDs leave `osd_map`.
  static ClusterMapRemoval ForStorage(OsdMapper& osd_map);
  // The metadata store's: the node's entry leaves `meta_states`.
  static ClusterMapRemoval ForMeta(OsdStateStore& meta_states);

  void OnNodeDeleted(const NodeRef& node) override { remove_(node->num_id); }

 private:
  explicit ClusterMapRemoval(std::function<void(uint32_t)> remove) : remove_(std::move(remove)) {}

  // Constant after construction.
  std::function<void(uint32_t)> remove_;
};
