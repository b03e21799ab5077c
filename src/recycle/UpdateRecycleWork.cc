/*
 * Changes a bin by reading its record, editing a copy and storing that copy whole. Run looks the
 * bin up with List, calls Enable or Disable only if the wanted state differs from the stored one,
 * then sends the edited copy through Update. Fields that the request does not touch keep the
 * values List returned.
 */
#include "recycle/UpdateRecycleWork.h"

#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"

namespace recycle {

UpdateRecycleWork::UpdateRecycleWork(SynchronizedCounter* counter, PaskAgent::UpdateRecycleResponse* response,
                                     std::shared_ptr<RecycleOps> ops, uint32_t id, bool turn_on, uint32_t expiration,
                                     uint32_t threads)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      id_(id),
      turn_on_(turn_on),
      expiration_(expiration),
      threads_(threads) {}

void UpdateRecycleWork::Run() {
  LOG(RECYCLE, INFO, "Incoming rpc request update recycle id={}", id_);
  if (id_ == 0) {
    LOG(RECYCLE, WARN, "Failed to update recycle file for id not specified");
    Answer(LormErr_InvalidArgument, "Failed to update recycle file for id not specified.");
    return;
  }
  RecycleMap bins;
  if (const LormErr err = ops_->List(id_, bins); err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to list recycle err={}", LormErrToStr(err));
    Answer(err, "Failed to list recycle.");
    return;
  }
  // A List that succeeds may still find nothing; this test also keeps bins.begin() below from
  // being read on an empty map.
  if (bins.empty()) {
    const std::string text = fmt::format("Failed to update recycle for id={} not exist", id_);
    LOG(RECYCLE, WARN, "{}", text);
    Answer(LormErr_DontExist, text);
    return;
  }
  Recycle bin = bins.begin()->second;
  if (turn_on_ && !bin.active) {
    // The copy must carry the new state too, because Update sends the whole record after the
    // switch.
    bin.active = true;
    if (const LormErr err = ops_->Enable(id_); err != LormErr_OK) {
      LOG(RECYCLE, WARN, "Failed to turn on recycle err={}", LormErrToStr(err));
      Answer(err, "Failed to turn on recycle.");
      return;
    }
  } else if (!turn_on_ && bin.active) {
    bin.active = false;
    if (const LormErr err = ops_->Disable(id_); err != LormErr_OK) {
      LOG(RECYCLE, WARN, "Failed to turn off recycle err={}", LormErrToStr(err));
      Answer(err, "Failed to turn off recycle.");
      return;
    }
  }
  // Expiration 0 skips this block and keeps the stored value, 1 to 90 replace it, and 91 is
  // refused, by which time a requested switch has already been made.
  if (expiration_ != 0) {
    if (expiration_ > 90) {
      LOG(RECYCLE, WARN, "Failed to update recycle for expiration not specified correctly");
      Answer(LormErr_InvalidArgument, "Failed to update recycle for expiration not specified as [1,90].");
      return;
    }
    bin.expire_time = static_cast<int64_t>(expiration_);
  }
  // Stored as given: unlike the expiration, a thread count of 0 also replaces the old one.
  bin.threads = threads_;
  if (const LormErr err = ops_->Update(bin); err != LormErr_OK) {
    const std::string text = fmt::format("Failed to update recycle for id={} err={}", id_, LormErrToStr(err));
    LOG(RECYCLE, WARN, "{}", text);
    Answer(err, text);
    return;
  }
  Answer(LormErr_OK, "Update recycle successfully.");
}

}  // namespace recycle
