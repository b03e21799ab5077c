/*
 * Deletes a directory's project quota in an order that can be taken up again after a failure. The
 * quota is named by path or by entry id, and the check turns either into cnt, time and nid, which
 * address the record in the later requests. DeleteProjectQuotaInfo reads the record and marks it
 * as being deleted, compares the enclosing quota with the parent directory's id, walks the tree if
 * the two agree, and removes the record last. The steps share config_ and the project id members,
 * so each relies on what the earlier ones stored. They report failure as false, and Run turns that
 * into the caller's answer.
 */
#include "quota/DeleteProjectQuotaWork.h"

#include <iostream>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "namespace/OpsHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "quota/ProjectQuotaInfoComm.h"

namespace delete_project_quota_work {
namespace {

constexpr const char* kLostRetry = "Failed to operate quota, communicate with server failed, retry";
constexpr const char* kLost = "Failed to delete quota, communicate with server failed";
constexpr const char* kNoMaster = "Failed to ref master mgr before delete quota";

}  // namespace
}  // namespace delete_project_quota_work

// An empty path must stay empty, since later steps take that as a deletion by entry id whose path
// is still to be read from the record.
std::string DeleteProjectQuotaWork::DeleteForm(const std::string& path) {
  if (path.empty()) return {};
  return Path("/" + path).pathStr();
}

DeleteProjectQuotaWork::DeleteProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err,
                                               SynchronizedCounter* counter, std::string path, std::string eid,
                                               bool force)
    : ProjectIdWalk(env, result, err, counter, delete_project_quota_work::kLost),
      request_path_(std::move(path)),
      request_eid_(std::move(eid)),
      force_(force) {
  // Set at construction so that a derived constructor can put another form in its place.
  // request_path_ keeps the caller's spelling and decides in the check which arguments were given.
  config_.path = DeleteForm(request_path_);
  config_.eid = request_eid_;
}

DeleteProjectQuotaWork::~DeleteProjectQuotaWork() = default;

void DeleteProjectQuotaWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request delete projectquota. path={}", request_path_);
  env_.InitCommon();
  // The check has already stored its text in result_, so the code is all that is added here.
  if (!CheckDeleteProjectQuotaConfig()) {
    *err_ = LormErr_InvalidArgument;
    return;
  }
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "Failed to delete project quota limits for the path. Failed to reference master mgr");
    SetAnswer(LormErr_RpcSendFailed, "Failed to reference master mgr");
    return;
  }
  // A deletion by entry id learns its path from the record; its sub-quota
  // paths are asked for once the mark has filled it in, since the empty
  // path would name every quota, this one's directory included.
  if (!config_.path.empty() && !FetchSubQuotaPaths()) {
    SetAnswer(LormErr_InvalidArgument, "");
    return;
  }
  // All failures inside, a lost exchange included, reach the caller as InvalidArgument; the log
  // lines of the steps tell them apart.
  if (DeleteProjectQuotaInfo(*master)) {
    LOG(QUOTA, INFO, "Delete project quota successfully. path={}", config_.path);
    SetAnswer(LormErr_OK, fmt::format("Delete projectquota successfully. path={}", config_.path));
    return;
  }
  LOG(QUOTA, WARN, "Failed to delete project quota limits for the path. path={}", config_.path);
  SetAnswer(LormErr_InvalidArgument, fmt::format("Failed to delete projectquota. path={}", config_.path));
}

bool DeleteProjectQuotaWork::CheckDeleteProjectQuotaConfig() {
  // Stores the text but not the code, and returns false so that a check can refuse in one return
  // statement.
  auto refuse = [this](const std::string& log_text, std::string answer_text) {
    LOG(QUOTA, WARN, "{}", log_text);
    *result_ = std::move(answer_text);
    return false;
  };
  if (!request_eid_.empty() && !request_path_.empty())
    return refuse("Invalid argument --path and --eid only one can be specifieid",
                  "Only one can be specified in argument path and eid");
  if (!request_eid_.empty() && !force_)
    return refuse(
        "Failed to delete project quota limits for the path. --projectquota --op=delete must use --force argument "
        "when using --entryid",
        "Failed to use eid without force");
  if (request_eid_.empty() && request_path_.empty()) return refuse("Invalid argument --path", "No path specified");
  if (!request_path_.empty() && !ManageHelper::GetEntryFromPath(env_, config_.path, config_.eid))
    return refuse(fmt::format("Failed to delete project quota limits for the path. Can't convert path to eid. path={}",
                              config_.path),
                  fmt::format("Failed to convert path to eid. path={}", config_.path));
  const std::string& eid = config_.eid;
  // Twelve characters are taken by the two fixed fields at the end, so a thirteenth is needed to
  // leave at least one digit for cnt.
  if (eid.size() <= 12)
    return refuse(fmt::format("Failed to delete project quota limits for the path. Invalid eid for path. eid={}, "
                              "path={}",
                              eid, config_.path),
                  fmt::format("Invalid eid for path. eid={}, path={}", eid, config_.path));
  // The id is cut from its end: the last 8 characters are time, the 4 before them nid, and the
  // rest cnt. For "1F000A65000000", cnt is read from "1F" (31), nid from "000A" (10) and time from
  // "65000000".
  cnt = StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12));
  time = StringTk::StrHexToUInt(eid.substr(eid.size() - 8));
  nid = StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4));
  return true;
}

bool DeleteProjectQuotaWork::FetchSubQuotaPaths() {
  if (!OpsHelper::GetSubPathProjQuotaInfo(env_, config_.path, config_.sub_quota_paths)) return false;
  // The quota's own directory must not count as a quota below itself, or the walk would skip the
  // tree it has to change. The key is the Path form, so a trailing separator in config_.path does
  // not prevent the match.
  config_.sub_quota_paths.erase(Path(config_.path).pathStr());
  sub_quotas_known_ = true;
  return true;
}

// Marking comes first because it also fills in the ids and, for a deletion by entry id, the path
// that FetchSubQuotaPaths needs. Removal comes last: if the walk fails, the marked record is still
// there, and a new deletion finds it and starts the walk again.
bool DeleteProjectQuotaWork::DeleteProjectQuotaInfo(Node&) {
  if (!SetProjectQuotaInfoDeleting()) return false;
  if (!sub_quotas_known_ && !FetchSubQuotaPaths()) return false;
  if (!GetParentDirProjectID()) {
    std::cerr << "Failed to get parent dir project id." << std::endl;
    return false;
  }
  LOG(QUOTA, INFO, "project_id={} parent_dir_project_id={} upper_project_id={}", project_id_, parent_dir_project_id_,
      upper_project_id_);
  // The tree goes back to the enclosing quota only when the parent belongs
  // to it; otherwise its entries keep the deleted quota's id.
  if (upper_project_id_ != 0 && upper_project_id_ != project_id_ && upper_project_id_ == parent_dir_project_id_) {
    // Replaces the flag copied from the record, so the walk runs as recursive however the quota
    // was stored. For example, quota 7 with upper id 3 and parent id 3 is walked with id 3; with
    // parent id 0 this branch is skipped and just the record goes.
    config_.recursive = 1;
    // Before the setters exist: each copies the ids when it is made.
    project_id_ = parent_dir_project_id_;
    // From here project_id_ is the id to be stamped, no longer that of the deleted quota, which
    // old_project_id_ still holds.
    Path root(config_.path);
    const LormErr walked = WalkTree(root);
    if (!WalkGoesOn(walked)) return false;
  }
  return DeleteProjectQuotaFromMgr();
}

// Looks the record up by entry id, copies what later steps need, and marks it unless it is marked
// already. False means no record, no master, or a failed exchange or write.
bool DeleteProjectQuotaWork::SetProjectQuotaInfoDeleting() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "{}", delete_project_quota_work::kNoMaster);
    return false;
  }
  ListProjectQuotaInfoMsg request;
  request.feature_flags = ProjectQuotaInfoComm::kLookupFlags;
  request.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  request.cnt = cnt;
  request.time = time;
  request.nid = nid;
  // Carries the successful context out of the loop, since the answer and the record below are read
  // through it.
  std::optional<MsgLib::RpcCtx> answer_ctx;
  for (int tries = 1;; ++tries) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, ListProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
    if (ctx.err == LormErr_OK && dynamic_cast<const ListProjectQuotaInfoRespMsg*>(ctx.resp_msg)) {
      answer_ctx.emplace(std::move(ctx));
      break;
    }
    LOG(QUOTA, WARN, "{}", delete_project_quota_work::kLostRetry);
    // The count is tested before the pause, so the last attempt is not followed by a wait: a limit
    // of 3 would mean three sends and two pauses. The master is then referenced anew, as the role
    // may have moved to another node meanwhile.
    if (tries >= kMaxTries || !PauseForRetry()) return false;
    master = env_.RefMasterMgr();
    if (!master) {
      LOG(QUOTA, WARN, "{}", delete_project_quota_work::kNoMaster);
      return false;
    }
  }
  const auto* answer = static_cast<const ListProjectQuotaInfoRespMsg*>(answer_ctx->resp_msg);
  const ProjectQuotaData& record = answer->quota;
  // An answer without a path is how a missing record shows itself; the exchange as such has
  // succeeded.
  if (record.path.empty()) {
    LOG(QUOTA, WARN, "Failed to delete quota path={} not exist", request_path_);
    return false;
  }
  // Kept apart from project_id_, which may later be overwritten with the parent's id. The
  // recursive flag and limits go to config_ before the mark is written, because WriteQuotaRecord
  // is not handed them as arguments.
  old_project_id_ = record.quota_id;
  upper_project_id_ = answer->upper_project_id;
  config_.recursive = record.recursive ? 1 : 0;
  config_.space_limit = static_cast<int64_t>(record.space_limit);
  config_.inode_limit = static_cast<int64_t>(record.inode_limit);
  // A path given by the caller keeps its own form; the record's path fills in for a deletion by
  // entry id.
  if (config_.path.empty()) config_.path = record.path;
  if (record.op_type == ProjectQuotaOpType::kDelete) {
    // An earlier deletion marked the record: it is not written again, and
    // the quota's id is the record's.
    project_id_ = record.quota_id;
    return true;
  }
  return AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kDelete, OpStatus::kProcessing);
}

// Turns the outcome of the shared record write into a bool and a log line. It leaves err_ and
// result_ alone, as Run words the answer itself.
bool DeleteProjectQuotaWork::AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status) {
  const RecordWrite write = WriteQuotaRecord(type, status, delete_project_quota_work::kLostRetry);
  switch (write.end) {
    case RecordWriteEnd::kWritten:
      LOG(QUOTA, INFO, "Success to save projectquota to etcd. status={}",
          ProjectQuotaInfoComm::OpStatusToString(status));
      return true;
    case RecordWriteEnd::kNoMaster:
      LOG(QUOTA, WARN, "{}", delete_project_quota_work::kNoMaster);
      return false;
    case RecordWriteEnd::kLost:
      return false;
    case RecordWriteEnd::kFull:
      LOG(QUOTA, WARN, "Failed to delete quota, exceed the max num={}", kMaxQuotaNum);
      return false;
    case RecordWriteEnd::kBusy:
      LOG(QUOTA, WARN, "Failed to delete quota, err={}", LormErrToStr(LormErr_TryAgain));
      return false;
    // Leaves the switch for the shared ending, where the server's own ops_err is logged.
    case RecordWriteEnd::kRefused:
      break;
  }
  LOG(QUOTA, WARN, "Failed to delete quota, err={}", ProjectQuotaInfoComm::OpsErrToString(write.ops_err));
  return false;
}

bool DeleteProjectQuotaWork::GetParentDirProjectID() {
  Path dir(config_.path);
  // A directory right below the root, such as "/a", has a single separator; its parent counts as
  // id 0 without asking a server.
  if (dir.separators().size() < 2) {
    parent_dir_project_id_ = 0;
    return true;
  }
  // From the Path form: a trailing separator (the task's "/a/b/") must not
  // make the directory its own parent.
  const std::string dir_path = dir.pathStr();
  // For "/a/b/" the Path form is "/a/b", its last separator is at index 2, and the parent is "/a".
  const Path parent(dir_path.substr(0, dir_path.rfind('/')));
  bool pause = false;
  for (int tries = 1;; ++tries) {
    EntryInfo entry;
    NodeRef owner;
    // The owner is looked up again on each round, so a retry can reach a different node. A failed
    // lookup ends the step at once; the retries here are for a lost GetEntryInfo exchange.
    if (ManageHelper::GetEntryAndOwnerFromPathSync(env_, &entry, owner, parent, pause) != LormErr_OK) return false;
    GetEntryInfoMsg request;
    request.feature_flags = GetEntryInfoMsg::kEntryDisplay;
    request.entry_info.ref = &entry;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, GetEntryInfoRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const GetEntryInfoRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      LOG(QUOTA, WARN, "{}", delete_project_quota_work::kLost);
      if (tries >= kMaxTries || env_.IsStopping()) return false;
      // The next lookup first waits its pause.
      pause = true;
      continue;
    }
    // An error the owner itself reports is final and is not retried.
    const auto result = static_cast<LormErr>(answer->result);
    if (result != LormErr_OK) {
      std::cerr << "Server encountered an error: " << owner->ToStr() << "; "
                << "Error: " << LormErrToStr(result) << std::endl;
      LOG(QUOTA, WARN, "Failed to delete quota, server={} encountered an err={}", owner->ToStr(), LormErrToStr(result));
      return false;
    }
    parent_dir_project_id_ = answer->project_id;
    return true;
  }
}

// Removes the record, as the last step of a deletion. The request is built once and sent again
// unchanged, while the master is referenced anew after each pause.
bool DeleteProjectQuotaWork::DeleteProjectQuotaFromMgr() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "Failed to delete quota, ref master mgr error");
    return false;
  }
  DeleteProjectQuotaInfoMsg request;
  request.mode = static_cast<int32_t>(query_type);
  request.cnt = cnt;
  request.time = time;
  request.nid = nid;
  request.path = config_.path;
  for (int tries = 1;; ++tries) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, DeleteProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const DeleteProjectQuotaInfoRespMsg*>(ctx.resp_msg);
    // A delivered answer settles the matter: 0 is success, and another value is a failure that is
    // not retried.
    if (ctx.err == LormErr_OK && answer) return answer->int_value == 0;
    LOG(QUOTA, WARN, "{}", delete_project_quota_work::kLostRetry);
    if (tries >= kMaxTries || !PauseForRetry()) return false;
    master = env_.RefMasterMgr();
    if (!master) {
      LOG(QUOTA, WARN, "Failed to ref master mgr node");
      return false;
    }
  }
}
