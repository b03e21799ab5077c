// AddGroupWork: creates mirror groups of metadata nodes (a master and a
// slave under a 16-bit group id) at the master management node, either the
// one pair the caller names (manual mode) or a pairing of every metadata
// node that is in no group yet (automatic mode, optionally only listed:
// preview). Built by the API's AddGroup service, run once by a worker of the
// API request queue. Only metadata nodes are paired: storage OSDs are
// refused.
//
// It checks the request, downloads the metadata nodes into the shared
// metadata-node store and into its creator's maps (each node standing for
// itself: its numeric id is its "OSD" id), and lets its MirrorGroupCreator
// form and store the groups. Code and text go straight into the response's
// result record, the proposed groups (automatic mode) into its list; the
// AdminWork frame counts the counter last, on every path.
//
// Ownership: owns its creator and the creator's two OSD maps.
//
// Threading: runs on one worker; the response and the counter
// belong to the waiting call, which reads them only after the count. The
// environment's stores lock themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "admin/AdminWork.h"
#include "clustermap/OsdGroup.h"
#include "clustermap/groups/MirrorGroupCreator.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "proto/addgroup.pb.h"

// The request fields, as received.
struct AddGroupArgs {
  int osd_type = 0;
  bool auto_add_group = false;
  uint32_t master_node = 0;
  uint32_t slave_node = 0;
  uint32_t group_id = 0;
  bool force_add = false;
  bool preview = false;
  // Carried along; nothing depends on it.
  bool unique_group_id = false;
};

class AddGroupWork : public AdminWork {
 public:
  AddGroupWork(const WorkEnv& env, PaskAgent::AddGroupResponse* response, SynchronizedCounter* counter,
               const AddGroupArgs& args, GroupCreatorEnv creator_env = {});

 private:
  // The request checks; false with code and text.
  bool CheckArgs();
  // Metadata nodes into the store and the creator's maps; code and text on
  // failure.
  [[nodiscard]] LormErr DownloadMgmtInfo();
  [[nodiscard]] LormErr DoAutomaticCmd();
  void PrintAutomaticResults(LormErr result, const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups);
  void PrintMirrorGroups(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups);
  // "<id>@" and the text form of the node `id` in the metadata-node store.
  std::string MemberText(uint16_t id) const;
  void Run() override;
  void ClearPartialAnswer() override;

  // Constant after construction.
  const WorkEnv& env_;
  PaskAgent::AddGroupResponse* const response_;
  const AddGroupArgs args_;

  // The run's own state.
  MirrorGroupCreator creator_;
};
