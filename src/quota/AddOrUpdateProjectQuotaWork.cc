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
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "quota/ProjectQuotaInfoComm.h"
#include "quota/SetProjectIDHandler.h"
#include "s3link/BucketLinkOps.h"

namespace {

constexpr const char* kCommFailed = "Failed to operate quota, communicate with server failed";
constexpr const char* kNoMaster = "Failed to ref master mgr before quota op";
// Every record read asks for the op status, the extras and the upper
// project id, so that the status and recursive flag are in the answer.
constexpr uint16_t kLookupFlags = 0xF;
// The listing options of the walk: entries by type, files (1) or
// directories (0).
constexpr uint8_t kFilterByType = 1;
constexpr int64_t kSlowMs = 1000;
// How long the walker waits for the setters before it looks again.
constexpr auto kWaitSlice = std::chrono::seconds(1);
constexpr int kJoinMs = 2000;

bool WalkGoesOn(LormErr err) {
  return err == LormErr_OK || err == LormErr_DontExist || err == LormErr_NotEmpty;
}

}  // namespace

AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err,
                                                         SynchronizedCounter* counter, uint32_t op, std::string path,
                                                         std::string space_limit, uint64_t inode_limit, bool recursive,
                                                         bool ignore_existing, bool project_continue)
    : env_(env),
      result_(result),
      err_(err),
      counter_(counter),
      op_(op),
      path_(std::move(path)),
      space_limit_(std::move(space_limit)),
      inode_limit_(inode_limit),
      recursive_(recursive ? 1 : 0),
      ignore_existing_(ignore_existing ? 1 : 0),
      project_continue_(project_continue ? 1 : 0) {}

AddOrUpdateProjectQuotaWork::~AddOrUpdateProjectQuotaWork() = default;

uint64_t AddOrUpdateProjectQuotaWork::set_count() {
  std::lock_guard lock(items_mutex_);
  return set_count_;
}

void AddOrUpdateProjectQuotaWork::Process(char*, unsigned, char*, unsigned) {
  // Releases the waiting call on every path, exceptions included, after
  // every other effect of the work.
  struct CountOnExit {
    SynchronizedCounter* counter;
    ~CountOnExit() {
      if (counter) counter->IncCount();
    }
  } count_on_exit{counter_};
  Run();
}

void AddOrUpdateProjectQuotaWork::Run() {
  LOG(QUOTA, INFO, "Incoming rpc add or update project quota path={}", path_);
  config_.space_limit_set = 0;
  config_.inode_limit_set = 0;
  config_.project_continue = 0;
  config_.space_limit = 0;
  config_.inode_limit = 0;
  if (!CheckAddOrUpdateQuotaConfig()) return;
  if (!CanAddOrUpdateOrContinuewProjectQuota()) return;
  if (op_ == kOpUpdate) {
    if (!AddOrUpdateProjectQuotaInfo(ProjectQuotaOp::kUpdate, ProjectQuotaOpStatus::kFinished)) return;
  } else {
    if (!CheckPath()) return;
    if (!OpsHelper::GetSubPathProjQuotaInfo(env_, config_.path, config_.sub_quota_paths)) {
      *err_ = LormErr_InvalidArgument;
      return;
    }
    if (!SetProjectID()) return;
  }
  LOG(QUOTA, INFO, "project quota limits for path={} finished", config_.path);
  SetAnswer(LormErr_OK, op_ == kOpUpdate ? "Update project quota successfully." : "Add project quota successfully.");
}

void AddOrUpdateProjectQuotaWork::SetAnswer(LormErr err, std::string text) {
  *err_ = err;
  *result_ = std::move(text);
}

bool AddOrUpdateProjectQuotaWork::PauseForRetry() {
  if (env_.IsStopping()) return false;
  env_.clock->SleepSeconds(1);
  return !env_.IsStopping();
}

// ---- checks ----

bool AddOrUpdateProjectQuotaWork::CheckAddOrUpdateQuotaConfig() {
  if (op_ != kOpAdd && op_ != kOpUpdate) {
    // Neither an add nor an update: nothing it could do is safe to guess.
    std::string text = fmt::format("Failed to check quota config, invalid op={}", op_);
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InvalidArgument, std::move(text));
    return false;
  }
  if (IsOpAdd()) {
    config_.project_continue = project_continue_;
    config_.ignore_existing = ignore_existing_;
    if (!project_continue_) config_.recursive = recursive_;
  }
  if (path_.empty()) {
    std::string text = "Failed to check quota config, path must be specified";
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InvalidArgument, std::move(text));
    return false;
  }
  Path normalised("/" + path_);
  if (normalised.pathStr().empty()) {
    std::string text = fmt::format("Failed to check quota config, forbid to add project quota for path={}", path_);
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InvalidArgument, std::move(text));
    return false;
  }
  if (normalised.pathStr().size() > kMaxPathLen || normalised.size() > kMaxPathLayers) {
    LOG(QUOTA, WARN, "Failed to check quota config, limit dir_len < 1024, dir_layer <=16");
    SetAnswer(LormErr_InvalidArgument, "Failed to check quota config, limit dir_len < 1024, dir_layer <=16.");
    return false;
  }
  config_.path = normalised.pathStr();
  if (!IsContinue()) {
    if (!space_limit_.empty()) {
      config_.space_limit_set = 1;
      if (!UnitTools::IsValidHumanStr(space_limit_)) {
        std::string text = "Failed to check quota config, space limit shoul be given like 1G";
        LOG(QUOTA, WARN, "{}", text);
        SetAnswer(LormErr_InvalidArgument, std::move(text));
        return false;
      }
      config_.space_limit = UnitTools::HumanStrToInt64(space_limit_);
    }
    config_.inode_limit = static_cast<int64_t>(inode_limit_);
    config_.inode_limit_set = 1;
  }
  if (!ManageHelper::GetEntryFromPath(env_, config_.path, config_.eid)) {
    std::string text = "Failed to check quota config, convert path to entry error";
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InvalidArgument, std::move(text));
    return false;
  }
  const std::string& eid = config_.eid;
  if (eid.size() <= 12) {
    std::cerr << "Invalid EntryID: " + eid + " for path: " + config_.path << std::endl;
    std::string text = fmt::format("Invalid entry id={} for path={}", eid, config_.path);
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InvalidArgument, std::move(text));
    return false;
  }
  time = StringTk::StrHexToUInt(eid.substr(eid.size() - 8));
  nid = StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4));
  cnt = StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12));
  return true;
}

LormErr AddOrUpdateProjectQuotaWork::CheckTiering(bool& no_tiering_inside) const {
  std::list<S3TieringCfg> tierings;
  LormErr err = ManageHelper::RequestTiering(env_, tierings, 0);
  if (err != LormErr_OK) return err;
  const std::string quota_dir = config_.path + "/";
  for (const S3TieringCfg& tiering : tierings) {
    if ((tiering.path + "/").compare(0, quota_dir.size(), quota_dir) == 0) {
      no_tiering_inside = false;
      break;
    }
  }
  return LormErr_OK;
}

bool AddOrUpdateProjectQuotaWork::CheckPath() {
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
        LOG(QUOTA, WARN, "{} err={}", text, LormErrToStr(err));
        SetAnswer(err, std::move(text));
      }
      return false;
    }
    if (entry.entry_type != EntryInfo::kTypeDirectory) {
      std::string text = fmt::format("Failed to operate quota, path={} is not a dir", config_.path);
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_InvalidArgument, std::move(text));
      return false;
    }
    bool no_tiering_inside = true;
    if (CheckTiering(no_tiering_inside) != LormErr_OK) {
      std::string text = "Failed to check tiering err=communicate with server failed";
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_RpcSendFailed, std::move(text));
      return false;
    }
    const uint32_t link_id = ManageHelper::GetBucketlinkId(*owner, &entry);
    if (link_id != 0) {
      s3link::BucketLinkOps ops(env_.Map(), *env_.clock);
      std::map<unsigned int, s3link::BucketLink> links;
      LormErr listed = ops.ListLinks(links, 0);
      if (listed != LormErr_OK) {
        std::string text = fmt::format("Failed to list bucketlinks err={}", LormErrToStr(listed));
        LOG(QUOTA, WARN, "{}", text);
        SetAnswer(listed, std::move(text));
        return false;
      }
      auto link = links.find(link_id);
      if (link != links.end() && !link->second.root_dir.empty() && link->second.root_dir != config_.path) {
        std::string text = fmt::format("The path={} is not root link dir", config_.path);
        LOG(QUOTA, WARN, "{}", text);
        SetAnswer(LormErr_NotSupported, std::move(text));
        return false;
      }
    }
    if (config_.recursive && no_tiering_inside) return true;

    ListDirFromOffsetMsg request;
    request.entry_info.ref = &entry;
    request.server_offset = 0;
    request.max_count = 1;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
    const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !page) {
      LOG(QUOTA, WARN, "{}", kCommFailed);
      SetAnswer(LormErr_RpcSendFailed, kCommFailed);
      // A server that stays unreachable must not hold the request forever.
      if (tries >= kMaxTries || env_.IsStopping()) return false;
      pause = true;
      continue;
    }
    const auto result = static_cast<LormErr>(page->result);
    if (result != LormErr_OK) {
      std::string text = fmt::format("Failed to operate quota, node encountered an error={}", LormErrToStr(result));
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(result, std::move(text));
      return false;
    }
    if (page->EntryCount() == 0) return true;
    if (!no_tiering_inside) {
      std::string text = "Failed to add project quota limits";
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_InvalidArgument, std::move(text));
      return false;
    }
    if (!config_.recursive) {
      std::string text = "Failed to add project quota, files or dirs in path, plz use recursive";
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_InvalidArgument, std::move(text));
      return false;
    }
    return true;
  }
}

// ---- the record ----

bool AddOrUpdateProjectQuotaWork::CanAddOrUpdateOrContinuewProjectQuota() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "{}", kNoMaster);
    SetAnswer(LormErr_InternalError, kNoMaster);
    return false;
  }
  ListProjectQuotaInfoMsg request;
  request.feature_flags = kLookupFlags;
  request.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  request.cnt = cnt;
  request.time = time;
  request.nid = nid;
  std::optional<MsgLib::RpcCtx> answer_ctx;
  const ListProjectQuotaInfoRespMsg* answer = nullptr;
  for (int tries = 1;; ++tries) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, ListProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
    answer = dynamic_cast<const ListProjectQuotaInfoRespMsg*>(ctx.resp_msg);
    if (ctx.err == LormErr_OK && answer) {
      answer_ctx.emplace(std::move(ctx));
      break;
    }
    LOG(QUOTA, WARN, "Communicate with server failed, retry");
    if (tries >= kMaxTries || !PauseForRetry()) {
      SetAnswer(LormErr_RpcSendFailed, kCommFailed);
      return false;
    }
    master = env_.RefMasterMgr();
    if (!master) {
      LOG(QUOTA, WARN, "{}", kNoMaster);
      SetAnswer(LormErr_InternalError, kNoMaster);
      return false;
    }
  }
  const ProjectQuotaData& record = answer->quota;
  const bool exists = !record.path.empty();
  if (exists) {
    project_id_ = record.quota_id;
    config_.recursive = record.recursive ? 1 : 0;
    if (IsContinue()) {
      config_.space_limit = static_cast<int64_t>(record.space_limit);
      config_.inode_limit = static_cast<int64_t>(record.inode_limit);
    }
  }
  if (op_ == kOpUpdate) {
    const auto space_used = static_cast<int64_t>(record.space_used);
    const auto inode_used = static_cast<int64_t>(record.inode_used);
    if (config_.space_limit != 0 && config_.space_limit < space_used) {
      const std::string limit = UnitTools::Int64ToHumanStrDecimal(config_.space_limit, true);
      const std::string used = UnitTools::Int64ToHumanStrDecimal(space_used, true);
      LOG(QUOTA, WARN, "Ensure that new space limit={} >= space used={}", limit, used);
      SetAnswer(LormErr_InvalidArgument,
                fmt::format("Ensure that new space limit={} greater than or equal space used={}", limit, used));
      return false;
    }
    if (config_.inode_limit != 0 && config_.inode_limit < inode_used) {
      LOG(QUOTA, WARN, "Ensure that new inode limit={} >= inode used={}", config_.inode_limit, inode_used);
      SetAnswer(LormErr_InvalidArgument,
                fmt::format("Ensure that new inode limit={} greater than or equal inode used={}", config_.inode_limit,
                            inode_used));
      return false;
    }
  }
  auto refuse = [this](LormErr code, const char* log_text, const std::string& answer_text) {
    LOG(QUOTA, WARN, "{}", log_text);
    SetAnswer(code, answer_text);
    return false;
  };
  if (!exists) {
    if (op_ == kOpUpdate)
      return refuse(LormErr_DontExist, "Failed to update, quota not set", "Failed to update, quota not set.");
    if (IsContinue())
      return refuse(LormErr_InvalidArgument, "Continue not support, quota not set",
                    "Continue not support, quota not set.");
    return true;
  }
  if (record.op_status == ProjectQuotaOpStatus::kFinished) {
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
  if (IsContinue()) return true;
  return refuse(LormErr_InvalidArgument, "Project quota limit path is not finished, plz set continue",
                "Project quota limit path is not finished, plz set continue.");
}

bool AddOrUpdateProjectQuotaWork::AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status) {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(QUOTA, WARN, "{}", kNoMaster);
    SetAnswer(LormErr_InternalError, kNoMaster);
    return false;
  }
  AddProjectQuotaInfoMsg request;
  request.cnt = cnt;
  request.time = time;
  request.nid = nid;
  request.space_limit = static_cast<uint64_t>(config_.space_limit);
  request.inode_limit = static_cast<uint64_t>(config_.inode_limit);
  request.op_type = type;
  request.op_status = status;
  request.recursive = config_.recursive != 0;
  request.path = config_.path;
  if (config_.space_limit_set) request.feature_flags |= AddProjectQuotaInfoMsg::kSpaceLimit;
  if (config_.inode_limit_set) request.feature_flags |= AddProjectQuotaInfoMsg::kApplyLimits;
  int lost = 0;
  int try_again = 0;
  for (;;) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, AddProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const AddProjectQuotaInfoRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      if (++lost >= kMaxTries || !PauseForRetry()) {
        LOG(QUOTA, WARN, "{}", kCommFailed);
        SetAnswer(LormErr_RpcSendFailed, kCommFailed);
        return false;
      }
      master = env_.RefMasterMgr();
      if (!master) {
        LOG(QUOTA, WARN, "{}", kNoMaster);
        SetAnswer(LormErr_InternalError, kNoMaster);
        return false;
      }
      continue;
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result == LormErr_OK) {
      project_id_ = answer->quota_id;
      std::string text = fmt::format("Success to save projectquota to etcd. status={}",
                                     ProjectQuotaInfoComm::OpStatusToString(status));
      LOG(QUOTA, INFO, "{}", text);
      *result_ = std::move(text);
      return true;
    }
    if (result == LormErr_QuantityExceeded) {
      std::string text = fmt::format("Failed to operate quota, exceed the max num={}", kMaxQuotaNum);
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_QuantityExceeded, std::move(text));
      return false;
    }
    if (result == LormErr_TryAgain) {
      if (++try_again < kMaxTryAgain && PauseForRetry()) continue;
      std::string text = "Failed to save projectquota to etcd, error=TryAgain";
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(LormErr_InternalError, std::move(text));
      return false;
    }
    const std::string detail = ProjectQuotaInfoComm::OpsErrToString(answer->ops_err);
    LOG(QUOTA, WARN, "Failed to operate quota, err={}", detail);
    std::string text = fmt::format("Failed to save projectquota to etcd, error={}",
                                   answer->ops_err != 0 ? detail : ProjectQuotaInfoComm::OpStatusToString(status));
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(LormErr_InternalError, std::move(text));
    return false;
  }
}

// ---- the walk ----

bool AddOrUpdateProjectQuotaWork::SetProjectID() {
  if (!AddOrUpdateProjectQuotaInfo(ProjectQuotaOp::kAdd, ProjectQuotaOpStatus::kProcessing)) return false;
  LormErr walked = LormErr_OK;
  Path root(config_.path);
  if (config_.recursive) {
    try {
      StartHandlers();
    } catch (...) {
      JoinHandlers();
      throw;
    }
    try {
      walked = SetDirProjectID(root);
    } catch (...) {
      JoinHandlers();
      throw;
    }
    JoinHandlers();
  } else {
    walked = SetDirProjectID(root);
  }
  if (!WalkGoesOn(walked)) return false;
  return AddOrUpdateProjectQuotaInfo(ProjectQuotaOp::kAdd, ProjectQuotaOpStatus::kFinished);
}

LormErr AddOrUpdateProjectQuotaWork::SetDirProjectID(Path& path) {
  // A lookup that fails inside the walk sets no answer of its own; the
  // processing write's success text must not stand for the failure.
  auto failed = [this](const Path& dir, LormErr err) {
    if (*err_ != LormErr_OK) return err;
    std::string text = fmt::format("Failed to set quota in dir={} error={}", dir.pathStr(), LormErrToStr(err));
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(err, std::move(text));
    return err;
  };
  std::vector<DirFrame> stack;
  LormErr err = EnterDir(path, stack);
  if (!WalkGoesOn(err)) return failed(path, err);
  if (stack.empty()) return err;
  LormErr last = LormErr_OK;
  while (!stack.empty()) {
    DirFrame& top = stack.back();
    if (top.next < top.names.size()) {
      Path child(top.path.pathStr() + "/" + top.names[top.next++]);
      const size_t depth = stack.size();
      err = EnterDir(child, stack);
      if (stack.size() > depth) continue;
      if (!WalkGoesOn(err)) return failed(child, err);
      stack.back().last = err;
      continue;
    }
    if (!top.listed) {
      err = SetSubDirProjectID(top);
      if (err != LormErr_OK) return failed(top.path, err);
      continue;
    }
    last = top.last;
    stack.pop_back();
    if (!stack.empty()) stack.back().last = last;
  }
  return last;
}

LormErr AddOrUpdateProjectQuotaWork::EnterDir(Path& path, std::vector<DirFrame>& stack) {
  EntryInfo entry;
  NodeRef owner;
  LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env_, &entry, owner, path, false);
  if (err != LormErr_OK) return err;
  {
    std::lock_guard lock(items_mutex_);
    current_dir_ = path.pathStr();
  }
  if (config_.sub_quota_paths.count(path.pathStr()) != 0) {
    LOG(GENERAL, INFO, "{} added projectquota already, stop traverse this dir", path.pathStr());
    return LormErr_OK;
  }
  err = SetSingleDirProjectID(&entry, path.back(), owner, path);
  if (err != LormErr_OK) return err;
  if (!config_.recursive) return LormErr_OK;
  err = SetSubFileProjectID(&entry, owner, path);
  if (err != LormErr_OK) return err;
  DirFrame frame;
  frame.path = path;
  frame.entry = entry;
  frame.owner = owner;
  LOG(QUOTA, DBG, "Begin to set sub dir. path={}", path.pathStr());
  stack.push_back(std::move(frame));
  return LormErr_OK;
}

LormErr AddOrUpdateProjectQuotaWork::SetSingleDirProjectID(EntryInfo* dir, const std::string& name, NodeRef& owner,
                                                           Path& path) {
  for (int tries = 1;; ++tries) {
    SetProjectIDMsg request;
    request.entry.ref = dir;
    request.project_id = project_id_;
    request.old_project_id = 0;
    request.name = name;
    request.entry_type = static_cast<uint8_t>(EntryInfo::kTypeDirectory);
    request.entry_id = dir->entry_id;
    request.ignore_existing = config_.ignore_existing != 0;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, SetProjectIDRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const SetProjectIDRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      if (LormErr err = RelocateAfterLostExchange(tries, dir, owner, path); err != LormErr_OK) return err;
      continue;
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result == LormErr_OK) {
      LOG(QUOTA, DBG, "Success to set dir project id. path={}", name);
      return LormErr_OK;
    }
    std::string text =
        result == LormErr_NotEmpty
            ? fmt::format("Failed to set quota in dir={} has exist different project id, stop traverse", name)
            : fmt::format("Failed to set quota in dir={} error={}", name, LormErrToStr(result));
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(result, std::move(text));
    return result;
  }
}

LormErr AddOrUpdateProjectQuotaWork::RelocateAfterLostExchange(int tries, EntryInfo* dir, NodeRef& owner,
                                                               Path& path) {
  LOG(QUOTA, WARN, "{}", kCommFailed);
  SetAnswer(LormErr_RpcSendFailed, kCommFailed);
  if (tries >= kMaxTries || env_.IsStopping()) return LormErr_RpcSendFailed;
  return ManageHelper::GetEntryAndOwnerFromPathSync(env_, dir, owner, path, true);
}

LormErr AddOrUpdateProjectQuotaWork::ListPage(EntryInfo* dir, NodeRef& owner, Path& path, int64_t offset, bool files,
                                              std::optional<MsgLib::RpcCtx>& page) {
  for (int tries = 1;; ++tries) {
    ListDirFromOffsetMsg request;
    request.feature_flags = ListDirFromOffsetMsg::kWithFilter;
    request.entry_info.ref = dir;
    request.server_offset = offset;
    request.max_count = files ? kFilePage : kDirPage;
    request.filter_mode = kFilterByType;
    request.filter_flag = files;
    const int64_t start = env_.clock->NowMs();
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      if (LormErr err = RelocateAfterLostExchange(tries, dir, owner, path); err != LormErr_OK) return err;
      continue;
    }
    const int64_t took = env_.clock->NowMs() - start;
    if (took > kSlowMs) {
      std::string dir_path;
      {
        std::lock_guard lock(items_mutex_);
        dir_path = files ? current_dir_ : path.pathStr();
      }
      if (files)
        LOG(QUOTA, INFO, "Get sub file process time={} ms, path={} previows offset={} current offset={} num={}", took,
            dir_path, offset, answer->new_server_offset, answer->EntryCount());
      else
        LOG(QUOTA, INFO, "Get sub dir process time={} ms, path={} previows offset={} current offset={} num={}", took,
            dir_path, offset, answer->new_server_offset, answer->EntryCount());
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result != LormErr_OK) {
      std::string text = fmt::format("Node encountered an error={}", LormErrToStr(result));
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(result, std::move(text));
      return result;
    }
    page.emplace(std::move(ctx));
    return LormErr_OK;
  }
}

LormErr AddOrUpdateProjectQuotaWork::SetSubFileProjectID(EntryInfo* dir, NodeRef& owner, Path& path) {
  std::string dir_path;
  {
    std::lock_guard lock(items_mutex_);
    dir_path = current_dir_;
  }
  LOG(QUOTA, DBG, "Begin to set sub file. path={}", dir_path);
  int64_t offset = 0;
  for (;;) {
    std::optional<MsgLib::RpcCtx> ctx;
    LormErr err = ListPage(dir, owner, path, offset, true, ctx);
    if (err != LormErr_OK) return err;
    const auto* page = static_cast<const ListDirFromOffsetRespMsg*>(ctx->resp_msg);
    const size_t count = page->EntryCount();
    if (count == 0) break;
    {
      std::lock_guard lock(items_mutex_);
      for (size_t i = 0; i < count; ++i) {
        ProjectIdItem item;
        item.type = page->entry_types[i];
        item.name = page->names[i];
        item.eid = page->entry_ids[i];
        item.parent = *dir;
        item.owner = owner;
        items_.push_back(std::move(item));
      }
      items_cv_.notify_all();
    }
    offset = page->new_server_offset;
    {
      std::unique_lock lock(items_mutex_);
      if (!handlers_running_) return LormErr_InternalError;
      while (!items_.empty() && handlers_running_) drained_cv_.wait_for(lock, kWaitSlice);
    }
    if (count < kFilePage) break;
  }
  LOG(QUOTA, DBG, "Finished to set sub file. path={}", dir_path);
  return LormErr_OK;
}

LormErr AddOrUpdateProjectQuotaWork::SetSubDirProjectID(DirFrame& frame) {
  std::optional<MsgLib::RpcCtx> ctx;
  LormErr err = ListPage(&frame.entry, frame.owner, frame.path, frame.offset, false, ctx);
  if (err != LormErr_OK) return err;
  const auto* page = static_cast<const ListDirFromOffsetRespMsg*>(ctx->resp_msg);
  frame.names = page->names;
  frame.next = 0;
  frame.offset = page->new_server_offset;
  if (frame.names.size() < kDirPage) {
    frame.listed = true;
    if (frame.names.empty()) LOG(QUOTA, DBG, "Finished to set sub dir. path={}", frame.path.pathStr());
  }
  return LormErr_OK;
}

void AddOrUpdateProjectQuotaWork::StartHandlers() {
  {
    std::lock_guard lock(items_mutex_);
    handlers_running_ = true;
  }
  for (int i = 0; i < handler_num_; ++i)
    handlers_.push_back(std::make_unique<SetProjectIDHandler>(this, static_cast<unsigned long>(i)));
  for (auto& handler : handlers_) handler->Start();
}

void AddOrUpdateProjectQuotaWork::JoinHandlers() {
  {
    std::unique_lock lock(items_mutex_);
    // The setters signal each time they find the list empty.
    while (!items_.empty() && handlers_running_) {
      items_cv_.notify_one();
      drained_cv_.wait_for(lock, kWaitSlice);
    }
    LOG(QUOTA, INFO, "recursive traverse finished");
    handlers_running_ = false;
    items_cv_.notify_all();
  }
  for (size_t i = 0; i < handlers_.size(); ++i) {
    SetProjectIDHandler& handler = *handlers_[i];
    if (!handler.IsStarted()) continue;
    while (!handler.TimedJoin(kJoinMs)) {
      LOG(QUOTA, DBG, "waiting thread idx={} stop", i);
      std::lock_guard lock(items_mutex_);
      items_cv_.notify_all();
    }
  }
  handlers_.clear();
}
