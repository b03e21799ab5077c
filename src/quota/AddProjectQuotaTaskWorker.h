// task::AddProjectQuotaTaskWorker: the AddQuota task (type ProjectQuota, op
// AddQuota) as the project-quota engine runs it: the add or update of a
// directory project quota, step for step that of AddOrUpdateProjectQuotaWork,
// on the task's AddQuota data. Its outcome is the task's status at the
// management server, sent with the progress by its "taskreport" thread.
//
// Where the task differs from the request: its pre-check already stored an
// add's record as processing, so the decision accepts a processing add with
// or without continue and walks a finished one again, and the walk writes
// no processing record first (unless the record vanished since: then it is
// stored again, for its project id); every failure is a status 4 with its
// text logged as "Quota task ..."; progress is counted per directory, once
// for the directory and, recursive, once for its contents.
//
// Ownership: built by the engine's request loop for a fetched task, run and
// destroyed by a worker of the engine's queue; the destructor lowers the
// engine's running count first. The engine outlives it.
//
// Threading: Process, the walk and the counting run on the queue's worker;
// the setters as ProjectIdWalk says; the report thread as QuotaTaskReport
// says.
#pragma once

#include <memory>

#include "quota/AddOrUpdateProjectQuotaWork.h"
#include "quota/QuotaTaskReport.h"

namespace task {

class TaskEngine;
class TaskOps;

// The report thread of an add task.
class AddProjectQuotaTaskReport : public QuotaTaskReport {
 public:
  using QuotaTaskReport::QuotaTaskReport;
};

class AddProjectQuotaTaskWorker : private QuotaTaskAnswer, public AddOrUpdateProjectQuotaWork {
 public:
  AddProjectQuotaTaskWorker(Task& task, TaskEngine* engine);
  ~AddProjectQuotaTaskWorker() override;

  // Tests pace the report cycles; set before Process.
  void SetReportWait(QuotaTaskReport::Wait wait) { report_wait_ = std::move(wait); }
  // The record as the worker holds it now.
  Task Record() { return record_.Snapshot(); }
  // Counted once when the quota steps have ended, before the last report.
  SynchronizedCounter& StepsEnded() { return steps_ended_; }

 private:
  void Run() override;
  // The quota steps; false when the task failed.
  bool RunSteps();
  // The task's decision step: the record read and the choice of add,
  // update or continue, with the task's acceptance of a processing add.
  // The request and the pre-check know the same shared step as
  // CanAddOrUpdateOrContinuewProjectQuota.
  bool CanAddOrUpdateOrContinueProjectQuota() { return CanAddOrUpdateOrContinuewProjectQuota(); }
  void CountDir(bool ok) override { record_.Count(ok); }
  std::unique_ptr<SetProjectIDHandler> MakeHandler(unsigned long index) override;

  QuotaTaskRecord record_;
  TaskEngine* const engine_;
  std::unique_ptr<TaskOps> task_ops_;
  std::unique_ptr<AddProjectQuotaTaskReport> report_;
  QuotaTaskReport::Wait report_wait_;
  SynchronizedCounter steps_ended_;
};

}  // namespace task
