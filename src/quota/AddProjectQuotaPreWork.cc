/*
 * Runs the inherited steps one after another and stops at the first that fails, so the caller's id
 * slot stays unwritten on failure. An update ends after the decision step. An add goes on to the
 * directory test, fills config_.sub_quota_paths and writes the processing record, which sets
 * project_id_. Run then copies that id out before it gives the OK answer.
 */
#include "quota/AddProjectQuotaPreWork.h"

#include <memory>

#include "common/toolkit/Log.h"
#include "namespace/OpsHelper.h"
#include "net/messages/quota/ProjectQuotaData.h"
#include "quota/ProjectQuotaInfoComm.h"

AddProjectQuotaPreWork::AddProjectQuotaPreWork(const WorkEnv& env, const task::QuotaPreWorkSlots& slots)
    : AddOrUpdateProjectQuotaWork(Form::kPreCheck, env, slots.result, slots.err, slots.counter,
                                  slots.task->add_quota.op, slots.task->add_quota.path,
                                  slots.task->add_quota.space_limit, slots.task->add_quota.inode_limit,
                                  slots.task->add_quota.recursive, slots.task->add_quota.ignore_existing,
                                  slots.task->add_quota.project_continue),
      task_(*slots.task),
      project_id_out_(slots.quota_id) {}

AddProjectQuotaPreWork::~AddProjectQuotaPreWork() = default;

// The returned maker holds env by reference, so env must outlive it. A missing slot gives a null
// work, because the constructor dereferences slots.task without a test.
task::QuotaPreWorkMaker AddProjectQuotaPreWork::Maker(const WorkEnv& env) {
  return [&env](const task::QuotaPreWorkSlots& slots) -> std::unique_ptr<Work> {
    if (!slots.result || !slots.err || !slots.counter || !slots.task || !slots.quota_id) return nullptr;
    return std::make_unique<AddProjectQuotaPreWork>(env, slots);
  };
}

void AddProjectQuotaPreWork::Run() {
  LOG(QUOTA, INFO, "Incoming rpc add or update project quota path={}", task_.add_quota.path);
  ResetConfig();
  if (!CheckAddOrUpdateQuotaConfig()) return;
  if (!CanAddOrUpdateOrContinuewProjectQuota()) return;
  if (op() == kOpAdd) {
    if (!CheckPath()) return;
    if (!OpsHelper::GetSubPathProjQuotaInfo(env_, config_.path, config_.sub_quota_paths)) {
      SetAnswer(LormErr_InvalidArgument, "");
      return;
    }
    // The write step has already left its text in result_, so err_ alone is replaced here;
    // SetAnswer would lose that text.
    if (!AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kAdd, OpStatus::kProcessing)) {
      *err_ = LormErr_InvalidArgument;
      return;
    }
  }
  *project_id_out_ = project_id_;
  SetAnswer(LormErr_OK, op() == kOpAdd ? "Add project quota processing." : "Update project quota processing.");
}
