/*
 * Restores queued entries, one per turn, until the queue yields nothing or the run is aborted. The
 * abort flag is read between entries, so a recovery already begun is finished and recorded.
 */
#include "recycle/FileRecovers.h"

#include <string>

#include "common/toolkit/Log.h"
#include "recycle/RecycleOps.h"

namespace recycle::recovering {

FileRecovers::FileRecovers(int index, RecycleOps* ops, Recycle* recycle, RecycleQueue* queue, RecycleTask* task)
    : Thread("recycle_recover" + std::to_string(index)), ops_(ops), recycle_(recycle), queue_(queue), task_(task) {}

void FileRecovers::Run() {
  RegSignalHandler();
  LOG(RECYCLE, INFO, "Start to FileRecovers files recycle={}", recycle_->ToStr());
  while (!ops_->aborted.load()) {
    std::vector<RecycleKv> got = queue_->Fetch(1, this);
    if (got.empty()) break;
    const RecycleKv& entry = got.front();
    // The result is recorded whether it is success or failure, and neither ends the loop.
    ops_->TaskProgressRecord(ops_->RecoverFileByEid(entry.path, entry.eid, entry.owner_mds_id), *task_);
  }
  LOG(RECYCLE, INFO, "Stopped FileRecovers files recycle={}", recycle_->ToStr());
}

}  // namespace recycle::recovering
