/*
 * Wires a CoreSync to the application. It gathers the queues, the local node, the master source
 * and the refresh targets into one dependency set, and wraps application calls in callbacks that
 * CoreSync can run later. Most callbacks look up their module when they run, not when they are
 * made.
 */
#include "app/CoreSyncCreator.h"

#include <list>
#include <utility>

#include "api/GrpcServer.h"
#include "app/App.h"
#include "nodes/NodeUdpSend.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3Store.h"
#include "stats/StatsOperator.h"

// The callbacks hold a plain pointer to the application and the set holds one to `masters`, so
// both must outlive the returned object.
std::unique_ptr<CoreSync> CreateCoreSync(App& app, MasterMgrSource& masters, RefreshTargets targets) {
  App* a = &app;
  CoreSync::Deps deps{
      .mgr_udp = app.MgrUdpContact(),
      .set_exceeded_inode_projects = [a](const std::list<uint64_t>& ids) { a->SetExceededInodeProjQuotaLists(ids); },
      .sync_s3_info =
          [a](std::list<uint32_t>& bucket_ids, std::list<S3BucketCfg>& buckets, std::list<uint32_t>& tiering_ids,
              std::list<S3TieringCfg>& tierings, std::list<S3LinkCfg>& links, S3InfoForm form) {
            a->s3_store()->SyncS3InfoFromList(bucket_ids, buckets, tiering_ids, tierings, links, form);
          }};
  deps.masters = &masters;
  deps.targets = std::move(targets);
  deps.ec_mapper = app.get_osd_ec_mapper();
  deps.local_node = app.local_node();
  deps.hooks[CoreSyncJob::kMgrMasterNics] = [a] {
    // A store without a master sends the search for one first.
    return NodesTk::UpdateMgrMasterNicsStates(*a->getUDPServer(), a->RefMasterMgr(0));
  };
  // Reports success whatever the cleanup found, since the hook must return a bool.
  deps.hooks[CoreSyncJob::kStatsCleanup] = [a] {
    a->getClientStatsOperator()->cleanupStoppedRequestors();
    return true;
  };
  deps.config_queue = app.GetConfigQueue();
  deps.timer_queue = app.timer_queue();
  deps.apply_dynamic_config = [a] { a->DownloadAndApplyDynamicConfig(); };
  deps.local_nics = app.local_nic_list_ptr();
  deps.app_stopping = [a] { return a->IsTerminating(); };
  deps.start_api = [a] { a->grpc_server()->StartGrpc(true); };
  deps.stop_api = [a] { a->grpc_server()->StopGrpc(true); };
  deps.aws_queue = app.GetAwsQueue();
  deps.reclaim_s3_clients = [a] { a->aws_client_pool()->Reclaim(); };
  // The bucket configurations are listed afresh at each call, so buckets added since the last
  // attempt are included.
  deps.reconnect_s3_down = [a] {
    std::list<S3BucketCfg> cfgs;
    a->s3_store()->ListS3BucketCfg(cfgs);
    return a->aws_client_pool()->ReConnectDown(cfgs);
  };
  return std::make_unique<CoreSync>(std::move(deps));
}
