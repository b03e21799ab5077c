/*
 * Gives the request works their shared lookups and queries. Path lookups go either through the
 * client mount or through MetaTools, which walks from the root metadata node; the functions that
 * need an entry's marks, resync statistics or tiering configurations then send one message to the
 * node concerned. The small helpers at the top hold the exchange patterns, so the public functions
 * mainly choose the node, fill the request and map failures to codes. Nothing is remembered
 * between calls, and a node is used only after its reference has been checked for null.
 */
#include "namespace/ManageHelper.h"

#include <utility>

#include "clustermap/OsdMapper.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StorageTk.h"
#include "namespace/IoctlTk.h"
#include "namespace/MetaTools.h"
#include "namespace/OpsHelper.h"
#include "namespace/WorkEnv.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// The pause between lookups when no configuration is at hand.
constexpr unsigned kDefaultLoopSleep = 3;

// What the owner reports for an entry: whether it answered, its result and
// the entry's tiering and bucket-link ids.
struct EntryMarks {
  // Stays false when the exchange itself failed, which lets callers tell a silent owner from one
  // that answered with an error or with zero ids.
  bool answered = false;
  LormErr result = LormErr_OK;
  uint32_t tiering_id = 0;
  uint32_t bucket_link_id = 0;
};

// Performs a single exchange without logging or retrying; IsNotSetTieringOrBucketlink and
// GetBucketlinkId each log and interpret the outcome. The request only refers to `info`, so the
// entry must stay alive during the call.
EntryMarks AskEntryMarks(Node& owner, EntryInfo* info) {
  GetEntryInfoMsg request;
  request.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  request.entry_info.ref = info;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, GetEntryInfoRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const GetEntryInfoRespMsg*>(ctx.resp_msg);
  EntryMarks marks;
  if (ctx.err != LormErr_OK || !answer) return marks;
  marks.answered = true;
  marks.result = static_cast<LormErr>(answer->result);
  marks.tiering_id = answer->tiering_id;
  marks.bucket_link_id = answer->bucket_link_id;
  return marks;
}

// One resync-statistics exchange; the answer's record into `out`.
template <typename Resp, typename Record>
LormErr ResyncStats(Node& node, NetMessage& request, Record& out) {
  MsgLib::RpcCtx ctx = MsgLib::SendReq(node, &request, Resp::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const Resp*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) return LormErr_RpcSendFailed;
  // Assigned only after the exchange has succeeded, so a failure leaves the caller's record as it
  // was. Resp fixes both the expected message type and the cast, and its job_stats must yield
  // something assignable to Record.
  out = answer->job_stats.Get();
  return LormErr_OK;
}

// The storage server that holds `osd_id`; null when the OSD is not mapped
// or its node is not in the store.
NodeRef StorageNodeOf(const WorkEnv& env, uint16_t osd_id) {
  return env.storage_nodes->RefNode(env.osd_mapper->GetNodeID(osd_id));
}

// The walk to the entry of `path`; the owner is not kept.
LormErr WalkToEntry(const WorkEnv& env, const std::string& path, EntryInfo& info) {
  Path walked(path);
  NodeRef owner;
  return MetaTools::RefOwnerMDS(env.meta_mirror, env.meta_nodes, &walked, false, owner, &info);
}

}  // namespace

bool ManageHelper::CheckRootPrivileges(const ProcessIdentity& identity) {
  // Either id being 0 is enough: user 1000 with effective group 0 passes.
  if (identity.effective_uid() == 0 || identity.effective_gid() == 0) return true;
  LOG(GENERAL, WARN, "This command requires root privileges");
  return false;
}

LormErr ManageHelper::GetEntryAndOwnerFromPath(Path& path, bool use_mount, bool parent, NodeStoreServers& meta_nodes,
                                               MirrorMapper& mapper, EntryInfo& info, NodeRef& owner,
                                               const ClientMountEnv& mount) {
  if (use_mount) {
    // The mount route has no parent argument, so the directory part is cut off here; the walk
    // below receives `parent` and shortens its search depth itself.
    const std::string target = parent ? StorageTk::GetPathDirname(path.pathStr()) : path.pathStr();
    return OpsHelper::GetEntryAndOwnerFromMount(target, meta_nodes, mapper, info, owner, mount);
  }
  LormErr err = MetaTools::RefOwnerMDS(&mapper, &meta_nodes, &path, parent, owner, &info);
  if (err != LormErr_OK)
    LOG(GENERAL, WARN, "Failed to find mds for the path. path={}, err={}", path.pathStr(), LormErrToStr(err));
  return err;
}

LormErr ManageHelper::GetEntryAndOwnerFromPathSync(const WorkEnv& env, EntryInfo* info, NodeRef& owner, Path path,
                                                   const bool& wait_first) {
  // The configuration is looked at on every call, so a changed sleep time takes effect at the next
  // pause; without a configuration it is 3 seconds.
  auto pause = [&env] {
    env.clock->SleepSeconds(static_cast<int>(env.config ? env.config->timeout_loop_sleep.Val() : kDefaultLoopSleep));
  };
  if (wait_first) {
    pause();
    // No lookup has run yet, so there is no failure code to hand back and Interrupted stands for
    // the stop.
    if (env.IsStopping()) return LormErr_Interrupted;
  }
  // The two kinds of failure have separate budgets, and neither is refilled when the other kind
  // occurs. A path that stays missing is looked up three times, the first try and two retries,
  // before DontExist is returned.
  int not_found_left = kNotFoundRetries;
  // Compared before it is incremented: failures 1 to 16 are each followed by another attempt, and
  // the 17th returns its code.
  int comm_retries = 0;
  for (;;) {
    LormErr err = GetEntryAndOwnerFromPath(path, false, false, *env.meta_nodes, *env.meta_mirror, *info, owner);
    if (err == LormErr_OK) return err;
    if (err == LormErr_DontExist) {
      if (not_found_left == 0) return err;
      --not_found_left;
    } else if (err != LormErr_RpcSendFailed && err != LormErr_RpcTimedout) {
      LOG(GENERAL, WARN, "Failed to get entry and owner path={} err={}", path.pathStr(), LormErrToStr(err));
      return err;
    } else if (comm_retries++ == kMaxCommRetries) {
      // A server that stays unreachable must not hold the caller forever.
      LOG(GENERAL, WARN, "Failed to get entry and owner path={} err={}", path.pathStr(), LormErrToStr(err));
      return err;
    }
    // Checked before the pause so that a stopping application does not start sleeping, and again
    // after it so that no further lookup is sent. Both return the code of the last lookup, not
    // Interrupted.
    if (env.IsStopping()) return err;
    LOG(GENERAL, WARN, "Failed to get entry and owner retry with path={} err={}", path.pathStr(), LormErrToStr(err));
    pause();
    if (env.IsStopping()) return err;
  }
}

bool ManageHelper::GetEntryInfo(const WorkEnv& env, std::string path, bool mounted, EntryInfo& info) {
  if (mounted) {
    IoctlTk handle(path, env.client_mount);
    // IsOpen comes first so that the entry is not requested on a handle that failed to open.
    const bool read = handle.IsOpen() && handle.GetEntryInfo(info);
    if (!read) LOG(GENERAL, WARN, "Failed to retrieve entryinfo from path. path={}", path);
    return read;
  }
  LormErr err = WalkToEntry(env, path, info);
  if (err == LormErr_OK) return true;
  LOG(GENERAL, WARN, "Failed to find mds. path={}, err={}", path, LormErrToStr(err));
  return false;
}

// Resolves like the unmounted branch of the overload above; only the log text differs.
bool ManageHelper::GetEntryInfo(const WorkEnv& env, std::string path, EntryInfo& info) {
  LormErr err = WalkToEntry(env, path, info);
  if (err == LormErr_OK) return true;
  LOG(GENERAL, WARN, "Failed to find mds node for the path. path={}, err={}", path, LormErrToStr(err));
  return false;
}

bool ManageHelper::GetEntryFromPath(const WorkEnv& env, std::string path, std::string& entry_id, bool mounted) {
  EntryInfo info;
  // The id is read from a local entry after success, so a failed lookup cannot leave a partial
  // value in `entry_id`.
  if (!GetEntryInfo(env, std::move(path), mounted, info)) return false;
  entry_id = info.entry_id;
  return true;
}

bool ManageHelper::GetEntryFromPath(const WorkEnv& env, std::string path, std::string& entry_id) {
  EntryInfo info;
  if (!GetEntryInfo(env, std::move(path), info)) return false;
  entry_id = info.entry_id;
  return true;
}

// False means "set or not known". A caller may rely on true, but must not read false as proof that
// a mark exists.
bool ManageHelper::IsNotSetTieringOrBucketlink(Node& owner, EntryInfo* info, bool /*unused*/) {
  EntryMarks marks = AskEntryMarks(owner, info);
  if (!marks.answered) {
    LOG(GENERAL, WARN, "Failed to communicate with server={}", owner.ToStr());
    return false;
  }
  if (marks.result != LormErr_OK) {
    LOG(GENERAL, WARN, "Server error={}, error={}", owner.ToStr(), LormErrToStr(marks.result));
    return false;
  }
  // Both ids must be 0: tiering id 0 with bucket-link id 5 gives false.
  return marks.tiering_id == 0 && marks.bucket_link_id == 0;
}

// The value 0 stands for no link as well as for a failed query, and only the log tells them apart.
uint32_t ManageHelper::GetBucketlinkId(Node& owner, EntryInfo* info) {
  EntryMarks marks = AskEntryMarks(owner, info);
  if (!marks.answered) {
    LOG(GENERAL, WARN, "Failed to communicate with server={}", owner.ToStr());
    return 0;
  }
  if (marks.result != LormErr_OK) {
    LOG(GENERAL, WARN, "Server error={}, error={}", owner.ToStr(), LormErrToStr(marks.result));
    return 0;
  }
  return marks.bucket_link_id;
}

LormErr ManageHelper::GetMetaMirrorResyncStats(const WorkEnv& env, uint16_t node_id, MdsResyncJobStats& out) {
  NodeRef node = env.meta_nodes->RefNode(node_id);
  if (!node) return LormErr_UknownNode;
  GetMdsResyncStatsMsg request;
  return ResyncStats<GetMdsResyncStatsRespMsg>(*node, request, out);
}

LormErr ManageHelper::GetStorageMirrorResyncStats(const WorkEnv& env, uint16_t osd_id, OssResyncJobStats& out) {
  NodeRef node = StorageNodeOf(env, osd_id);
  if (!node) return LormErr_UknownNode;
  GetOssResyncStatsMsg request;
  // The OSD id serves twice: it selected the node above, and it tells that node which OSD is
  // meant.
  request.uint16_value = osd_id;
  return ResyncStats<GetOssResyncStatsRespMsg>(*node, request, out);
}

LormErr ManageHelper::GetStorageECResyncStats(const WorkEnv& env, uint16_t osd_id, uint16_t inspected_osd_id,
                                              OssECResyncJobStats& out) {
  // The node is chosen by `osd_id` alone. `inspected_osd_id` only travels in the request, so it is
  // not checked against the mapper here.
  NodeRef node = StorageNodeOf(env, osd_id);
  if (!node) return LormErr_UknownNode;
  GetOssECResyncStatsMsg request;
  request.asked_osd_id = osd_id;
  request.inspected_osd_id = inspected_osd_id;
  return ResyncStats<GetOssECResyncStatsRespMsg>(*node, request, out);
}

LormErr ManageHelper::RequestTiering(const WorkEnv& env, std::list<S3TieringCfg>& out, uint32_t tiering_id) {
  NodeRef master = env.RefMasterMgr();
  if (!master) return LormErr_RpcSendFailed;
  S3TieringInfoMsg request;
  request.op = S3TieringInfoMsg::kOpList;
  request.tiering_id = tiering_id;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, S3TieringInfoRespMsg::kType, kDefaultRpcTimeout);
  // Not const, unlike the other casts here, because the list is moved out of the answer below.
  auto* answer = dynamic_cast<S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) return LormErr_RpcSendFailed;
  // A refusal carries no list: taken as one it would read as "no tierings".
  // Like every other failure of the exchange it answers RpcSendFailed.
  if (answer->result != LormErr_OK) return LormErr_RpcSendFailed;
  // Reached only after the exchange and the result code have both been checked, so earlier content
  // of `out` survives a failure.
  out = std::move(answer->tiering_cfgs);
  return LormErr_OK;
}
