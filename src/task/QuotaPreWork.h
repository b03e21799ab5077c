// The seam through which a project-quota task's pre-check reaches the
// project quotas: before an AddQuota task is created, a pre-work stores the
// task's quota record at the master and checks the tree. The task service is
// given a maker of that work; the pre-check runs the work it makes on the
// calling worker (task/CreateTaskWork.h tells why).
//
// Ownership: the slots point into the pre-check's frame and stay valid
// until the work has been processed; the work owns nothing of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/records/TaskRecord.h"

namespace task {

// What the pre-work writes: its result text and code (OK to go on with the
// task), and on success the id of the quota record it stored, of which the
// task's load_id takes the low 32 bits. It counts `counter` once when done.
struct QuotaPreWorkSlots {
  std::string* result = nullptr;
  LormErr* err = nullptr;
  SynchronizedCounter* counter = nullptr;
  Task* task = nullptr;
  uint64_t* quota_id = nullptr;
};

using QuotaPreWorkMaker = std::function<std::unique_ptr<Work>(const QuotaPreWorkSlots& slots)>;

}  // namespace task
