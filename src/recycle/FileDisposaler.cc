/*
 * Drains the pipeline's queue one entry at a time, deleting each entry and recording the result.
 * Several of these threads can run on one queue, since each entry is fetched before it is handled.
 */
#include "recycle/FileDisposaler.h"

#include <string>

#include "common/toolkit/Log.h"
#include "recycle/RecycleOps.h"

namespace recycle::deleting {

FileDisposaler::FileDisposaler(int index, RecycleOps* ops, Recycle* recycle, RecycleQueue* queue, RecycleTask* task)
    : Thread("recycle_disp" + std::to_string(index)), ops_(ops), recycle_(recycle), queue_(queue), task_(task) {}

void FileDisposaler::Run() {
  RegSignalHandler();
  LOG(RECYCLE, INFO, "Start to disposal files recycle={}", recycle_->ToStr());
  while (!ops_->aborted.load()) {
    std::vector<RecycleKv> got = queue_->Fetch(1, this);
    // An empty result means that no more work will come, so it ends the thread.
    if (got.empty()) break;
    const RecycleKv& entry = got.front();
    const LormErr err = ops_->DeleteFileByEid(recycle_->id, entry.eid, entry.owner_mds_id);
    if (err != LormErr_OK) LOG(RECYCLE, INFO, "Failed to disposal files eid={} err={}", entry.eid, LormErrToStr(err));
    ops_->TaskProgressRecord(err, *task_);
  }
  LOG(RECYCLE, INFO, "Stopped disposal files recycle={}", recycle_->ToStr());
}

}  // namespace recycle::deleting
