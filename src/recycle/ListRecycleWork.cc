/*
 * Lists the recycle bins and copies each record into the RPC response. The entries are added
 * before the final answer, and a failed lookup answers with its error and adds none. Having no
 * bins is a success with an empty list.
 */
#include "recycle/ListRecycleWork.h"

#include <utility>

#include "common/toolkit/Log.h"

namespace recycle {

ListRecycleWork::ListRecycleWork(SynchronizedCounter* counter, PaskAgent::ListRecycleResponse* response,
                                 std::shared_ptr<RecycleOps> ops)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)), response_(response) {}

void ListRecycleWork::Run() {
  LOG(RECYCLE, DBG, "Incoming rpc request list recycle");
  RecycleMap bins;
  // Id 0 names no single bin and asks for all of them.
  if (const LormErr err = ops_->List(0, bins); err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to list recycle err={}", LormErrToStr(err));
    Answer(err, "Failed to list recycle.");
    return;
  }
  for (const auto& [id, bin] : bins) {
    PaskAgent::RecycleInfo* info = response_->add_recycle_info();
    info->set_id(bin.id);
    info->set_path(bin.path);
    info->set_expiration(static_cast<uint32_t>(static_cast<uint64_t>(bin.expire_time)));
    info->set_status(bin.active ? "Active" : "Close");
    // Usage is one string, inodes before space: 12 inodes and 4096 of space give 12/4096.
    info->set_usage(std::to_string(static_cast<uint64_t>(bin.inode_used)) + "/" +
                    std::to_string(static_cast<uint64_t>(bin.space_used)));
    info->set_threads(bin.threads);
  }
  Answer(LormErr_OK, "List recycle successfully.");
}

}  // namespace recycle
