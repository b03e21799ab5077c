/*
 * Runs an add or update of a project quota as a task and turns the outcome of its steps into a
 * bool for the report. Run builds the TaskOps helper and the report, then hands RunSteps and a
 * success log to RunAround as callbacks. RunSteps calls the inherited steps in order, and a false
 * from one ends the task's work. The record_ member is shared between the report and the walk's
 * directory counts.
 */
#include "quota/AddProjectQuotaTaskWorker.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "namespace/OpsHelper.h"
#include "net/messages/quota/ProjectQuotaData.h"
#include "quota/SetProjectIDTaskHandler.h"
#include "task/TaskEngine.h"
#include "task/TaskOps.h"

namespace task {

// QuotaTaskAnswer has to stay the first base: its answer fields go by address to the work base,
// which is built after it and destroyed before it.
AddProjectQuotaTaskWorker::AddProjectQuotaTaskWorker(Task& task, TaskEngine* engine)
    : AddOrUpdateProjectQuotaWork(Form::kTask, engine->Env(), &answer_text, &answer_err, &answer_counter,
                                  task.add_quota.op, task.add_quota.path, task.add_quota.space_limit,
                                  task.add_quota.inode_limit, task.add_quota.recursive,
                                  task.add_quota.ignore_existing, task.add_quota.project_continue),
      record_(task),
      engine_(engine) {}

AddProjectQuotaTaskWorker::~AddProjectQuotaTaskWorker() { engine_->SubCount(); }

std::unique_ptr<SetProjectIDHandler> AddProjectQuotaTaskWorker::MakeHandler(unsigned long index) {
  return std::make_unique<SetProjectIDTaskHandler>(this, index);
}

void AddProjectQuotaTaskWorker::Run() {
  LOG(QUOTA, INFO, "Quota task traversing project quota id path={}", record_.task.add_quota.path);
  // The report keeps company with a raw pointer to this helper, so the helper comes first; report_
  // is declared later and is therefore also destroyed earlier.
  task_ops_ = std::make_unique<TaskOps>(env_.Map(), engine_->LocalNode(), *env_.clock);
  ResetConfig();
  report_ = std::make_unique<AddProjectQuotaTaskReport>(&record_, task_ops_.get(), engine_);
  if (report_wait_) report_->SetWait(report_wait_);
  report_->RunAround(steps_ended_, [this] { return RunSteps(); }, [this] {
    LOG(QUOTA, INFO, "Quota task project quota limits for path={} finished", config_.path);
    if (op() == kOpAdd)
      LOG(QUOTA, DBG, "Quota task add project quota successfully");
    else
      LOG(QUOTA, DBG, "Quota task update project quota successfully.");
  });
}

bool AddProjectQuotaTaskWorker::RunSteps() {
  if (!CheckAddOrUpdateQuotaConfig()) return false;
  if (!CanAddOrUpdateOrContinueProjectQuota()) return false;
  if (op() == kOpUpdate) return AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kUpdate, OpStatus::kFinished);
  if (!CheckPath()) return false;
  if (!OpsHelper::GetSubPathProjQuotaInfo(env_, config_.path, config_.sub_quota_paths)) return false;
  return SetProjectID();
}

}  // namespace task
