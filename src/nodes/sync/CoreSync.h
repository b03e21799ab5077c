// CoreSync: the thread "coresync" that keeps the agent's copy of the cluster
// current on its own. It wakes once a second and runs each job whose period
// has passed (CoreSyncSchedule): the server lists with the metadata states
// and mirror groups and the EC groups -- retried every second until all
// succeed --, the idle-connection sweep, the projects over their inode quota
// and the S3 configurations (each handed to where the application says),
// and the jobs whose subsystems the application installs as hooks
// (master NIC states, statistics clean-up). Every download goes to the master that
// the master source names.
//
// It also carries the jobs of the application's timer queues: the dynamic
// configuration download (every 5 s) and the network check (every 2 s),
// which stops the management API server while a local interface has no link
// and no master management node is known, and starts it again otherwise;
// and, on the S3 client queue, the reclaim of idle S3 clients (every 180 s)
// and the probe of S3 endpoints marked down (every 3 s while it finds one,
// else every 60 s). The S3 side lies above this layer, so the application
// hands both S3 jobs in as functions. On request it asks the configured
// management addresses for the list of management addresses while no master
// is known (SendGetAllMgrIpMsgToMgr).
// Each timer job enqueues its next run at its end, on the queue given in
// Deps; without a queue it runs once. An exception that leaves the loop goes
// to the application's handler, which stops the process in order.
//
// Ownership: borrows the master source, the stores, holders and timer
// queues; owns the schedule. The owner stops the timer queues before it
// destroys the object.
//
// Threading: Run and the loop's jobs on the coresync thread; each timer job
// on a worker of its queue (never twice at a time, since a run enqueues the
// next); TerminateSelf from any thread. Deps are constant after
// construction. The reported flag of the state download is private to the
// coresync thread.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>

#include "common/threading/Thread.h"
#include "common/toolkit/Required.h"
#include "common/toolkit/Time.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/sock/NicAddress.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/sync/CoreSyncSchedule.h"
#include "nodes/sync/RefreshTargets.h"

class ECMapper;
class MasterMgrSource;
class Node;
class NodeStoreServers;
class TimerQueue;

class CoreSync : public Thread {
 public:
  struct Deps {
    MasterMgrSource* masters = nullptr;
    RefreshTargets targets;
    ECMapper* ec_mapper = nullptr;
    // The agent's node, whose NICs decide whether listed pools may use RDMA.
    const Node* local_node = nullptr;
    // Jobs of other subsystems, by schedule slot (master NIC states,
    // statistics clean-up); an absent one does nothing.
    std::map<CoreSyncJob, std::function<bool()>> hooks;
    // Where SendGetAllMgrIpMsgToMgr asks for the management addresses.
    // Named by every caller: the contact has no default.
    NodesTk::MgrUdpContact mgr_udp;
    // Takes the ids of the projects over their inode quota. Named by every
    // caller; one without quotas names a function that drops them.
    Required<std::function<void(const std::list<uint64_t>& ids)>> set_exceeded_inode_projects;
    // Takes downloaded S3 configurations and the form of the answer they
    // came in (a short form carries tierings only). Named by every caller;
    // one without S3 names a function that drops them.
    Required<std::function<void(std::list<uint32_t>& bucket_ids, std::list<S3BucketCfg>& buckets,
                                std::list<uint32_t>& tiering_ids, std::list<S3TieringCfg>& tierings,
                                std::list<S3LinkCfg>& links, S3InfoForm form)>>
        sync_s3_info;
    CoreSyncSchedule::Clock clock = &Time::NowCoarse;

    // The timer jobs' queues; null: the job does not run again.
    TimerQueue* config_queue = nullptr;
    TimerQueue* timer_queue = nullptr;
    // Downloads and applies the dynamic configuration.
    std::function<void()> apply_dynamic_config;
    // The agent's NICs, whose links the network check looks at.
    NicAddressListPtr local_nics;
    // Whether an interface has its link; the real query by default.
    std::function<bool(const std::string& name)> is_valid_interface;
    // Whether the application is stopping; then the API server stays down.
    std::function<bool()> app_stopping;
    // Start (network restored) and stop (network failed) the API server;
    // each does nothing when the server already is in that state.
    std::function<void()> start_api;
    std::function<void()> stop_api;

    // The S3 client queue; null: the S3 jobs do not run again.
    TimerQueue* aws_queue = nullptr;
    // Deletes the S3 clients nobody used for five minutes.
    std::function<void()> reclaim_s3_clients;
    // Probes one down endpoint of each pooled S3 client; true when it
    // probed any.
    std::function<bool()> reconnect_s3_down;
  };

  static constexpr int kConfigCycleMs = 5000;
  static constexpr int kNetworkCheckMs = 2000;
  static constexpr int kDropIdleAwsMs = 180000;
  static constexpr int kReConnectAwsProbedMs = 3000;
  static constexpr int kReConnectAwsIdleMs = 60000;

  explicit CoreSync(Deps deps);

  bool DownloadAndSyncNodes();
  // Node type 1 or 2; any other gives false at once.
  bool DownloadAndSyncOsdStatesAndMirrorGroups(NodeType type);
  bool DownloadAndSyncOsdStatesAndEcGroups();
  // The projects over their inode quota, from the master.
  bool UpdateExceedInodeProjQuotaLists();
  // The S3 configurations, from the master, into sync_s3_info.
  bool DownloadAndSyncS3Info();
  // While no master is known, asks every configured management address for
  // the list of management addresses; the answers arrive at the UDP server
  // on their own. Nothing when there is a master.
  void SendGetAllMgrIpMsgToMgr();
  // Closes the idle connections to management (from the master on),
  // metadata and storage servers; logs the count when there were any.
  void dropIdleConns();
  // The idle connections closed in one store, the local node left out.
  uint32_t dropIdleConnsByStore(NodeStoreServers* store);

  // Timer jobs.
  void DownloadAndApplyDynamicConfig();
  void CheckNetwork();
  // True when every local interface has its link, when there is no local NIC,
  // or when a master management node is known although one has none.
  bool CheckLocalNics();
  void DropIdleAwsS3Clients();
  // Returns the delay of its next run.
  int ReConnectAwsDown();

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
