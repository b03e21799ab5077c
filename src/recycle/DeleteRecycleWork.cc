/*
 * Turns an RPC request into one Delete call on the shared operations object and reports its
 * result. An id of 0 counts as not given and is refused before the call. The error code is passed
 * on unchanged, while the answer's text stays general and the log names the error.
 */
#include "recycle/DeleteRecycleWork.h"

#include <utility>

#include "common/toolkit/Log.h"

namespace recycle {

DeleteRecycleWork::DeleteRecycleWork(SynchronizedCounter* counter, PaskAgent::DeleteRecycleResponse* response,
                                     std::shared_ptr<RecycleOps> ops, uint32_t id)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)), id_(id) {}

void DeleteRecycleWork::Run() {
  LOG(RECYCLE, INFO, "Incoming rpc request delete recycle id={}", id_);
  if (id_ == 0) {
    LOG(RECYCLE, WARN, "Failed to delete recycle for id not specified");
    Answer(LormErr_InvalidArgument, "Failed to delete recycle for id not specified.");
    return;
  }
  if (const LormErr err = ops_->Delete(id_); err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to delete recycle err={}", LormErrToStr(err));
    Answer(err, "Failed to delete recycle.");
    return;
  }
  Answer(LormErr_OK, "Delete recycle successfully.");
}

}  // namespace recycle
