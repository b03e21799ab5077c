/*
 * Fills the hooks with lambdas that hold plain store and queue pointers, choose the store by node
 * type and hand over to the templates. A null pointer or a node type without a branch makes the
 * call do nothing.
 */
#include "nodes/sync/AppRefreshHooks.h"

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Work.h"
#include "common/toolkit/Log.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/ServerNodeEx.h"

namespace synctk {

namespace {

template <typename Store>
void MarkUp(Store* store, NodeType type, uint32_t id, bool up) {
  if (!store) return;
  bool was_up = false;
  const bool known = store->GetNodeIsUp(id, was_up);
  if (!store->SetNodeIsUp(id, up)) return;
  // When the store gave no old mark, a successful write counts as a change whatever its value.
  if (!known || was_up != up) {
    LOG(STATES, DBG, "Server mark changed. node_type={}, node_id={}, up={}", NodeTypeToStr(type), id, up);
  }
}

template <typename NodeEx>
void SetInfo(NodeStoreServers* store, uint32_t id, const GeneralNodeInfo& info) {
  if (!store) return;
  // The cast gives null for a null node and for one of another class alike; the info is then
  // dropped.
  if (auto node = std::dynamic_pointer_cast<NodeEx>(store->RefNode(id))) node->set_general_info(info);
}

}  // namespace

void WireAppHooks(RefreshTargets& targets, NodeStoreMetaEx* meta, NodeStoreStorageEx* storage,
                  NodeStoreMgmtEx* mgr, MultiWorkQueue* queue) {
  targets.mark_up = [meta, storage](NodeType type, uint32_t id, bool up) {
    if (type == NODETYPE_Meta) MarkUp(meta, type, id, up);
    if (type == NODETYPE_Storage) MarkUp(storage, type, id, up);
  };
  targets.set_info = [meta, storage, mgr](NodeType type, uint32_t id, const GeneralNodeInfo& info) {
    if (type == NODETYPE_Meta) SetInfo<MetaNodeEx>(meta, id, info);
    if (type == NODETYPE_Storage) SetInfo<StorageNodeEx>(storage, id, info);
    if (type == NODETYPE_Mgmt) SetInfo<MgrNodeEx>(mgr, id, info);
  };
  targets.queue = [queue](std::unique_ptr<Work> work) {
    // Without a queue the unique_ptr keeps the work and destroys it on return.
    if (queue) queue->AddIndirectWork(work.release(), 0xFFFFFFFF);
  };
}

}  // namespace synctk
