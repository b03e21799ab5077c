// recycle::ShowHistoryOfRecycleWork: the recycle tasks of one bin (with the
// in-flight flag, those the master counts as in flight) with their type,
// state and progress, as the master management server keeps them.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class ShowHistoryOfRecycleWork : public RecycleWork {
 public:
  ShowHistoryOfRecycleWork(SynchronizedCounter* counter, PaskAgent::ShowHistoryOfRecycleResponse* response,
                           std::shared_ptr<RecycleOps> ops, bool is_inflight, uint32_t id);

  // "Recover" for type 0, "Delete" for 1 and 2, "Unknown" for 3, else
  // "Invalid".
  static const char* TypeText(uint8_t type);

 protected:
  void Run() override;

 private:
  PaskAgent::ShowHistoryOfRecycleResponse* const response_;
  const bool is_inflight_;
  const uint32_t id_;
};

}  // namespace recycle
