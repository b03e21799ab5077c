// recycle::UpdateRecycleWork: switches a bin on or off and stores its new expiration (0 keeps the stored one) and
// thread count. A switch already done stays done when a later step fails.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class UpdateRecycleWork : public RecycleWork {
 public:
  UpdateRecycleWork(SynchronizedCounter* counter, PaskAgent::UpdateRecycleResponse* response,
                    std::shared_ptr<RecycleOps> ops, uint32_t id, bool turn_on, uint32_t expiration, uint32_t threads);

 protected:
  void Run() override;

 private:
  const uint32_t id_;
  const bool turn_on_;
  const uint32_t expiration_;
  const uint32_t threads_;
};

}  // namespace recycle
