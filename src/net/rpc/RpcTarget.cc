/*
 * Resolves an RPC target in up to two steps: a group or OSD is mapped to a node id, then the
 * matching store hands out a counted reference. A target that cannot be resolved gives null rather
 * than an error code.
 */
#include "net/rpc/RpcTarget.h"

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "common/threading/Mutex.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// The master is copied out while the shared lock is held, so the group pointer is not used after
// it; 0 stands for an unknown group.
uint32_t MirrorGroupMaster(const MirrorMapper& mirror, uint16_t group) {
  SharedLock lock(mirror.rw_lock());
  const OsdGroup* found = mirror.GetGroupUnlocked(group);
  return found ? found->master : 0;
}

}  // namespace

std::shared_ptr<Node> ResolveRpcTarget(const ClusterMap& map, NodeType type, uint32_t id, bool by_group,
                                       bool by_osd) {
  switch (type) {
    case NODETYPE_Mgmt:
      return map.app ? map.app->RefMasterMgrWithin(0) : nullptr;
    case NODETYPE_Meta: {
      if (!map.meta_nodes) return nullptr;
      uint32_t node_id = id;
      // Without a mirror map the group resolves to 0, so its number is not mistaken for a node id.
      if (by_group) node_id = map.meta_mirror ? MirrorGroupMaster(*map.meta_mirror, static_cast<uint16_t>(id)) : 0;
      return node_id ? map.meta_nodes->RefNode(node_id) : nullptr;
    }
    case NODETYPE_Storage: {
      if (!map.storage_nodes) return nullptr;
      if (by_osd) {
        if (!map.osd_mapper) return nullptr;
        const OsdMapper* osds = map.osd_mapper;
        return map.storage_nodes->RefNodeByOsdID(
            static_cast<uint16_t>(id), [osds](uint16_t osd) { return osds->GetNodeID(osd); }, nullptr);
      }
      if (!map.storage_ec) return nullptr;
      const uint16_t master = map.storage_ec->GetECGroupByID(static_cast<uint16_t>(id)).master;
      return master ? map.storage_nodes->RefNode(master) : nullptr;
    }
    default:
      return nullptr;
  }
}
