// The hooks of RefreshTargets as the application wires them to its own
// stores and queue: up/down marks go to the metadata and storage stores (a
// mark that changes is logged at DBG), general information to the server's
// node object, and works to the main queue as indirect work.
//
// Threading: the hooks are safe for any thread; the stores and the queue
// lock themselves. The borrowed objects must outlive every copy of the
// targets (the application stops the workers before it destroys them).
#pragma once

#include "nodes/sync/RefreshTargets.h"

class MultiWorkQueue;
class NodeStoreMetaEx;
class NodeStoreStorageEx;
class NodeStoreMgmtEx;

namespace synctk {

void WireAppHooks(RefreshTargets& targets, NodeStoreMetaEx* meta, NodeStoreStorageEx* storage,
                  NodeStoreMgmtEx* mgr, MultiWorkQueue* queue);

}  // namespace synctk
