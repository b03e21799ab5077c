// recycle::DeleteFileWork: asks the master management server for a task that deletes recycled entries for good: one
// file (with its owner and entry id) or every entry under a directory path ending in "/". The answer says the task was
// added.
//
// Threading: see RecycleWork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "proto/recycle.pb.h"
#include "recycle/RecycleWork.h"

namespace recycle {

class DeleteFileWork : public RecycleWork {
 public:
  DeleteFileWork(SynchronizedCounter* counter, PaskAgent::DeleteFileResponse* response, std::shared_ptr<RecycleOps> ops,
                 uint32_t id, std::string path, std::string eid, uint32_t owner_mds_id);

  // True when the request may go on; otherwise the refusal's code and text
  // are answered (InvalidArgument, or DontExist for a bin the master holds
  // no record of).
  bool CheckArgs();

 protected:
  void Run() override;

 private:
  const uint32_t id_;
  const std::string path_;
  const std::string eid_;
  const uint32_t owner_mds_id_;
  // The refusal CheckArgs wrote.
  LormErr refusal_code_ = LormErr_OK;
  std::string refusal_;
};

}  // namespace recycle
