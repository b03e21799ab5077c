// recycle::DeleteRecycleWork: turns a bin off and queues the task that deletes it with its files; the answer does not
// wait for the task.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class DeleteRecycleWork : public RecycleWork {
 public:
  DeleteRecycleWork(SynchronizedCounter* counter, PaskAgent::DeleteRecycleResponse* response,
                    std::shared_ptr<RecycleOps> ops, uint32_t id);

 protected:
  void Run() override;

 private:
  const uint32_t id_;
};

}  // namespace recycle
