// recycle::StopTaskWork: asks the master management server to abort one
// recycle task; the agent running it stops at its next progress report.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class StopTaskWork : public RecycleWork {
 public:
  StopTaskWork(SynchronizedCounter* counter, PaskAgent::StopMissionResponse* response, std::shared_ptr<RecycleOps> ops,
               uint32_t id_of_mission);

 protected:
  void Run() override;

 private:
  const uint32_t id_of_mission_;
};

}  // namespace recycle
