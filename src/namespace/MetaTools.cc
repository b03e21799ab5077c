/*
 * Finds the metadata node that owns a path, and the path's entry. RefOwnerMDS answers the root
 * from the node store alone; for other paths FindOwner asks one node after another, beginning at
 * the root node, until an answer reaches the wanted depth. Owner ids pass through OwnerNodeId
 * before a node is referenced, because a mirrored entry names a mirror group instead of a node.
 */
#include "namespace/MetaTools.h"

#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// The root entry's id.
constexpr char kRootEntryId[] = "pask";

// Captures the mapper by reference, so the returned lookup must not outlive it.
NodeIdLookup GroupMasters(MirrorMapper& mapper) {
  return [&mapper](uint16_t group) -> uint32_t { return mapper.master_id(group); };
}

}  // namespace

// An unmirrored owner id 7 is node 7 itself; a mirrored one is group 7, and the result is that
// group's current master. Group numbers are 16 bits wide, hence the narrowing.
uint32_t MetaTools::OwnerNodeId(MirrorMapper& mapper, uint32_t owner_id, bool mirrored) {
  if (!mirrored) return owner_id;
  return mapper.master_id(static_cast<uint16_t>(owner_id));
}

LormErr MetaTools::RefOwnerMDS(MirrorMapper* mapper, NodeStoreServers* meta_nodes, Path* path, bool parent,
                               NodeRef& owner, EntryInfo* info) {
  if (path->pathStr().empty()) {
    owner = meta_nodes->RefRootNode(GroupMasters(*mapper));
    if (!owner) {
      LOG(GENERAL, ERR, "Failed to ref root mds path={}", path->pathStr());
      return LormErr_UknownNode;
    }
    // For a mirrored root the stored root id is reported along with the mirrored flag, not the id
    // of the node just referenced. The two belong together, since OwnerNodeId uses the flag to
    // decide how to read the id.
    const bool mirrored = meta_nodes->IsRootMirrored();
    info->owner_id = mirrored ? meta_nodes->root_node_id() : owner->num_id;
    info->feature_flags = mirrored ? EntryInfo::kFlagMirrored : 0;
    info->parent_entry_id.clear();
    info->entry_id = kRootEntryId;
    info->file_name.clear();
    info->entry_type = EntryInfo::kTypeDirectory;
    return LormErr_OK;
  }
  const auto components = static_cast<unsigned>(path->size());
  // For /a/b/c the walk looks for depth 3, or for depth 2 with `parent`, which yields the entry of
  // /a/b and its owner.
  const unsigned search_depth = parent ? components - 1 : components;
  if (LormErr err = FindOwner(mapper, meta_nodes, path, search_depth, info); err != LormErr_OK) return err;
  const uint32_t id = OwnerNodeId(*mapper, info->owner_id, info->IsMirrored());
  owner = meta_nodes->RefNode(id);
  if (!owner) {
    LOG(GENERAL, ERR, "Unknown mds={} path={}", id, path->pathStr());
    return LormErr_UknownNode;
  }
  return LormErr_OK;
}

LormErr MetaTools::FindOwner(MirrorMapper* mapper, NodeStoreServers* meta_nodes, Path* path, unsigned search_depth,
                             EntryInfo* info) {
  NodeRef node = meta_nodes->RefRootNode(GroupMasters(*mapper));
  if (!node) {
    LOG(GENERAL, ERR, "Failed to find root mds search={}", path->pathStr());
    return LormErr_UknownNode;
  }
  // The start carries flags 0 even for a mirrored root: the root node
  // itself answers the first step.
  EntryInfo current;
  current.entry_id = kRootEntryId;
  current.file_name = path->back();
  current.entry_type = EntryInfo::kTypeDirectory;
  current.owner_id = node->num_id;
  unsigned current_depth = 0;

  // Each unfinished answer uses up one step, so at most kMaxSteps requests are sent before the
  // walk gives up.
  for (unsigned steps_left = kMaxSteps;;) {
    LocateOwnerMDSMsg request;
    request.search_depth = search_depth;
    request.curr_depth = current_depth;
    request.entry.ref = &current;
    request.path_ref = path;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &request, LocateOwnerMDSRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const LocateOwnerMDSRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) return LormErr_RpcSendFailed;
    if (answer->result != LormErr_OK) return static_cast<LormErr>(answer->result);
    const EntryInfoWithDepth& found = answer->entry;
    // Only an answer at exactly the wanted depth is final, and `info` is written at no other
    // point. With a search depth of 3, an answer of depth 1 sends the walk on to that entry's
    // owner, and an answer of depth 3 from there ends it.
    if (found.depth == search_depth) {
      *info = static_cast<const EntryInfo&>(found);
      return LormErr_OK;
    }
    // Every step must get deeper, otherwise nodes that refer to each other could keep the walk
    // going in circles.
    if (found.depth <= current_depth) {
      LOG(GENERAL, WARN, "Unexpected depth dei={} last={} path={}", found.depth, current_depth, path->pathStr());
      return LormErr_InternalError;
    }
    if (--steps_left == 0) {
      LOG(GENERAL, ERR, "Reached max steps taken_steps={} path={}", kMaxSteps - 1, path->pathStr());
      return LormErr_InternalError;
    }
    node = meta_nodes->RefNode(OwnerNodeId(*mapper, found.owner_id, found.IsMirrored()));
    if (!node) {
      LOG(GENERAL, ERR, "Failed to ref mds={}", found.owner_id);
      return LormErr_UknownNode;
    }
    // The next request points at `current` and must carry the depth that matches it, so both are
    // updated together, once the next node is known to exist.
    current = static_cast<const EntryInfo&>(found);
    current_depth = found.depth;
  }
}
