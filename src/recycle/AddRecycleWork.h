// recycle::AddRecycleWork: makes a directory a recycle bin at the master management server: the path must be given, the
// expiration lie in 1..90 days; the path is normalised and located before the bin is created.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class AddRecycleWork : public RecycleWork {
 public:
  AddRecycleWork(SynchronizedCounter* counter, PaskAgent::AddRecycleResponse* response, std::shared_ptr<RecycleOps> ops,
                 std::string path, uint32_t expiration, uint32_t threads);

 protected:
  void Run() override;

 private:
  const std::string path_;
  const uint32_t expiration_;
  const uint32_t threads_;
};

}  // namespace recycle
