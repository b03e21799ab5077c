// CoreSync: the thread "coresync" that keeps the agent's copy of the cluster
// current on its own. It wakes once a second and runs each job whose period
// has passed (CoreSyncSchedule): the server lists with the metadata states
// and mirror groups and the EC groups -- retried every second until all
// succeed -- and the jobs whose subsystems the application installs as
// hooks (master NIC states, statistics clean-up, S3 configurations, idle
// connections, over-quota projects). Every download goes to the master that
// the master source names.
//
// Ownership: borrows the master source, the stores and holders; owns the
// schedule.
//
// Threading: Run and the jobs on the coresync thread; TerminateSelf from any
// thread. The reported flag of the state download is private to the thread.
#pragma once

#include <functional>
#include <map>

#include "common/threading/Thread.h"
#include "nodes/sync/CoreSyncSchedule.h"
#include "nodes/sync/RefreshTargets.h"

class ECMapper;
class MasterMgrSource;
class Node;

class CoreSync : public Thread {
 public:
  struct Deps {
    MasterMgrSource* masters = nullptr;
    RefreshTargets targets;
    ECMapper* ec_mapper = nullptr;
    // The agent's node, whose NICs decide whether listed pools may use RDMA.
    const Node* local_node = nullptr;
    // Jobs of other subsystems, by schedule slot; an absent one does nothing.
    std::map<CoreSyncJob, std::function<bool()>> hooks;
    CoreSyncSchedule::Clock clock = &CoreSyncSchedule::MonotonicCoarseNow;
  };

  explicit CoreSync(Deps deps);

  bool DownloadAndSyncNodes();
  // Node type 1 or 2; any other gives false at once.
  bool DownloadAndSyncOsdStatesAndMirrorGroups(NodeType type);
  bool DownloadAndSyncOsdStatesAndEcGroups();

 protected:
  void Run() override;

 private:
  void syncLoop();
  bool RunJob(CoreSyncJob job);

  // Constant after construction.
  const Deps deps_;

  // Used by the coresync thread only.
  bool states_failure_reported_ = false;
};
