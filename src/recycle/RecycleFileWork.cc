/*
 * Turns a request to bring back one recycled file into a recover task at the master and answers
 * the request. Run calls CheckArgs first, which leaves its verdict in refusal_code_ and refusal_
 * for Run to answer with. An OK answer means that the task was created, not that the file is back.
 */
#include "recycle/RecycleFileWork.h"

#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "recycle/RecycledFileCheck.h"

namespace recycle {
namespace {

const RecycledFileCheck kRecoverCheck{
    {"Failed to recycle file for id not specified", "Failed to recycle file for id not specified."},
    {"Failed to list recycles", "Failed to list recycles."},
    {"Failed to recycle file for path not specified", "Failed to recycle file for path not specified."},
    {"Failed to add recycle file mission for path={} not in recycle={}",
     "Failed to recycle file for path={} not in recycle={}."},
    {"Failed to recycle file for owner not specified", "Failed to recycle file for owner not specified."},
    {"Failed to recycle file for eid not specified", "Failed to recycle file for eid not specified."},
    {"Failed to recycle files for directory no need mds_id or eid",
     "Failed to recycle files for directory no need mds_id or eid."},
};

}  // namespace

RecycleFileWork::RecycleFileWork(SynchronizedCounter* counter, PaskAgent::RecycleFileResponse* response,
                                 std::shared_ptr<RecycleOps> ops, uint32_t id, std::string path, std::string eid,
                                 uint32_t owner_mds_id)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      id_(id),
      path_(std::move(path)),
      eid_(std::move(eid)),
      owner_mds_id_(owner_mds_id) {}

// The code is kept beside the text the check writes into refusal_, because the bool alone cannot
// tell Run which error to answer.
bool RecycleFileWork::CheckArgs() {
  refusal_code_ = kRecoverCheck.Check(*ops_, id_, path_, eid_, owner_mds_id_, refusal_);
  return refusal_code_ == LormErr_OK;
}

void RecycleFileWork::Run() {
  LOG(RECYCLE, INFO, "Incoming rpc request recycle file={}", path_);
  // Every way out of Run answers exactly once, and a refused request returns before any task is
  // created.
  if (!CheckArgs()) {
    Answer(refusal_code_, refusal_);
    return;
  }
  // The master's or the exchange's own code is passed on in the answer.
  if (const LormErr err = ops_->CreateRecoverFilesTask(id_, path_, eid_, owner_mds_id_); err != LormErr_OK) {
    const std::string text = fmt::format("Failed to recycle file for path={} err={}", path_, LormErrToStr(err));
    LOG(RECYCLE, WARN, "{}", text);
    Answer(err, text);
    return;
  }
  Answer(LormErr_OK, "Recycle file task added successfully.");
}

}  // namespace recycle
