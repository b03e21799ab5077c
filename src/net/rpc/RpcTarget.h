// How an RPC names its target, and the look-up that turns the name into a
// node on each attempt: the master management node; a metadata node by node
// id or by mirror group (the group's master); a storage node by OSD or by
// EC group (the group's master, taken as a node id).
//
// Threading: any thread; each map is read under its own read lock for the
// look-up only, one map at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/toolkit/NodeType.h"
#include "net/rpc/ClusterMap.h"

class Node;

// The node to send to, or null: a node id of 0, an id no node has, a group
// the map does not hold, a reference the target needs but the map lacks, and
// any other node type all give null. Throws std::system_error when a map's
// read lock reports a deadlock.
std::shared_ptr<Node> ResolveRpcTarget(const ClusterMap& map, NodeType type, uint32_t id, bool by_group,
                                       bool by_osd);
