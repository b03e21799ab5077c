// task::DeleteProjectQuotaTaskWorker: the DeleteQuota task (type
// ProjectQuota, op DeleteQuota) as the project-quota engine runs it: the
// deletion of DeleteProjectQuotaWork step for step, on the task's data, in
// the task frame of the add task: the outcome is the task's status, sent
// with the progress by its "taskreport" thread, and nobody waits.
//
// The task names its directory "/a/b/" (absolute, with a trailing
// separator, runs of separators kept): the checks, the quota-path query and
// the record writes carry that form, the walk starts from its Path form.
// The quota's own directory never lands in the walk's skip set, whichever
// form the records give it. The task service creates DeleteQuota tasks
// unchecked, so every argument check happens here, and bad data ends the
// task with status 4 and the record untouched.
//
// Ownership and threading: as AddProjectQuotaTaskWorker.
#pragma once

#include <memory>
#include <string>

#include "quota/DeleteProjectQuotaWork.h"
#include "quota/QuotaTaskReport.h"

namespace task {

class TaskEngine;
class TaskOps;

// The report thread of a delete task.
class DeleteProjectQuotaTaskReport : public QuotaTaskReport {
 public:
  using QuotaTaskReport::QuotaTaskReport;
};

class DeleteProjectQuotaTaskWorker : private QuotaTaskAnswer, public DeleteProjectQuotaWork {
 public:
  // "a/b" and "/a/b" give "/a/b/"; "/a//b/" stays; "" stays empty.
  static std::string TaskForm(const std::string& path);

  DeleteProjectQuotaTaskWorker(Task& task, TaskEngine* engine);
  ~DeleteProjectQuotaTaskWorker() override;

  void SetReportWait(QuotaTaskReport::Wait wait) { report_wait_ = std::move(wait); }
  Task Record() { return record_.Snapshot(); }
  // Counted once when the quota steps have ended, before the last report.
  SynchronizedCounter& StepsEnded() { return steps_ended_; }
  const std::string& config_path() const { return config_.path; }

 private:
  void Run() override;
  bool RunSteps();
  void CountDir(bool ok) override { record_.Count(ok); }
  std::unique_ptr<SetProjectIDHandler> MakeHandler(unsigned long index) override;

  QuotaTaskRecord record_;
  TaskEngine* const engine_;
  std::unique_ptr<TaskOps> task_ops_;
  std::unique_ptr<DeleteProjectQuotaTaskReport> report_;
  QuotaTaskReport::Wait report_wait_;
  SynchronizedCounter steps_ended_;
};

}  // namespace task
