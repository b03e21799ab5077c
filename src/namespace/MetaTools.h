// MetaTools: the walk of a path inside the file system from the root
// metadata node to the entry of its last component (or of its parent) and
// the metadata node to send to about it.
//
// Each step sends LocateOwnerMDSMsg to the node that owns the deepest entry
// known so far; that node resolves as many components as it owns and answers
// with the deepest entry it reached and its depth, naming the next owner. The
// depth must grow with every answer, an answer at the search depth ends the
// walk, and a walk sends at most kMaxSteps requests. A mirrored owner (entry
// flag 0x2) is a mirror-group id; requests go to the group's master.
//
// Nothing is cached: every lookup costs one request per metadata node on the
// path (none for the root).
//
// Threading: stateless; any number of threads at once. The store and the
// mapper are read under their own locks, the mapper's for each single group
// lookup; shared references keep the nodes of a step usable while the store
// changes.
#pragma once

#include <cstdint>

#include "common/toolkit/LormErr.h"
#include "nodes/AbstractNodeMap.h"

class EntryInfo;
class MirrorMapper;
class NodeStoreServers;
class Path;

class MetaTools {
 public:
  MetaTools() = delete;

  // The most requests one walk sends.
  static constexpr unsigned kMaxSteps = 2050;

  // The entry of `path` (relative to the root), or with `parent` that of its
  // directory, into `info`, and the node to send to into `owner` (for a
  // mirrored entry the group's master; `info` keeps the group id as owner).
  // The empty path is the root, resolved without a message. Results: OK;
  // UknownNode when no root or the final owner is not in the store; the
  // walk's codes (FindOwner). On failure `owner` and `info` are not to be
  // used.
  [[nodiscard]] static LormErr RefOwnerMDS(MirrorMapper* mapper, NodeStoreServers* meta_nodes, Path* path,
                                           bool parent, NodeRef& owner, EntryInfo* info);
  // The walk to the entry at `search_depth` components into `info`. Results:
  // OK; UknownNode (no root node, or an intermediate owner not in the
  // store); RpcSendFailed (a request not delivered or unanswered); the
  // answering node's code; InternalError (an answer whose depth did not
  // grow, or kMaxSteps answers short of the search depth).
  [[nodiscard]] static LormErr FindOwner(MirrorMapper* mapper, NodeStoreServers* meta_nodes, Path* path,
                                         unsigned search_depth, EntryInfo* info);

  // The node id to send to about an entry owned by `owner_id`: the owner
  // itself, or for a mirrored entry the master of that group (0 for a group
  // the mapper does not hold).
  static uint32_t OwnerNodeId(MirrorMapper& mapper, uint32_t owner_id, bool mirrored);
};
