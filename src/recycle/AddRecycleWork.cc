/*
 * Validates a request to create a recycle bin, passes it to the shared operations object and
 * writes the outcome into the RPC response. Each way out of Run answers once, so a refused request
 * never reaches Create.
 */
#include "recycle/AddRecycleWork.h"

#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"

namespace recycle {

AddRecycleWork::AddRecycleWork(SynchronizedCounter* counter, PaskAgent::AddRecycleResponse* response,
                               std::shared_ptr<RecycleOps> ops, std::string path, uint32_t expiration, uint32_t threads)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      path_(std::move(path)),
      expiration_(expiration),
      threads_(threads) {}

void AddRecycleWork::Run() {
  LOG(RECYCLE, INFO, "Incoming rpc request add recycle dir={}", path_);
  if (path_.empty()) {
    LOG(RECYCLE, WARN, "Failed to create recycle for empty path");
    Answer(LormErr_InvalidArgument, "Failed to create recycle for empty path.");
    return;
  }
  // The unsigned subtraction checks both bounds at once: 0 wraps to 4294967295 and is refused, 90
  // gives 89 and passes, 91 gives 90 and is refused.
  if (expiration_ - 1 > 89) {
    LOG(RECYCLE, WARN, "Failed to create recycle for expiration not specified correctly");
    Answer(LormErr_InvalidArgument, "Failed to create recycle for expiration not specified as [1,90].");
    return;
  }
  Recycle bin;
  bin.path = path_;
  bin.expire_time = static_cast<int64_t>(expiration_);
  bin.threads = threads_;
  if (const LormErr err = ops_->Create(bin); err != LormErr_OK) {
    const std::string text = fmt::format("Failed to create recycle for path={} err={}", path_, LormErrToStr(err));
    LOG(RECYCLE, WARN, "{}", text);
    Answer(err, text);
    return;
  }
  // The id is read from bin only after Create, which was handed that same object.
  Answer(LormErr_OK, fmt::format("Create recycle successfully, id={}", bin.id));
}

}  // namespace recycle
