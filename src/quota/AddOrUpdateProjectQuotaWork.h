// AddOrUpdateProjectQuotaWork: adds a project quota to a directory, updates
// the limits of a finished one, or continues an add whose walk did not end.
// Process checks the request, reads the directory's quota record at the
// master management server and decides between add, update and continue,
// and then either rewrites the record (update) or checks the directory,
// collects the quota directories below it and stamps the quota's project id
// on the directory -- and for a recursive quota on everything below it --
// between a "processing" and a "finished" record write.
//
// The walk is ProjectIdWalk's, with the quota's new id over nothing.
//
// Every exchange that the cluster may lose is retried with its pause, at
// most kMaxTries times and never once the application stops; the step then
// fails with RpcSendFailed and "Failed to operate quota, communicate with
// server failed", leaving the record processing for a later continue.
//
// The answer goes to the caller's code and text; the caller's counter is
// incremented exactly once when Process leaves, after every other effect
// (CountedWork).
//
// Threading: Process runs on one worker thread; the walk's setters as
// ProjectIdWalk says.
#pragma once

#include <cstdint>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "quota/ProjectIdWalk.h"

class AddOrUpdateProjectQuotaWork : public ProjectIdWalk {
 public:
  // The request's op.
  static constexpr uint32_t kOpAdd = 0;
  static constexpr uint32_t kOpUpdate = 1;
  static constexpr size_t kMaxPathLen = 1023;
  static constexpr size_t kMaxPathLayers = 16;

  // `result`, `err` and `counter` belong to the waiting caller and outlive
  // the work.
  AddOrUpdateProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err, SynchronizedCounter* counter,
                              uint32_t op, std::string path, std::string space_limit, uint64_t inode_limit,
                              bool recursive, bool ignore_existing, bool project_continue);
  ~AddOrUpdateProjectQuotaWork() override;

  // The steps of Process. Each returns failure with err_ and result_ set,
  // unless said otherwise.

  // The request itself: path, depth and length, limits, entry id.
  bool CheckAddOrUpdateQuotaConfig();
  // The directory of an add: a directory, not inside a bucket link unless
  // its root, and empty unless the quota is recursive.
  bool CheckPath();
  // Clears `no_tiering_inside` when a tiering configuration lies at or
  // below the quota directory; the tiering listing's error otherwise.
  [[nodiscard]] LormErr CheckTiering(bool& no_tiering_inside) const;
  // Reads the record and decides: update, new add or continue.
  bool CanAddOrUpdateOrContinuewProjectQuota();
  // Writes the record with `type` (ProjectQuotaOpType) and `status`
  // (OpStatus); sets project_id_ on success.
  bool AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status);
  // Processing record, the walk, finished record.
  bool SetProjectID();

 protected:
  // Who runs the steps: the API request, the pre-check of an AddQuota task
  // before the task exists, or the task itself once the engine fetched it.
  // The steps are the same; the forms differ in their words and in a few
  // decisions, each told where it is taken.
  enum class Form { kRequest, kPreCheck, kTask };

  AddOrUpdateProjectQuotaWork(Form form, const WorkEnv& env, std::string* result, LormErr* err,
                              SynchronizedCounter* counter, uint32_t op, std::string path, std::string space_limit,
                              uint64_t inode_limit, bool recursive, bool ignore_existing, bool project_continue);

  // Logs a refusal in the form's words and answers it.
  void Refuse(LormErr code, const std::string& log_text, std::string answer_text);
  // The request's config_ reset, as Process starts.
  void ResetConfig();
  // The pre-check's directory test: one question to the owner instead of
  // the tiering and bucket-link listings.
  bool PreCheckPath();

  const Form form_;
  // The record read found the directory's quota record.
  bool record_found_ = false;
  uint32_t op() const { return op_; }

 private:
  void Run() override;
  bool IsOpAdd() const { return op_ == kOpAdd; }
  bool IsContinue() const { return op_ == kOpAdd && project_continue_; }


  // The request.
  const uint32_t op_;
  const std::string path_;
  const std::string space_limit_;
  const uint64_t inode_limit_;
  const uint8_t recursive_;
  const uint8_t ignore_existing_;
  const uint8_t project_continue_;
};
