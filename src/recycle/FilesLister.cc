/*
 * Feeds a pipeline's queue with the entries that the metadata servers list under a prefix. Run
 * picks the targets once and then pages through them one after another, so the workers can already
 * consume early pages while later ones are fetched. Errors are left in the shared last_err, where
 * a later target's failure replaces an earlier one.
 */
#include "recycle/FilesLister.h"

#include "clustermap/MirrorMapper.h"
#include "common/toolkit/ErrnoToLormErr.h"
#include "common/toolkit/Log.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/rpc/RPC.h"
#include "nodes/NodeStoreServers.h"
#include "recycle/RecycleOps.h"

namespace recycle {

FilesLister::FilesLister(RecycleOps* ops, Recycle* recycle, RecycleQueue* queue, RecycleTask* task)
    : Thread("recycle_list"), ops_(ops), recycle_(recycle), queue_(queue), task_(task) {
  // Registered here rather than in Run, so the queue has its producer before this thread starts;
  // otherwise workers that start first could take the empty queue for a finished listing.
  queue_->RegisterProducer();
}

FilesLister::Targets FilesLister::ChooseTargets(const RecycleOps& ops) {
  const ClusterMap& map = ops.context()->map;
  Targets targets;
  if (map.meta_nodes && map.meta_nodes->IsRootMirrored()) {
    targets.by_group = true;
    if (map.meta_mirror) {
      std::vector<OsdGroup> groups;
      map.meta_mirror->GetMappingAsLists(targets.ids, groups);
    }
  } else if (map.meta_nodes) {
    for (const auto& node : map.meta_nodes->RefAllNodes()) targets.ids.push_back(static_cast<uint16_t>(node->num_id));
  }
  return targets;
}

void FilesLister::Run() {
  RegSignalHandler();
  const Targets targets = ChooseTargets(*ops_);
  LOG(RECYCLE, INFO, "Start to list files recycle={}", recycle_->ToStr());
  if (targets.ids.empty()) {
    // No metadata server is known yet (an agent that has just started):
    // nothing could be listed, which must not pass for a bin without
    // files -- a bin deletion would then remove the record of files that
    // are still held.
    LOG(RECYCLE, WARN, "Failed to ListFiles err={}", LormErrToStr(LormErr_RpcSendFailed));
    ops_->last_err = LormErr_RpcSendFailed;
  }
  for (uint16_t id : targets.ids) {
    if (ops_->aborted.load()) break;
    ListTarget(id, targets.by_group);
  }
  // Reached after an abort, a failure or an empty target list too; without it the workers would go
  // on waiting for entries.
  queue_->UnregisterProducer();
  LOG(RECYCLE, INFO, "Stopped list files recycle={}", recycle_->ToStr());
}

void FilesLister::ListTarget(uint16_t id, bool by_group) {
  std::string last;
  for (;;) {
    if (ops_->aborted.load()) return;
    RecycleMdsOpMsg ask;
    ask.op = RecycleMdsOpMsg::kListFiles;
    ask.recycle_id = 0;
    ask.recycle = *recycle_;
    ask.prefix = ops_->prefix;
    ask.last = last;
    ask.prev = false;
    ask.num = RecycleMdsOpMsg::kPageSize;
    const auto context = ops_->context();
    RPC<RecycleMdsOpRespMsg> rpc(context->map, RecycleMdsOpRespMsg::kType, *context->clock);
    const LormErr err = rpc.SendWithRetry(ask, NODETYPE_Meta, id, by_group, false);
    if (err != LormErr_OK) {
      LOG(RECYCLE, WARN, "Failed to ListFiles err={}", LormErrToStr(err));
      ops_->last_err = err;
      return;
    }
    const RecycleKvMap& page = rpc.resp->files;
    for (const auto& [key, entry] : page) {
      queue_->Add(entry, this);
      // The last key of this page is where the next request resumes.
      last = key;
    }
    ops_->TotalCountRecord(page.size(), *task_);
    LOG(RECYCLE, INFO, "list files size={} last_key={}", page.size(), last);
    // A short page is the last one. With pages of 100, 250 entries take three requests (100, 100,
    // 50), and 200 also take three, the last one empty.
    if (page.size() < RecycleMdsOpMsg::kPageSize) return;
  }
}

}  // namespace recycle
