// DeleteProjectQuotaWork: removes the project quota of one directory. It
// marks the quota's record at the master management server as being
// deleted, gives the tree back the enclosing quota's project id when the
// parent directory belongs to that quota (the reset walk), and removes the
// record. The directory is named by its path or, with force, by its entry
// id alone.
//
// The record passes these states: a record not yet marked is written back
// as delete/processing before anything else changes; it is removed only
// after a reset walk that ended with OK, DontExist or NotEmpty, or when no
// walk is due. A failure after the mark leaves the record marked; a later
// deletion finds the mark, learns the ids again, does the walk when one is
// due and removes the record, without writing it again.
//
// Every exchange the cluster may lose is retried after its pause, at most
// kMaxTries times and never once the application stops; a TryAgain answer
// to the record write is resent after a 1 s pause, at most kMaxTryAgain
// times. Whatever ends a step, the answer is the Process table's.
//
// The answer goes to the caller's code and text; the caller's counter is
// incremented exactly once when Process leaves, after every other effect
// (CountedWork).
//
// Threading: Process runs on one worker thread; the reset walk's setters
// as ProjectIdWalk says.
#pragma once

#include <cstdint>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "nodes/Node.h"
#include "quota/ProjectIdWalk.h"

class DeleteProjectQuotaWork : public ProjectIdWalk {
 public:
  // The quota directory as this work names it: "/" in front, runs of "/"
  // collapsed, no trailing "/"; "/" alone gives the empty path, and so does
  // the empty path.
  static std::string DeleteForm(const std::string& path);

  // `result`, `err` and `counter` belong to the waiting caller and outlive
  // the work. `path` and `eid` as the request has them.
  DeleteProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err, SynchronizedCounter* counter,
                         std::string path, std::string eid, bool force);
  ~DeleteProjectQuotaWork() override;

  // The steps of Process; each false sets a text the caller may replace.

  // Path or entry id, force, and the entry id's parts.
  bool CheckDeleteProjectQuotaConfig();
  // The mark, the parent's id, the reset walk when due, the removal.
  bool DeleteProjectQuotaInfo(Node& master);
  // Reads the record and marks it delete/processing (unless marked).
  bool SetProjectQuotaInfoDeleting();
  // Writes the record with `type` (ProjectQuotaOpType) and `status`
  // (OpStatus); sets project_id_ on success.
  bool AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status);
  // The project id of the quota directory's parent; 0 below the root.
  bool GetParentDirProjectID();
  // Removes the record at the master.
  bool DeleteProjectQuotaFromMgr();

  uint64_t old_project_id() const { return old_project_id_; }
  uint64_t parent_dir_project_id() const { return parent_dir_project_id_; }
  uint64_t upper_project_id() const { return upper_project_id_; }

 protected:
  // The quota paths below config_.path into the skip set, the quota's own
  // directory left out whichever form its path takes ("/a/b/" or "/a/b"):
  // skipping it would leave the tree unreset.
  bool FetchSubQuotaPaths();

 private:
  void Run() override;

  // The request.
  const std::string request_path_;
  const std::string request_eid_;
  const bool force_;

  // The removal's mode: one record by entry id.
  uint32_t query_type = 0;
  uint64_t parent_dir_project_id_ = 0;
  uint64_t upper_project_id_ = 0;
  // The sub-quota paths were asked for config_.path.
  bool sub_quotas_known_ = false;
};
