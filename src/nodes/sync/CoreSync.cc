/*
 * Runs the periodic refresh of cluster data: the loop asks the schedule for due jobs, and RunJob
 * maps each one to a download, a sweep or an installed hook. The downloads share one shape: take
 * the master, fetch, and hand the answer to a store, mapper or function only after that fetch
 * succeeded. The boolean result travels back to the schedule. The timer jobs bypass the loop and
 * keep themselves going by enqueuing their next run, so each needs a first call from outside the
 * loop.
 */
#include "nodes/sync/CoreSync.h"

#include <exception>
#include <list>
#include <unordered_set>
#include <vector>

#include "clustermap/ECMapper.h"
#include "clustermap/OsdStateStore.h"
#include "common/threading/ThreadingApp.h"
#include "common/threading/TimerQueue.h"
#include "common/toolkit/Log.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/MsgLib.h"
#include "net/sock/SocketTk.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodesTk.h"

namespace {

// Fills in the interface query when the caller gave none, because CheckLocalNics calls it without
// testing it first. This has to happen before deps_ is initialised, as that member is const.
CoreSync::Deps WithDefaults(CoreSync::Deps deps) {
  if (!deps.is_valid_interface) {
    deps.is_valid_interface = [](const std::string& name) { return SocketTk::IsValidInterface(name.c_str()); };
  }
  return deps;
}

}  // namespace

CoreSync::CoreSync(Deps deps) : Thread("coresync"), deps_(WithDefaults(std::move(deps))) {}

void CoreSync::Run() {
  RegSignalHandler();
  try {
    syncLoop();
  } catch (std::exception& e) {
    // The handler stops the process in order; the thread ends here.
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Core synchroniser ended by exception={}", e.what());
    }
    return;
  }
  LOG(GENERAL, DBG, "Module stopped");
}

void CoreSync::syncLoop() {
  CoreSyncSchedule schedule(deps_.clock);
  while (!WaitForTerminate(std::chrono::milliseconds(1000))) {
    schedule.RunPass([this](CoreSyncJob job) { return RunJob(job); });
  }
}

// The result decides about a retry only for the node chain; the schedule restamps any other job
// even after a failure. A failed S3 download, for example, waits its full minute again, while a
// failed chain is tried in the next pass.
bool CoreSync::RunJob(CoreSyncJob job) {
  if (job == CoreSyncJob::kNodeChain) {
    // The && stops at the first step that fails, and the next pass begins again with the server
    // lists. If the mirror groups fail, the EC groups are not asked for in that pass.
    return DownloadAndSyncNodes() && DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Meta) &&
           DownloadAndSyncOsdStatesAndEcGroups();
  }
  if (job == CoreSyncJob::kDropIdleConns) {
    dropIdleConns();
    return true;
  }
  if (job == CoreSyncJob::kQuotaLists) return UpdateExceedInodeProjQuotaLists();
  if (job == CoreSyncJob::kS3Info) return DownloadAndSyncS3Info();
  auto hook = deps_.hooks.find(job);
  return hook == deps_.hooks.end() || !hook->second || hook->second();
}

bool CoreSync::DownloadAndSyncNodes() {
  std::shared_ptr<Node> master = deps_.masters ? deps_.masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) return false;
  std::vector<std::shared_ptr<Node>> nodes;
  uint32_t root_id = 0;
  bool root_mirrored = false;
  LormErr err = NodesTk::FetchNodes(*master, NODETYPE_Meta, nodes, true, &root_id, &root_mirrored);
  if (err != LormErr_OK) {
    LOG(STATES, WARN, "Failed to fetch mds nodes. err={}", LormErrToStr(err));
    return false;
  }
  std::list<uint32_t> added, removed;
  // The metadata list is applied before the storage list is fetched. If the second fetch fails,
  // the metadata update stays in place and the method still returns false, so the chain repeats
  // both.
  deps_.targets.meta_nodes->SyncNodes(nodes, &added, &removed, true, deps_.local_node);
  err = NodesTk::FetchNodes(*master, NODETYPE_Storage, nodes, true, nullptr, nullptr);
  if (err != LormErr_OK) {
    LOG(STATES, WARN, "Failed to fetch oss nodes. err={}", LormErrToStr(err));
    return false;
  }
  deps_.targets.storage_nodes->SyncNodes(nodes, &added, &removed, true, deps_.local_node);
  return true;
}

// Picks the mapper and the state store that belong to the type, then applies states and groups
// from one answer in a single call. Nothing is applied when there is no master or the fetch fails.
bool CoreSync::DownloadAndSyncOsdStatesAndMirrorGroups(NodeType type) {
  MirrorMapper* mirror = nullptr;
  OsdStateStore* states = nullptr;
  if (type == NODETYPE_Meta) {
    mirror = deps_.targets.meta_mirror;
    states = deps_.targets.meta_states;
  } else if (type == NODETYPE_Storage) {
    mirror = deps_.targets.storage_mirror;
    states = deps_.targets.osd_states;
  } else {
    return false;
  }
  LOG(STATES, DBG, "Downloading {} osd states and buddy groups", NodeTypeToStr(type));
  std::shared_ptr<Node> master = deps_.masters ? deps_.masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) return false;
  LOG(STATES, DBG, "Downloading {} downloadStatesAndMirrorGroups", NodeTypeToStr(type));
  std::list<uint16_t> groups, masters, slaves, ids;
  std::list<uint8_t> reach, consistency;
  const bool ok = NodesTk::FetchSvrStatesAndGroupInfos(*master, type, &groups, &masters, &slaves, &ids, &reach,
                                                       &consistency, true, nullptr);
  LOG(STATES, DBG, "Download {} downloadStatesAndMirrorGroups done", NodeTypeToStr(type));
  if (!ok) {
    // Warns once per run of failures: the flag is set here and cleared after the next success, so
    // 60 failed passes in a row give one warning rather than 60. Both node types share the flag.
    if (!states_failure_reported_) {
      LOG(STATES, WARN, "Download from management node failed");
      states_failure_reported_ = true;
    }
    LOG(STATES, DBG, "Download {} osd states and buddy groups done", NodeTypeToStr(type));
    return false;
  }
  std::vector<uint16_t> switched;
  const uint32_t local_id = deps_.local_node ? deps_.local_node->num_id : 0;
  states->SyncSvrStatesAndGroupInfosByLists(*mirror, {ids.begin(), ids.end()}, {reach.begin(), reach.end()},
                                            {consistency.begin(), consistency.end()}, {groups.begin(), groups.end()},
                                            {masters.begin(), masters.end()}, {slaves.begin(), slaves.end()}, local_id,
                                            switched, false, true, {});
  states_failure_reported_ = false;
  LOG(STATES, DBG, "Download {} osd states and buddy groups done", NodeTypeToStr(type));
  return true;
}

bool CoreSync::DownloadAndSyncOsdStatesAndEcGroups() {
  std::shared_ptr<Node> master = deps_.masters ? deps_.masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) return false;
  std::list<uint16_t> ids;
  std::list<ECGroup> groups;
  if (!NodesTk::FetchECGroups(*master, &ids, &groups, false, false)) {
    LOG(GENERAL, WARN, "Failed to fetch ec groups");
    return false;
  }
  // Without a mapper the answer is dropped and the step still succeeds; returning false would make
  // the schedule repeat the whole chain on every pass.
  if (deps_.ec_mapper)
    deps_.ec_mapper->SyncECGroupMapFromLists({ids.begin(), ids.end()}, {groups.begin(), groups.end()});
  return true;
}

void CoreSync::dropIdleConns() {
  uint32_t dropped = dropIdleConnsByStore(deps_.targets.mgr_nodes) + dropIdleConnsByStore(deps_.targets.meta_nodes) +
                     dropIdleConnsByStore(deps_.targets.storage_nodes);
  if (dropped != 0) LOG(GENERAL, DBG, "Dropped idle connections. conns={}", dropped);
}

uint32_t CoreSync::dropIdleConnsByStore(NodeStoreServers* store) {
  if (!store) return 0;
  uint32_t dropped = 0;
  for (NodeRef node = store->RefFirstNode(); node; node = store->RefNextNode(node)) {
    if (node.get() == deps_.local_node || !node->conn_pool()) continue;
    dropped += node->conn_pool()->DisconnAndResetIdleStreams();
  }
  return dropped;
}

void CoreSync::DownloadAndApplyDynamicConfig() {
  if (deps_.apply_dynamic_config) deps_.apply_dynamic_config();
  if (deps_.config_queue) {
    // Enqueued last, so the delay counts from the end of the work: a download of 2 s gives about 7
    // s between two starts. The lambda holds a bare this, so the queue must not run it after the
    // object is gone.
    deps_.config_queue->Enqueue(std::chrono::milliseconds(kConfigCycleMs), [this] { DownloadAndApplyDynamicConfig(); });
  }
}

void CoreSync::DropIdleAwsS3Clients() {
  if (deps_.reclaim_s3_clients) deps_.reclaim_s3_clients();
  if (deps_.aws_queue) {
    deps_.aws_queue->Enqueue(std::chrono::milliseconds(kDropIdleAwsMs), [this] { DropIdleAwsS3Clients(); });
  }
}

int CoreSync::ReConnectAwsDown() {
  const bool probed = deps_.reconnect_s3_down && deps_.reconnect_s3_down();
  // While an endpoint stays down it is probed every few seconds; otherwise
  // the job only looks now and then.
  const int next_ms = probed ? kReConnectAwsProbedMs : kReConnectAwsIdleMs;
  if (deps_.aws_queue) {
    deps_.aws_queue->Enqueue(std::chrono::milliseconds(next_ms), [this] { ReConnectAwsDown(); });
  }
  return next_ms;
}

void CoreSync::CheckNetwork() {
  if (CheckLocalNics()) {
    // Calls start_api after every good check without remembering the server's state, so the
    // function has to accept repeated calls. While the application is stopping, a good check
    // neither starts nor stops the server.
    if (!(deps_.app_stopping && deps_.app_stopping()) && deps_.start_api) deps_.start_api();
  } else if (deps_.stop_api) {
    deps_.stop_api();
  }
  if (deps_.timer_queue) {
    deps_.timer_queue->Enqueue(std::chrono::milliseconds(kNetworkCheckMs), [this] { CheckNetwork(); });
  }
}

bool CoreSync::CheckLocalNics() {
  // A copy: the shared list may be replaced while the links are queried.
  NicAddressList nics = deps_.local_nics ? *deps_.local_nics : NicAddressList();
  std::unordered_set<std::string> valid;
  for (const NicAddress& nic : nics) {
    std::string name(nic.name);
    // The set holds names that passed, so an interface listed more than once is queried once.
    // Failed names need no entry because the first failure ends the loop.
    if (valid.count(name)) continue;
    if (deps_.is_valid_interface(name)) {
      valid.insert(name);
      continue;
    }
    LOG(GENERAL, DBG, "Local nic {} is failure", name);
    // A known management node outweighs the dead link: with eth0 up, eth1 down and one node in the
    // store the result is true, and the NICs after eth1 are not queried.
    return deps_.targets.mgr_nodes && deps_.targets.mgr_nodes->RefFirstNode() != nullptr;
  }
  return true;
}

bool CoreSync::UpdateExceedInodeProjQuotaLists() {
  std::shared_ptr<Node> master = deps_.masters ? deps_.masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) return false;
  ListProjectQuotaInfoMsg req;
  req.query_type = ListProjectQuotaInfoMsg::kQueryOverInodeLimit;
  MsgLib::RpcCtx rpc =
      MsgLib::SendReq(*master, &req, ListProjectQuotaInfoMsg::kType + 1, RpcTimeoutCfg{0, true, false});
  auto* resp = rpc.err == LormErr_OK ? dynamic_cast<ListProjectQuotaInfoRespMsg*>(rpc.resp_msg) : nullptr;
  if (!resp) {
    LOG(GENERAL, ERR, "Communication with master mgr failed.");
    return false;
  }
  // An empty id list is passed on as well, so the receiver learns that no project is over its
  // limit any more; after a failed request it is not called at all.
  deps_.set_exceeded_inode_projects.get()(std::list<uint64_t>(resp->project_ids.begin(), resp->project_ids.end()));
  return true;
}

bool CoreSync::DownloadAndSyncS3Info() {
  LOG(S3, DBG, "Fetch s3 buckets and tierings");
  std::shared_ptr<Node> master = deps_.masters ? deps_.masters->RefMasterMgrWithin(0) : nullptr;
  if (!master) {
    LOG(S3, WARN, "Failed to ref mgr");
    return false;
  }
  std::list<uint32_t> bucket_ids, tiering_ids;
  std::list<S3BucketCfg> buckets;
  std::list<S3TieringCfg> tierings;
  std::list<S3LinkCfg> links;
  S3InfoForm form = S3InfoForm::kFull;
  if (!NodesTk::FetchS3Info(*master, bucket_ids, buckets, tiering_ids, tierings, links, true, &form)) {
    LOG(S3, WARN, "Failed to fetch s3 info from mgr={}", master->ToStr());
    return false;
  }
  deps_.sync_s3_info.get()(bucket_ids, buckets, tiering_ids, tierings, links, form);
  return true;
}

void CoreSync::SendGetAllMgrIpMsgToMgr() {
  if (deps_.masters && deps_.masters->RefMasterMgrWithin(0)) return;
  const NodesTk::MgrUdpContact& mgr = deps_.mgr_udp;
  // The address comes from a function called anew for each request, not from a stored string.
  std::string cluster_addr = mgr.cluster_addr.get()();
  NodesTk::SendGetAllMgrIpMsg(cluster_addr, mgr.port, mgr.server, false);
}
