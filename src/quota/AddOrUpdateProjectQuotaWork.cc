/*
 * Adds a project quota to a directory, or changes the limits of one that is already stored. Run
 * checks the input into config_, asks the master management node for the stored record and decides
 * from its status whether the operation may go on. An update then only writes the record; an add
 * checks the directory, makes sure a record exists, walks the tree and stores the record as
 * finished. form_ picks the log wording, the path check and the record rules. The order in Run
 * must stay, as later steps use the path, ids and limits that earlier ones filled in.
 */
#include "quota/AddOrUpdateProjectQuotaWork.h"

#include <chrono>
#include <iostream>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"
#include "namespace/ManageHelper.h"
#include "namespace/OpsHelper.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "quota/ProjectQuotaInfoComm.h"
#include "s3link/BucketLinkOps.h"

namespace add_or_update_project_quota_work {
namespace {

constexpr const char* kCommFailed = "Failed to operate quota, communicate with server failed";
constexpr const char* kNoMaster = "Failed to ref master mgr before quota op";

}  // namespace
}  // namespace add_or_update_project_quota_work

AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err,
                                                         SynchronizedCounter* counter, uint32_t op, std::string path,
                                                         std::string space_limit, uint64_t inode_limit, bool recursive,
                                                         bool ignore_existing, bool project_continue)
    : AddOrUpdateProjectQuotaWork(Form::kRequest, env, result, err, counter, op, std::move(path),
                                  std::move(space_limit), inode_limit, recursive, ignore_existing, project_continue) {}

AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaWork(Form form, const WorkEnv& env, std::string* result,
                                                         LormErr* err, SynchronizedCounter* counter, uint32_t op,
                                                         std::string path, std::string space_limit,
                                                         uint64_t inode_limit, bool recursive, bool ignore_existing,
                                                         bool project_continue)
    : ProjectIdWalk(env, result, err, counter, add_or_update_project_quota_work::kCommFailed),
      form_(form),
      op_(op),
      path_(std::move(path)),
      space_limit_(std::move(space_limit)),
      inode_limit_(inode_limit),
      recursive_(recursive ? 1 : 0),
      ignore_existing_(ignore_existing ? 1 : 0),
      project_continue_(project_continue ? 1 : 0) {
  task_words_ = form_ == Form::kTask;
}

AddOrUpdateProjectQuotaWork::~AddOrUpdateProjectQuotaWork() = default;

// Must run before CheckAddOrUpdateQuotaConfig, which sets these fields only where the request
// supplies them. With an empty space limit, for instance, both the flag and the value keep the 0
// given here, and an update keeps project_continue at 0. Path, entry id and the recursive switch
// are not touched.
void AddOrUpdateProjectQuotaWork::ResetConfig() {
  config_.space_limit_set = 0;
  config_.inode_limit_set = 0;
  config_.project_continue = 0;
  config_.space_limit = 0;
  config_.inode_limit = 0;
}

// Only logs and stores the answer; the caller must still return false itself. The pre-check form
// never uses log_text, which is why PreCheckPath may pass an empty one.
void AddOrUpdateProjectQuotaWork::Refuse(LormErr code, const std::string& log_text, std::string answer_text) {
  // The pre-check logs what it answers; the task, which answers nobody,
  // logs in its own words; the request keeps its separate log texts.
  if (form_ == Form::kPreCheck)
    LOG(QUOTA, WARN, "{}", answer_text);
  else
    LOG(QUOTA, WARN, "{}", Worded(log_text));
  SetAnswer(code, std::move(answer_text));
}

// The checks store their own answer before they return false, so Run returns at once without
// adding one. CheckAddOrUpdateQuotaConfig has to come first: it fills config_.path and the entry
// id parts by which the record is looked up.
void AddOrUpdateProjectQuotaWork::Run() {
  LOG(QUOTA, INFO, "Incoming rpc add or update project quota path={}", path_);
  ResetConfig();
  if (!CheckAddOrUpdateQuotaConfig()) return;
  if (!CanAddOrUpdateOrContinuewProjectQuota()) return;
  // An update walks no tree: CanAddOrUpdateOrContinuewProjectQuota has let it pass only for a
  // finished record, so writing the new limits is enough and the record stays finished.
  if (op_ == kOpUpdate) {
    if (!AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kUpdate, OpStatus::kFinished)) return;
  } else {
    if (!CheckPath()) return;
    if (!OpsHelper::GetSubPathProjQuotaInfo(env_, config_.path, config_.sub_quota_paths)) {
      // With the empty text: one left by a check that passed on a retry
      // must not stand for this failure.
      SetAnswer(LormErr_InvalidArgument, "");
      return;
    }
    if (!SetProjectID()) return;
  }
  LOG(QUOTA, INFO, "project quota limits for path={} finished", config_.path);
  // Replaces the text that AddOrUpdateProjectQuotaInfo left after its write, which speaks of the
  // stored record and not of the whole operation.
  SetAnswer(LormErr_OK, op_ == kOpUpdate ? "Update project quota successfully." : "Add project quota successfully.");
}

// ---- checks ----

bool AddOrUpdateProjectQuotaWork::CheckAddOrUpdateQuotaConfig() {
  if (op_ != kOpAdd && op_ != kOpUpdate) {
    // Neither an add nor an update: nothing it could do is safe to guess.
    std::string text = fmt::format("Failed to check quota config, invalid op={}", op_);
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
  // An update takes none of these switches. A continued add leaves recursive alone here, because
  // the lookup copies it from the stored record, so that the second run keeps the mode of the
  // first.
  if (IsOpAdd()) {
    config_.project_continue = project_continue_;
    config_.ignore_existing = ignore_existing_;
    if (!project_continue_) config_.recursive = recursive_;
  }
  if (path_.empty()) {
    std::string text = "Failed to check quota config, path must be specified";
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
  Path normalised("/" + path_);
  if (normalised.pathStr().empty()) {
    std::string text = fmt::format("Failed to check quota config, forbid to add project quota for path={}", path_);
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
  if (normalised.pathStr().size() > kMaxPathLen || normalised.size() > kMaxPathLayers) {
    Refuse(LormErr_InvalidArgument, "Failed to check quota config, limit dir_len < 1024, dir_layer <=16",
           "Failed to check quota config, limit dir_len < 1024, dir_layer <=16.");
    return false;
  }
  config_.path = normalised.pathStr();
  // A continued add ignores the limits of the request and leaves both flags at 0; the record
  // lookup fills in the stored limits. Otherwise an empty space limit stays 0 and unset, whereas
  // the inode limit is marked as set even at 0.
  if (!IsContinue()) {
    if (!space_limit_.empty()) {
      config_.space_limit_set = 1;
      if (!UnitTools::IsValidHumanStr(space_limit_)) {
        // The task forms spell it right; the request keeps its old text.
        std::string text = form_ == Form::kRequest ? "Failed to check quota config, space limit shoul be given like 1G"
                                                   : "Failed to check quota config, space limit should be given like 1G";
        Refuse(LormErr_InvalidArgument, text, text);
        return false;
      }
      config_.space_limit = UnitTools::HumanStrToInt64(space_limit_);
    }
    config_.inode_limit = static_cast<int64_t>(inode_limit_);
    config_.inode_limit_set = 1;
  }
  if (!ManageHelper::GetEntryFromPath(env_, config_.path, config_.eid)) {
    std::string text = "Failed to check quota config, convert path to entry error";
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
  const std::string& eid = config_.eid;
  // The id is read as hexadecimal digits from the end: 8 for time, 4 for nid and the rest for cnt.
  // At least 13 characters are needed, as 12 would leave cnt empty and fewer would make the
  // unsigned size() - 12 below wrap.
  if (eid.size() <= 12) {
    std::cerr << "Invalid EntryID: " + eid + " for path: " + config_.path << std::endl;
    std::string text = fmt::format("Invalid entry id={} for path={}", eid, config_.path);
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
  // Example: 1F000A65000000 has 14 characters, so time is 0x65000000, nid is 0x000A = 10 and cnt
  // is 0x1F = 31. The three together are the key of the record lookup.
  time = StringTk::StrHexToUInt(eid.substr(eid.size() - 8));
  nid = StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4));
  cnt = StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12));
  return true;
}

// Fails only when the tiering list cannot be fetched. The flag is only ever lowered, so the caller
// must set it to true first.
LormErr AddOrUpdateProjectQuotaWork::CheckTiering(bool& no_tiering_inside) const {
  std::list<S3TieringCfg> tierings;
  LormErr err = ManageHelper::RequestTiering(env_, tierings, 0);
  if (err != LormErr_OK) return err;
  const std::string quota_dir = config_.path + "/";
  for (const S3TieringCfg& tiering : tierings) {
    // The slash added on both sides makes this a match of whole path parts. For the quota path
    // /a/b, tierings on /a/b and /a/b/c count as inside, while /a/bc and the parent /a do not.
    if ((tiering.path + "/").compare(0, quota_dir.size(), quota_dir) == 0) {
      no_tiering_inside = false;
      break;
    }
  }
  return LormErr_OK;
}

// Decides whether an add may start on this directory. Only a lost listing goes round again; every
// other outcome returns. Each round resolves the entry and its owner anew, so a directory that
// changed owner between two tries is asked for at its new one.
bool AddOrUpdateProjectQuotaWork::CheckPath() {
  if (form_ == Form::kPreCheck) return PreCheckPath();
  bool pause = false;
  for (int tries = 1;; ++tries) {
    EntryInfo entry;
    NodeRef owner;
    LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env_, &entry, owner, Path(config_.path), pause);
    if (err != LormErr_OK) {
      // A lost listing already answered; a lookup that fails first answers
      // with its own code.
      if (!pause) {
        std::string text = "Failed to check quota config, convert path to entry error";
        LOG(QUOTA, WARN, "{} err={}", Worded(text), LormErrToStr(err));
        SetAnswer(err, std::move(text));
      }
      return false;
    }
    if (entry.entry_type != EntryInfo::kTypeDirectory) {
      std::string text = fmt::format("Failed to operate quota, path={} is not a dir", config_.path);
      Refuse(LormErr_InvalidArgument, text, text);
      return false;
    }
    bool no_tiering_inside = true;
    if (CheckTiering(no_tiering_inside) != LormErr_OK) {
      std::string text = "Failed to check tiering err=communicate with server failed";
      Refuse(LormErr_RpcSendFailed, text, text);
      return false;
    }
    const uint32_t link_id = ManageHelper::GetBucketlinkId(*owner, &entry);
    if (link_id != 0) {
      s3link::BucketLinkOps ops(env_.Map(), env_.inode_quota, *env_.clock);
      std::map<unsigned int, s3link::BucketLink> links;
      LormErr listed = ops.ListLinks(links, 0);
      if (listed != LormErr_OK) {
        std::string text = fmt::format("Failed to list bucketlinks err={}", LormErrToStr(listed));
        Refuse(listed, text, text);
        return false;
      }
      auto link = links.find(link_id);
      // A directory that carries a link id passes only as the root of that link, so a quota cannot
      // start in the middle of a linked tree. A link that is not in the list, or has no root
      // recorded, does not block the add.
      if (link != links.end() && !link->second.root_dir.empty() && link->second.root_dir != config_.path) {
        std::string text = fmt::format("The path={} is not root link dir", config_.path);
        // The one text the task does not word as its own.
        LOG(QUOTA, WARN, "{}", text);
        SetAnswer(LormErr_NotSupported, std::move(text));
        return false;
      }
    }
    // A recursive add without tiering inside may start on a directory with content, so the listing
    // can be skipped. In the other cases only an empty directory passes, and the listing decides.
    if (config_.recursive && no_tiering_inside) return true;

    ListDirFromOffsetMsg request;
    request.entry_info.ref = &entry;
    request.server_offset = 0;
    request.max_count = 1;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
    const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !page) {
      Refuse(LormErr_RpcSendFailed, add_or_update_project_quota_work::kCommFailed,
             add_or_update_project_quota_work::kCommFailed);
      // A server that stays unreachable must not hold the request forever.
      if (tries >= kMaxTries || env_.IsStopping()) return false;
      pause = true;
      continue;
    }
    const auto result = static_cast<LormErr>(page->result);
    if (result != LormErr_OK) {
      std::string text = fmt::format("Failed to operate quota, node encountered an error={}", LormErrToStr(result));
      Refuse(result, text, text);
      return false;
    }
    if (page->EntryCount() == 0) return true;
    if (!no_tiering_inside) {
      std::string text = "Failed to add project quota limits";
      Refuse(LormErr_InvalidArgument, text, text);
      return false;
    }
    if (!config_.recursive) {
      std::string text = "Failed to add project quota, files or dirs in path, plz use recursive";
      Refuse(LormErr_InvalidArgument, text, text);
      return false;
    }
    return true;
  }
}

// The path check of the pre-check form. Unlike CheckPath it asks one combined question about
// tiering and links, and does so only for a recursive add; a plain add depends on the directory
// being empty.
bool AddOrUpdateProjectQuotaWork::PreCheckPath() {
  bool pause = false;
  for (int tries = 1;; ++tries) {
    EntryInfo entry;
    NodeRef owner;
    LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env_, &entry, owner, Path(config_.path), pause);
    if (err != LormErr_OK) {
      // After a lost listing its code 3 stands; a first lookup that fails
      // answers with its own code, never 0, which would create the task.
      if (!pause) Refuse(err, "", "Failed to check quota config, convert path to entry error");
      return false;
    }
    if (entry.entry_type != EntryInfo::kTypeDirectory) {
      std::string text = fmt::format("Failed to operate quota, path={} is not a dir", config_.path);
      Refuse(LormErr_InvalidArgument, text, text);
      return false;
    }
    // A failed question counts as "set": the listing decides.
    if (config_.recursive && ManageHelper::IsNotSetTieringOrBucketlink(*owner, &entry, false)) return true;
    ListDirFromOffsetMsg request;
    request.entry_info.ref = &entry;
    request.server_offset = 0;
    request.max_count = 1;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
    const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !page) {
      Refuse(LormErr_RpcSendFailed, add_or_update_project_quota_work::kCommFailed,
             add_or_update_project_quota_work::kCommFailed);
      // The task creation waits on this: an owner that stays silent must
      // not hold it, nor the worker it blocks, forever.
      if (tries >= kMaxTries || !PauseForRetry()) return false;
      pause = true;
      continue;
    }
    const auto result = static_cast<LormErr>(page->result);
    if (result != LormErr_OK) {
      std::string text = fmt::format("Failed to operate quota, node encountered an error={}", LormErrToStr(result));
      Refuse(result, text, text);
      return false;
    }
    if (page->EntryCount() == 0) return true;
    std::cerr << "Failed to add project quota limits, ";
    // With recursive set, this point is reached only after the combined question above did not
    // come back true, hence the two texts.
    std::string text = config_.recursive ? "Failed to add project quota, files or dirs are tiering or bucketlink"
                                         : "Failed to add project quota, files or dirs in path, plz use recursive";
    Refuse(LormErr_InvalidArgument, text, text);
    return false;
  }
}

// ---- the record ----

bool AddOrUpdateProjectQuotaWork::CanAddOrUpdateOrContinuewProjectQuota() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    Refuse(LormErr_InternalError, add_or_update_project_quota_work::kNoMaster,
           add_or_update_project_quota_work::kNoMaster);
    return false;
  }
  ListProjectQuotaInfoMsg request;
  request.feature_flags = ProjectQuotaInfoComm::kLookupFlags;
  request.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  request.cnt = cnt;
  request.time = time;
  request.nid = nid;
  // Keeps the exchange that succeeded alive after the loop: answer, and later record, refer to the
  // message it carries.
  std::optional<MsgLib::RpcCtx> answer_ctx;
  const ListProjectQuotaInfoRespMsg* answer = nullptr;
  for (int tries = 1;; ++tries) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, ListProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
    answer = dynamic_cast<const ListProjectQuotaInfoRespMsg*>(ctx.resp_msg);
    if (ctx.err == LormErr_OK && answer) {
      answer_ctx.emplace(std::move(ctx));
      break;
    }
    LOG(QUOTA, WARN, "{}",
        form_ == Form::kTask ? "Quota task  ommunicate with server failed, retry" : "Communicate with server failed, retry");
    // The limit is tested first, so no pause follows the last try. The answer is stored only on
    // giving up; earlier failures are just logged.
    if (tries >= kMaxTries || !PauseForRetry()) {
      SetAnswer(LormErr_RpcSendFailed, add_or_update_project_quota_work::kCommFailed);
      return false;
    }
    // Asked for again on each retry, so that a change of master between two tries is followed.
    master = env_.RefMasterMgr();
    if (!master) {
      Refuse(LormErr_InternalError, add_or_update_project_quota_work::kNoMaster,
             add_or_update_project_quota_work::kNoMaster);
      return false;
    }
  }
  const ProjectQuotaData& record = answer->quota;
  // An empty path in the answer means that no record is stored. The result is kept in
  // record_found_, because SetProjectID needs it to tell whether a task must write the record
  // before the walk.
  const bool exists = !record.path.empty();
  record_found_ = exists;
  if (exists) {
    // The stored id goes on being used, so that an earlier walk and this one work for the same
    // project. Recursive comes from the record as well and replaces what the request asked for.
    project_id_ = record.quota_id;
    config_.recursive = record.recursive ? 1 : 0;
    if (IsContinue()) {
      config_.space_limit = static_cast<int64_t>(record.space_limit);
      config_.inode_limit = static_cast<int64_t>(record.inode_limit);
    }
  }
  // New limits may not lie below present use. With 500 inodes used, a limit of 499 is refused and
  // 500 passes; a limit of 0 skips the test. This runs ahead of the status rules, so an update
  // that breaks both gets the answer about the limit.
  if (op_ == kOpUpdate) {
    const auto space_used = static_cast<int64_t>(record.space_used);
    const auto inode_used = static_cast<int64_t>(record.inode_used);
    if (config_.space_limit != 0 && config_.space_limit < space_used) {
      const std::string limit = UnitTools::Int64ToHumanStrDecimal(config_.space_limit, true);
      const std::string used = UnitTools::Int64ToHumanStrDecimal(space_used, true);
      Refuse(LormErr_InvalidArgument, fmt::format("Ensure that new space limit={} >= space used={}", limit, used),
             fmt::format("Ensure that new space limit={} greater than or equal space used={}", limit, used));
      return false;
    }
    if (config_.inode_limit != 0 && config_.inode_limit < inode_used) {
      Refuse(LormErr_InvalidArgument,
             fmt::format("Ensure that new inode limit={} >= inode used={}", config_.inode_limit, inode_used),
             fmt::format("Ensure that new inode limit={} greater than or equal inode used={}", config_.inode_limit,
                         inode_used));
      return false;
    }
  }
  auto refuse = [this](LormErr code, const char* log_text, const std::string& answer_text) {
    Refuse(code, log_text, answer_text);
    return false;
  };
  if (form_ == Form::kTask) {
    // The pre-check stored the add's record as processing before the task
    // existed, so a task accepts what the request would refuse: a
    // processing add without continue, and a finished one walked again.
    if (!exists) {
      if (op_ == kOpUpdate) return refuse(LormErr_DontExist, "Failed to update, quota not set", "");
      if (IsContinue()) return refuse(LormErr_InvalidArgument, "Continue not support, quota not set", "");
      return true;
    }
    if (record.op_status == OpStatus::kFinished) {
      if (IsContinue())
        return refuse(LormErr_InvalidArgument, "Continue not support, limit path has been finished", "");
      return true;
    }
    if (op_ == kOpUpdate)
      return refuse(LormErr_InvalidArgument, "Project quota limit path not finished, op update not support", "");
    return true;
  }
  // The rules for the other forms: an add without continue needs an absent record, an add with
  // continue an unfinished one, and an update a finished one. All other pairs are refused.
  if (!exists) {
    if (op_ == kOpUpdate)
      return refuse(LormErr_DontExist, "Failed to update, quota not set", "Failed to update, quota not set.");
    if (IsContinue())
      return refuse(LormErr_InvalidArgument, "Continue not support, quota not set",
                    "Continue not support, quota not set.");
    return true;
  }
  if (record.op_status == OpStatus::kFinished) {
    if (op_ == kOpUpdate) return true;
    if (IsContinue())
      return refuse(LormErr_InvalidArgument, "Continue not support, limit path has been finished",
                    "Continue not support, limit path has been finished.");
    return refuse(LormErr_InvalidArgument, "Project quota limit path has been finished, plz use op update",
                  "Project quota limit path has been finished, plz use op update");
  }
  if (op_ == kOpUpdate)
    return refuse(LormErr_InvalidArgument, "Project quota limit path not finished, op update not support",
                  "Project quota limit path not finished, op update not support.");
  // Any status other than kFinished counts as unfinished here. That is what a first add leaves
  // behind when its walk stops early, so continue is the way to resume it.
  if (IsContinue()) return true;
  return refuse(LormErr_InvalidArgument, "Project quota limit path is not finished, plz set continue",
                "Project quota limit path is not finished, plz set continue.");
}

// Writes the record through WriteQuotaRecord and turns the way it ended into log and answer.
// Callers get true only for kWritten; the answer stored with it is provisional, since an add may
// still have its walk ahead.
bool AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status) {
  const RecordWrite write = WriteQuotaRecord(type, status, nullptr);
  switch (write.end) {
    case RecordWriteEnd::kWritten: {
      std::string text = fmt::format("Success to save projectquota to etcd. status={}",
                                     ProjectQuotaInfoComm::OpStatusToString(status));
      if (form_ == Form::kPreCheck)
        LOG(QUOTA, WARN, "{}", text);
      else
        LOG(QUOTA, INFO, "{}", Worded(text));
      // With its code: a failure passed before (a lost exchange that was
      // retried) must not keep its code beside this text.
      SetAnswer(LormErr_OK, std::move(text));
      return true;
    }
    case RecordWriteEnd::kNoMaster:
      Refuse(LormErr_InternalError, add_or_update_project_quota_work::kNoMaster,
             add_or_update_project_quota_work::kNoMaster);
      return false;
    case RecordWriteEnd::kLost:
      Refuse(LormErr_RpcSendFailed, add_or_update_project_quota_work::kCommFailed,
             add_or_update_project_quota_work::kCommFailed);
      return false;
    case RecordWriteEnd::kFull: {
      std::string text = fmt::format("Failed to operate quota, exceed the max num={}", kMaxQuotaNum);
      Refuse(LormErr_QuantityExceeded, text, text);
      return false;
    }
    case RecordWriteEnd::kBusy: {
      std::string text = "Failed to save projectquota to etcd, error=TryAgain";
      Refuse(LormErr_InternalError, text, text);
      return false;
    }
    case RecordWriteEnd::kRefused:
      break;
  }
  const std::string detail = ProjectQuotaInfoComm::OpsErrToString(write.ops_err);
  LOG(QUOTA, WARN, "{}", Worded(fmt::format("Failed to operate quota, err={}", detail)));
  // With ops_err at 0 there is no error to name, so the text carries the status that was to be
  // written.
  std::string text = fmt::format("Failed to save projectquota to etcd, error={}",
                                 write.ops_err != 0 ? detail : ProjectQuotaInfoComm::OpStatusToString(status));
  Refuse(LormErr_InternalError, text, text);
  return false;
}

// ---- the walk ----

bool AddOrUpdateProjectQuotaWork::SetProjectID() {
  // The task's record was stored as processing by its pre-check, and the
  // read gave its project id. One that vanished since is stored again
  // first: a walk with project id 0 would stamp nothing that a quota owns.
  if (form_ != Form::kTask || !record_found_) {
    // Processing is stored ahead of the walk so that an interrupted add leaves a record behind,
    // which a later add with continue accepts.
    if (!AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kAdd, OpStatus::kProcessing)) return false;
  }
  Path root(config_.path);
  const LormErr walked = WalkTree(root);
  // Stopping here leaves the status as it was when the walk began; kFinished is written only after
  // a walk that WalkGoesOn accepts.
  if (!WalkGoesOn(walked)) return false;
  return AddOrUpdateProjectQuotaInfo(ProjectQuotaOpType::kAdd, OpStatus::kFinished);
}
