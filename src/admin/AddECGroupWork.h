// AddECGroupWork: creates erasure-code groups of storage OSDs at the master
// management node, either the one group the caller describes (manual mode)
// or as many data + parity groups as the free OSDs allow (automatic mode,
// optionally only listed: preview). Built by the API's AddECGroup service,
// run once by a worker of the API request queue.
//
// It downloads the storage nodes, the OSD mapping and the existing EC
// groups first (the cluster's k:m comes from the first existing group),
// checks the request against them, lets its ECGroupCreator form and store
// the groups, and after a clean outcome asks the master for a snapshot of
// the EC groups. Code and text go straight into the response's result
// record, the proposed groups (automatic mode) into its list; the AdminWork
// frame counts the counter last, on every path.
//
// Ownership: owns its creator (and the creator's two OSD maps) and its copy
// of the request's group description, so a call that stops waiting early
// leaves the work nothing dangling.
//
// Threading: runs on one worker; the response and the counter
// belong to the waiting call, which reads them only after the count. The
// environment's stores lock themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "admin/AdminWork.h"
#include "clustermap/ECGroup.h"
#include "clustermap/groups/ECGroupCreator.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "proto/addecgroup.pb.h"

class AddECGroupWork : public AdminWork {
 public:
  // `force_add` accepts warnings, `preview` stores nothing; `group` is the
  // request's group description (all zero and empty when it was unset).
  AddECGroupWork(const WorkEnv& env, PaskAgent::AddECGroupResponse* response, SynchronizedCounter* counter,
                 bool auto_add_group, bool force_add, bool preview, PaskAgent::ECGroupInfo group,
                 GroupCreatorEnv creator_env = {});

 private:
  // Nodes, OSD mapping and existing groups; false with code and text.
  bool DownloadMgrInfo();
  // The argument checks; keeps the checked values. False with code and text.
  bool CheckAddGroupArgs();
  // The pool and node checks of a manual group; false with code and text.
  bool CheckManualMembers();
  [[nodiscard]] LormErr DoAutomaticMode();
  void PrintAutomaticResults(LormErr result, const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups);
  void PrintECGroups(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups);
  void Run() override;
  void ClearPartialAnswer() override;

  // Constant after construction.
  const WorkEnv& env_;
  PaskAgent::AddECGroupResponse* const response_;
  const bool auto_add_group_;
  const bool force_add_;
  const bool preview_;
  const PaskAgent::ECGroupInfo group_;

  // The run's own state.
  ECGroupCreator creator_;
  uint16_t data_num_ = 0;
  uint16_t parity_num_ = 0;
  uint16_t master_ = 0;
  std::vector<uint16_t> members_;
  uint16_t group_id_ = 0;
  std::vector<uint16_t> existing_ids_;
  std::vector<ECGroup> existing_groups_;
};
