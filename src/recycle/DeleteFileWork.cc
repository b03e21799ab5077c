/*
 * Turns a request to delete recycled entries into a queued task, after a check that can refuse it.
 * The check leaves its code and text in members, which Run then sends as the answer, so CheckArgs
 * has to run before either is read. Success means that the task was created, not that anything is
 * deleted yet.
 */
#include "recycle/DeleteFileWork.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "recycle/RecycledFileCheck.h"

namespace recycle {
namespace {

// The texts are matched to the checks by position, so their order must follow RecycledFileCheck's
// fields. Most pairs differ only by the final full stop.
const RecycledFileCheck kDeleteCheck{
    {"Failed to delete recycle file for id not specified", "Failed to delete recycle file for id not specified.", true},
    {"Failed to list recycles", "Failed to list recycles."},
    {"Failed to delete recycle file for path not specified", "Failed to delete recycle file for path not specified.",
     true},
    {"Failed to add delete file mission for path={} not in recycle={}",
     "Failed to delete file for path={} not in recycle={}."},
    {"Failed to delete file for owner not specified", "Failed to delete file for owner not specified."},
    {"Failed to delete file for eid not specified", "Failed to delete file for eid not specified."},
    {"Failed to delete files for directory no need mds_id or eid",
     "Failed to delete files for directory no need mds_id or eid."},
};

}  // namespace

DeleteFileWork::DeleteFileWork(SynchronizedCounter* counter, PaskAgent::DeleteFileResponse* response,
                               std::shared_ptr<RecycleOps> ops, uint32_t id, std::string path, std::string eid,
                               uint32_t owner_mds_id)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      id_(id),
      path_(std::move(path)),
      eid_(std::move(eid)),
      owner_mds_id_(owner_mds_id) {}

bool DeleteFileWork::CheckArgs() {
  // Check returns the code and fills refusal_ in the same call, so the two belong to the same
  // refusal.
  refusal_code_ = kDeleteCheck.Check(*ops_, id_, path_, eid_, owner_mds_id_, refusal_);
  return refusal_code_ == LormErr_OK;
}

void DeleteFileWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request delete recycle file={}", path_);
  if (!CheckArgs()) {
    Answer(refusal_code_, refusal_);
    return;
  }
  if (const LormErr err = ops_->CreateDeleteTask(id_, path_, eid_, owner_mds_id_, true); err != LormErr_OK) {
    Answer(err, "Failed to delete recycle file.");
    return;
  }
  Answer(LormErr_OK, "Add delete file task successfully");
}

}  // namespace recycle
