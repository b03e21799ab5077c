// AddProjectQuotaPreWork: the check of an AddQuota task before the task
// exists. It runs the request's checks and its add, update or continue
// decision on the task's AddQuota data and, for an add, stores the quota
// record at the master as processing, so that the task's load_id can carry
// the quota's project id. The walk, the update record and the finished
// record are left to the task (AddProjectQuotaTaskWorker).
//
// Where it differs from the request (AddOrUpdateProjectQuotaWork): its
// directory test is one question to the owner (neither tiering nor bucket
// link set) before the one-entry listing; every failure text is logged at
// WARN as answered; a failed record write or quota-path query answers
// InvalidArgument; an update writes nothing.
//
// The answer goes to the caller's code and text, the project id to the
// caller's slot on success only; the caller's counter is incremented exactly
// once, as the last effect, on every path.
//
// Threading: Process runs once, on whichever thread the task creation hands
// it to; it takes no lock of its own.
#pragma once

#include <cstdint>

#include "namespace/WorkEnv.h"
#include "net/messages/records/TaskRecord.h"
#include "quota/AddOrUpdateProjectQuotaWork.h"
#include "task/QuotaPreWork.h"

class AddProjectQuotaPreWork : public AddOrUpdateProjectQuotaWork {
 public:
  // The slots belong to the waiting task creation and outlive the work.
  AddProjectQuotaPreWork(const WorkEnv& env, const task::QuotaPreWorkSlots& slots);
  ~AddProjectQuotaPreWork() override;

  // The maker the task service is given.
  static task::QuotaPreWorkMaker Maker(const WorkEnv& env);

 private:
  void Run() override;

  // The record the work was made for.
  const task::Task task_;
  // The caller's project id slot; written on success only.
  uint64_t* const project_id_out_;
};
