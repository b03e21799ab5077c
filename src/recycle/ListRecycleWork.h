// recycle::ListRecycleWork: lists every bin in id order with its expiration, state, usage and thread count.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class ListRecycleWork : public RecycleWork {
 public:
  ListRecycleWork(SynchronizedCounter* counter, PaskAgent::ListRecycleResponse* response,
                  std::shared_ptr<RecycleOps> ops);

 protected:
  void Run() override;

 private:
  PaskAgent::ListRecycleResponse* const response_;
};

}  // namespace recycle
