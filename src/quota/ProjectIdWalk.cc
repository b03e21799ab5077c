#include "quota/ProjectIdWalk.h"

#include <cctype>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "quota/SetProjectIDHandler.h"

namespace project_id_walk {
namespace {

// A lost page of files says so in the add's words, whichever work walks.
constexpr const char* kFilesLost = "Failed to operate quota, communicate with server failed";
// The listing options of the walk: entries by type, files (1) or
// directories (0).
constexpr uint8_t kFilterByType = 1;
constexpr int64_t kSlowMs = 1000;
// How long the walker waits for the setters before it looks again.
constexpr auto kWaitSlice = std::chrono::seconds(1);
constexpr int kJoinMs = 2000;

}  // namespace
}  // namespace project_id_walk

ProjectIdWalk::ProjectIdWalk(const WorkEnv& env, std::string* result, LormErr* err, SynchronizedCounter* counter,
                             const char* lost_dir_text)
    : CountedWork(counter), env_(env), result_(result), err_(err), lost_dir_text_(lost_dir_text) {}

ProjectIdWalk::~ProjectIdWalk() = default;

std::string ProjectIdWalk::Worded(std::string text) const {
  if (!task_words_ || text.empty()) return text;
  text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "Quota task " + text;
}

std::unique_ptr<SetProjectIDHandler> ProjectIdWalk::MakeHandler(unsigned long index) {
  return std::make_unique<SetProjectIDHandler>(this, index);
}

uint64_t ProjectIdWalk::set_count() {
  ScopedLock lock(items_mutex_);
  return set_count_;
}

void ProjectIdWalk::SetAnswer(LormErr err, std::string text) {
  *err_ = err;
  *result_ = std::move(text);
}

void ProjectIdWalk::AnswerException() {
  SetAnswer(LormErr_InternalError, "Internal error while processing the request");
}

bool ProjectIdWalk::PauseForRetry() {
  if (env_.IsStopping()) return false;
  env_.clock->SleepSeconds(1);
  return !env_.IsStopping();
}

ProjectIdWalk::RecordWrite ProjectIdWalk::WriteQuotaRecord(uint32_t type, uint32_t status, const char* lost_text) {
  RecordWrite write;
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    write.end = RecordWriteEnd::kNoMaster;
    return write;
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
      if (lost_text) LOG(QUOTA, WARN, "{}", lost_text);
      if (++lost >= kMaxTries || !PauseForRetry()) {
        write.end = RecordWriteEnd::kLost;
        return write;
      }
      master = env_.RefMasterMgr();
      if (!master) {
        write.end = RecordWriteEnd::kNoMaster;
        return write;
      }
      continue;
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result == LormErr_OK) {
      project_id_ = answer->quota_id;
      write.end = RecordWriteEnd::kWritten;
      return write;
    }
    if (result == LormErr_QuantityExceeded) {
      write.end = RecordWriteEnd::kFull;
      return write;
    }
    if (result == LormErr_TryAgain) {
      // A busy master is given time, not a stream of resends.
      if (++try_again < kMaxTryAgain && PauseForRetry()) continue;
      write.end = RecordWriteEnd::kBusy;
      return write;
    }
    write.end = RecordWriteEnd::kRefused;
    write.ops_err = answer->ops_err;
    return write;
  }
}

LormErr ProjectIdWalk::WalkTree(Path& root) {
  if (!config_.recursive) return SetDirProjectID(root);
  LormErr walked = LormErr_OK;
  try {
    StartHandlers();
    walked = SetDirProjectID(root);
  } catch (...) {
    JoinHandlers();
    throw;
  }
  JoinHandlers();
  return walked;
}

LormErr ProjectIdWalk::SetDirProjectID(Path& path) {
  // The failing step's own answer stands when it carries this failure's
  // code. Any other answer must not stand for it: none was set (a lookup
  // that failed sets none, and the processing write's success text is
  // there), or one of a failure the walk got over (a lost exchange that was
  // retried, a sub-directory skipped for its own project id).
  auto failed = [this](const Path& dir, LormErr err) {
    if (*err_ == err) return err;
    std::string text =
        Worded(fmt::format("Failed to set quota in dir={} error={}", dir.pathStr(), LormErrToStr(err)));
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(err, std::move(text));
    return err;
  };
  // A failure ends the contents of every directory still open: each
  // counts as failed.
  auto abandon = [this](std::vector<DirFrame>& open) {
    for (size_t i = 0; i < open.size(); ++i) CountDir(false);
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
      if (!WalkGoesOn(err)) {
        abandon(stack);
        return failed(child, err);
      }
      stack.back().last = err;
      continue;
    }
    if (!top.listed) {
      err = SetSubDirProjectID(top);
      if (err != LormErr_OK) {
        abandon(stack);
        return failed(top.path, err);
      }
      continue;
    }
    last = top.last;
    CountDir(last == LormErr_OK);
    stack.pop_back();
    if (!stack.empty()) stack.back().last = last;
  }
  return last;
}

LormErr ProjectIdWalk::EnterDir(Path& path, std::vector<DirFrame>& stack) {
  EntryInfo entry;
  NodeRef owner;
  LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env_, &entry, owner, path, false);
  if (err != LormErr_OK) return err;
  {
    // The files of the directory before are all taken before this one is
    // stamped. Waiting here rather than after each directory's files lets
    // them go out while this lookup and the listing before it are under
    // way.
    UniqueLock lock(items_mutex_);
    AwaitDrained(lock);
  }
  if (config_.sub_quota_paths.count(path.pathStr()) != 0) {
    LOG(GENERAL, INFO, "{} added projectquota already, stop traverse this dir", path.pathStr());
    return LormErr_OK;
  }
  err = SetSingleDirProjectID(&entry, path.back(), owner, path);
  CountDir(err == LormErr_OK);
  if (err != LormErr_OK) return err;
  if (!config_.recursive) return LormErr_OK;
  err = SetSubFileProjectID(&entry, owner, path);
  if (err != LormErr_OK) {
    CountDir(false);
    return err;
  }
  DirFrame frame;
  frame.path = path;
  frame.entry = std::move(entry);
  frame.owner = std::move(owner);
  LOG(QUOTA, DBG, "Begin to set sub dir. path={}", path.pathStr());
  stack.push_back(std::move(frame));
  return LormErr_OK;
}

LormErr ProjectIdWalk::SetSingleDirProjectID(EntryInfo* dir, const std::string& name, NodeRef& owner, Path& path) {
  for (int tries = 1;; ++tries) {
    SetProjectIDMsg request;
    request.entry.ref = dir;
    request.project_id = project_id_;
    request.old_project_id = old_project_id_;
    request.name = name;
    request.entry_type = static_cast<uint8_t>(EntryInfo::kTypeDirectory);
    request.entry_id = dir->entry_id;
    request.ignore_existing = config_.ignore_existing != 0;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, SetProjectIDRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const SetProjectIDRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      if (LormErr err = RelocateAfterLostExchange(lost_dir_text_, tries, dir, owner, path); err != LormErr_OK)
        return err;
      continue;
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result == LormErr_OK) {
      LOG(QUOTA, DBG, "{}", Worded(fmt::format("Success to set dir project id. path={}", name)));
      return LormErr_OK;
    }
    std::string text = Worded(
        result == LormErr_NotEmpty
            ? fmt::format("Failed to set quota in dir={} has exist different project id, stop traverse", name)
            : fmt::format("Failed to set quota in dir={} error={}", name, LormErrToStr(result)));
    LOG(QUOTA, WARN, "{}", text);
    SetAnswer(result, std::move(text));
    return result;
  }
}

LormErr ProjectIdWalk::RelocateAfterLostExchange(const char* text, int tries, EntryInfo* dir, NodeRef& owner,
                                                 Path& path) {
  std::string worded = Worded(text);
  LOG(QUOTA, WARN, "{}", worded);
  SetAnswer(LormErr_RpcSendFailed, std::move(worded));
  if (tries >= kMaxTries || env_.IsStopping()) return LormErr_RpcSendFailed;
  return ManageHelper::GetEntryAndOwnerFromPathSync(env_, dir, owner, path, true);
}

LormErr ProjectIdWalk::ListPage(EntryInfo* dir, NodeRef& owner, Path& path, int64_t offset, bool files,
                                std::optional<MsgLib::RpcCtx>& page) {
  for (int tries = 1;; ++tries) {
    ListDirFromOffsetMsg request;
    request.feature_flags = ListDirFromOffsetMsg::kWithFilter;
    request.entry_info.ref = dir;
    request.server_offset = offset;
    request.max_count = files ? kFilePage : kDirPage;
    request.filter_mode = project_id_walk::kFilterByType;
    request.filter_flag = files;
    const int64_t start = env_.clock->NowMs();
    // The setters of the page before are woken once this request is out:
    // woken first, their stamps would go out ahead of it and its answer,
    // which the walker's next step waits for, would come back later.
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout,
                                         &ProjectIdWalk::WakeSettersAfterSend, this);
    // No frame went out (no connection): the items must not wait for a
    // resend or a lookup.
    WakeSetters();
    const auto* answer = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !answer) {
      if (LormErr err =
              RelocateAfterLostExchange(files ? project_id_walk::kFilesLost : lost_dir_text_, tries, dir, owner, path);
          err != LormErr_OK)
        return err;
      continue;
    }
    const int64_t took = env_.clock->NowMs() - start;
    if (took > project_id_walk::kSlowMs) {
      LOG(QUOTA, INFO, "{}",
          Worded(fmt::format("Get sub {} process time={} ms, path={} previows offset={} current offset={} num={}",
                             files ? "file" : "dir", took, path.pathStr(), offset, answer->new_server_offset,
                             answer->EntryCount())));
    }
    const auto result = static_cast<LormErr>(answer->result);
    if (result != LormErr_OK) {
      std::string text = Worded(fmt::format("Node encountered an error={}", LormErrToStr(result)));
      LOG(QUOTA, WARN, "{}", text);
      SetAnswer(result, std::move(text));
      return result;
    }
    page.emplace(std::move(ctx));
    return LormErr_OK;
  }
}

LormErr ProjectIdWalk::SetSubFileProjectID(EntryInfo* dir, NodeRef& owner, Path& path) {
  LOG(QUOTA, DBG, "Begin to set sub file. path={}", path.pathStr());
  // The next page is listed while the setters still work on the one
  // before, so that they never wait for a listing; the slot itself never
  // holds more than one page.
  std::optional<MsgLib::RpcCtx> ctx;
  LormErr err = ListPage(dir, owner, path, 0, true, ctx);
  if (err != LormErr_OK) return err;
  for (;;) {
    const auto* listed = static_cast<const ListDirFromOffsetRespMsg*>(ctx->resp_msg);
    const size_t count = listed->EntryCount();
    if (count == 0) break;
    const int64_t offset = listed->new_server_offset;
    // The answer itself goes to the setters, which read their entries from
    // it: the walker's next request waits for no copy of them, and the
    // setter that ends last with the page releases it. Made before the
    // lock is taken, so that a setter that ends its exchange meanwhile
    // never waits for it.
    auto page = std::make_shared<const ProjectIdPage>(std::move(*ctx), *dir, owner, path.pathStr());
    ctx.reset();
    {
      UniqueLock lock(items_mutex_);
      if (!AwaitDrained(lock)) return LormErr_InternalError;
      page_ = std::move(page);
      page_next_ = 0;
    }
    // The setters are woken by the walker's next listing, once it is sent:
    // the next file page's, or after the last one the sub-directories'.
    wake_pending_ = true;
    if (count < kFilePage) break;
    err = ListPage(dir, owner, path, offset, true, ctx);
    if (err != LormErr_OK) return err;
  }
  LOG(QUOTA, DBG, "Finished to set sub file. path={}", path.pathStr());
  return LormErr_OK;
}

void ProjectIdWalk::WakeSetters() {
  if (!wake_pending_) return;
  // Woken outside items_mutex_, which the setter takes first.
  items_cv_.notify_one();
  wake_pending_ = false;
}

LormErr ProjectIdWalk::WakeSettersAfterSend(Socket* sock, void* walk) {
  (void)sock;
  static_cast<ProjectIdWalk*>(walk)->WakeSetters();
  return LormErr_OK;
}

bool ProjectIdWalk::AwaitDrained(UniqueLock<Mutex>& lock) {
  // Items nobody was woken for would never drain.
  WakeSetters();
  // Setters signal when they take the last entry and whenever they find the
  // slot empty; the slice only bounds a lost wake-up.
  while (page_ && handlers_running_) drained_cv_.wait_for(lock.Native(), project_id_walk::kWaitSlice);
  return handlers_running_;
}

LormErr ProjectIdWalk::SetSubDirProjectID(DirFrame& frame) {
  std::optional<MsgLib::RpcCtx> ctx;
  LormErr err = ListPage(&frame.entry, frame.owner, frame.path, frame.offset, false, ctx);
  if (err != LormErr_OK) return err;
  auto* page = static_cast<ListDirFromOffsetRespMsg*>(ctx->resp_msg);
  frame.names = std::move(page->names);
  frame.next = 0;
  frame.offset = page->new_server_offset;
  if (frame.names.size() < kDirPage) {
    frame.listed = true;
    if (frame.names.empty())
      LOG(QUOTA, DBG, "{}", Worded(fmt::format("Finished to set sub dir. path={}", frame.path.pathStr())));
  }
  return LormErr_OK;
}

void ProjectIdWalk::StartHandlers() {
  {
    ScopedLock lock(items_mutex_);
    handlers_running_ = true;
  }
  for (int i = 0; i < handler_num_; ++i)
    handlers_.push_back(MakeHandler(static_cast<unsigned long>(i)));
  for (auto& handler : handlers_) handler->Start();
}

void ProjectIdWalk::JoinHandlers() {
  WakeSetters();
  {
    UniqueLock lock(items_mutex_);
    // The setters signal when they take the last entry and each time they
    // find the slot empty.
    while (page_ && handlers_running_) {
      items_cv_.notify_one();
      drained_cv_.wait_for(lock.Native(), project_id_walk::kWaitSlice);
    }
    LOG(QUOTA, INFO, "recursive traverse finished");
    handlers_running_ = false;
    items_cv_.notify_all();
  }
  for (size_t i = 0; i < handlers_.size(); ++i) {
    SetProjectIDHandler& handler = *handlers_[i];
    if (!handler.IsStarted()) continue;
    while (!handler.TimedJoin(project_id_walk::kJoinMs)) {
      LOG(QUOTA, DBG, "waiting thread idx={} stop", i);
      ScopedLock lock(items_mutex_);
      items_cv_.notify_all();
    }
  }
  handlers_.clear();
}
