/*
 * Runs a quota deletion as a task, with the argument checks and record steps inherited from
 * DeleteProjectQuotaWork. The constructor replaces the path form chosen by the base, and the later
 * steps work on that form. Run builds the TaskOps helper and the report, then passes RunSteps to
 * RunAround, where its bool stands for the outcome.
 */
#include "quota/DeleteProjectQuotaTaskWorker.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "quota/SetProjectIDTaskHandler.h"
#include "task/TaskEngine.h"
#include "task/TaskOps.h"

namespace task {

std::string DeleteProjectQuotaTaskWorker::TaskForm(const std::string& path) {
  if (path.empty()) return path;
  std::string form = path.front() == '/' ? path : "/" + path;
  // The root "/" already ends in a separator and stays a single character.
  if (form.back() != '/') form += '/';
  return form;
}

DeleteProjectQuotaTaskWorker::DeleteProjectQuotaTaskWorker(Task& task, TaskEngine* engine)
    : DeleteProjectQuotaWork(engine->Env(), &answer_text, &answer_err, &answer_counter, task.delete_quota.path,
                             task.delete_quota.eid, task.delete_quota.force),
      record_(task),
      engine_(engine) {
  // Overwrites the DeleteForm path set by the base constructor; this must happen before Run, whose
  // first check resolves config_.path to an entry id.
  config_.path = TaskForm(task.delete_quota.path);
}

DeleteProjectQuotaTaskWorker::~DeleteProjectQuotaTaskWorker() { engine_->SubCount(); }

std::unique_ptr<SetProjectIDHandler> DeleteProjectQuotaTaskWorker::MakeHandler(unsigned long index) {
  return std::make_unique<SetProjectIDTaskHandler>(this, index);
}

void DeleteProjectQuotaTaskWorker::Run() {
  LOG(GENERAL, INFO, "Incoming rpc delete projectquota. path={}", record_.task.delete_quota.path);
  env_.InitCommon();
  task_ops_ = std::make_unique<TaskOps>(env_.Map(), engine_->LocalNode(), *env_.clock);
  report_ = std::make_unique<DeleteProjectQuotaTaskReport>(&record_, task_ops_.get(), engine_);
  if (report_wait_) report_->SetWait(report_wait_);
  report_->RunAround(steps_ended_, [this] { return RunSteps(); },
                     [this] { LOG(QUOTA, INFO, "Delete project quota successfully. path={}", config_.path); });
}

bool DeleteProjectQuotaTaskWorker::RunSteps() {
  if (!CheckDeleteProjectQuotaConfig()) return false;
  // This reference is an early stop before the record is marked. DeleteProjectQuotaInfo does not
  // use the node it is given, and its exchanges with the master take their own references.
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "Failed to delete project quota limits for the path. Failed to reference master mgr");
    return false;
  }
  // As the request does: a deletion by entry id asks for the quota paths
  // below once the mark has given it its path.
  if (!config_.path.empty() && !FetchSubQuotaPaths()) return false;
  if (!DeleteProjectQuotaInfo(*master)) {
    LOG(QUOTA, WARN, "Failed to delete project quota limits for the path. path={}", config_.path);
    return false;
  }
  return true;
}

}  // namespace task
