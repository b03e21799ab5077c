// ProjectIdWalk: the project-id walk that the quota works share, and the
// answer they give. It stamps project_id_ (replacing old_project_id_) on a
// directory and, when config_.recursive is set, on everything below it.
// An add stamps a new quota's id over nothing; a deletion stamps the
// enclosing quota's id back over the deleted one's.
//
// The walk is depth first: a directory is stamped by the walking thread,
// its non-directory entries are handed, one listing page at a time, to
// eight setter threads (SetProjectIDHandler) through a shared slot, and its
// sub-directories are walked before its next sibling. Directories listed in
// config_.sub_quota_paths hold a quota of their own and are not entered.
// The walk keeps its place in an explicit stack, so its depth costs no
// thread stack.
//
// Every exchange that the cluster may lose is retried after a fresh lookup,
// at most kMaxTries times and never once the application stops.
//
// Every step of the walker waits for an answer of the one before, so the
// walker does as little as it can between an answer and its next request,
// and while its request travels: a page goes to the setters as it was
// listed, and the walker wakes one setter for it, which wakes the next.
//
// Threading: the walk runs on the work's worker thread. During a recursive
// walk the setters share the page slot and the set count with it under
// items_mutex_; the ids and config_ do not change while they run. err_ and
// result_ are written by the worker alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/threading/CountedWork.h"
#include "common/threading/Mutex.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "namespace/WorkEnv.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ReqRespArgs.h"
#include "quota/ProjectIdPage.h"
#include "quota/ProjectQuotaInfoConfig.h"

class SetProjectIDHandler;

class ProjectIdWalk : public CountedWork {
 public:
  // Tries of one exchange the cluster may lose, as the request exchange
  // allows itself.
  static constexpr int kMaxTries = 16;
  static constexpr uint32_t kFilePage = 500;
  static constexpr uint32_t kDirPage = 50;
  static constexpr int kHandlerNum = 8;
  // TryAgain answers to one record write before it gives up.
  static constexpr int kMaxTryAgain = 300;
  // The most quota records the management server keeps.
  static constexpr int kMaxQuotaNum = 5120;

  ~ProjectIdWalk() override;

  // One directory and, when recursive, everything below it. OK, DontExist
  // and NotEmpty are a directory's successes.
  [[nodiscard]] LormErr SetDirProjectID(Path& path);
  [[nodiscard]] LormErr SetSingleDirProjectID(EntryInfo* dir, const std::string& name, NodeRef& owner, Path& path);
  // Hands the directory's non-directory entries to the setters, page by
  // page: a page goes into the slot once every entry of the one before has
  // been taken, and the next one is listed meanwhile. It returns with the
  // last page possibly still in the slot; the next directory's entry and
  // the join wait for it.
  [[nodiscard]] LormErr SetSubFileProjectID(EntryInfo* dir, NodeRef& owner, Path& path);
  void StartHandlers();
  void JoinHandlers();

  const ProjectQuotaInfoConfig& config() const { return config_; }
  uint64_t project_id() const { return project_id_; }
  uint64_t set_count();

  // The codes after which a walk counts as done.
  static bool WalkGoesOn(LormErr err) {
    return err == LormErr_OK || err == LormErr_DontExist || err == LormErr_NotEmpty;
  }

 protected:
  // `result`, `err` and `counter` belong to the waiting caller and outlive
  // the work. `lost_dir_text` is logged when a directory's own stamp or a
  // page of its sub-directories gets no answer.
  ProjectIdWalk(const WorkEnv& env, std::string* result, LormErr* err, SynchronizedCounter* counter,
                const char* lost_dir_text);

  // The whole walk from `root`: with the setters around it when recursive.
  [[nodiscard]] LormErr WalkTree(Path& root);
  // Waits the record exchanges' pause; false when the application stops.
  bool PauseForRetry();

  // How a record write at the master ended.
  enum class RecordWriteEnd { kWritten, kNoMaster, kLost, kFull, kBusy, kRefused };
  struct RecordWrite {
    RecordWriteEnd end = RecordWriteEnd::kRefused;
    // The master's detail of a refusal (kRefused).
    uint32_t ops_err = 0;
  };
  // Writes the quota directory's record (cnt/time/nid, config_'s path,
  // recursive flag and limits) with `type` (ProjectQuotaOpType) and `status`
  // (OpStatus) at the master; sets project_id_ once written.
  // A lost exchange is resent after the pause to the master looked up
  // again, at most kMaxTries sends, logging `lost_text` at WARN after each
  // loss when given; a TryAgain answer is resent after the pause, at most
  // kMaxTryAgain times. It sets no answer: each work words its own.
  RecordWrite WriteQuotaRecord(uint32_t type, uint32_t status, const char* lost_text);
  void SetAnswer(LormErr err, std::string text);
  void AnswerException() override;

  // A task form counts its progress per directory: once for the directory
  // itself and, in a recursive walk, once for its contents. `ok` tells
  // success from failure. The request forms count nothing.
  virtual void CountDir(bool ok) { (void)ok; }
  // The setter threads of this walk; a task form binds its own kind.
  virtual std::unique_ptr<SetProjectIDHandler> MakeHandler(unsigned long index);
  // The walk's texts in the words of its form: the add task says "Quota
  // task " in front of them, starting lower case.
  std::string Worded(std::string text) const;
  bool task_words_ = false;

  const WorkEnv env_;
  ProjectQuotaInfoConfig config_;
  // Constant while the setters run.
  uint64_t project_id_ = 0;
  uint64_t old_project_id_ = 0;
  int handler_num_ = kHandlerNum;
  // The quota directory's entry id in the parts the record messages carry.
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;

  std::string* const result_;
  LormErr* const err_;

 private:
  friend class SetProjectIDHandler;

  // A directory whose sub-directories the walk is going through.
  struct DirFrame {
    Path path;
    EntryInfo entry;
    NodeRef owner;
    int64_t offset = 0;
    std::vector<std::string> names;
    size_t next = 0;
    // The last page has been listed.
    bool listed = false;
    // The code of the last sub-directory handled.
    LormErr last = LormErr_OK;
  };

  // The part of SetDirProjectID before the sub-directories: the lookup, the
  // sub-quota test, the stamp and the files. Pushes a frame onto `stack`
  // when the sub-directories are to be walked.
  [[nodiscard]] LormErr EnterDir(Path& path, std::vector<DirFrame>& stack);
  // The next page of sub-directories of the frame's directory.
  [[nodiscard]] LormErr SetSubDirProjectID(DirFrame& frame);
  // After an exchange with the owner of `dir` was lost (logged with
  // `text`): the answer says so, and the owner is looked up again. OK when
  // the caller tries once more; the code that ends the step once `tries`
  // reached the budget, the application stops or the lookup fails.
  [[nodiscard]] LormErr RelocateAfterLostExchange(const char* text, int tries, EntryInfo* dir, NodeRef& owner,
                                                  Path& path);
  // Waits, under `lock` on items_mutex_, until the setters have taken every
  // entry of the page in the slot; false when they are not running (a
  // non-recursive walk has none and an empty slot).
  bool AwaitDrained(UniqueLock<Mutex>& lock) REQUIRES(items_mutex_);
  // One listing page of `dir` (files only, or directories only) into
  // `page`, retried after a fresh lookup when the exchange fails.
  [[nodiscard]] LormErr ListPage(EntryInfo* dir, NodeRef& owner, Path& path, int64_t offset, bool files,
                                 std::optional<MsgLib::RpcCtx>& page);

  // Wakes one setter when a page joined the slot since the last wake; a
  // setter that takes an entry and leaves more behind wakes the next
  // (SetProjectIDHandler). Eight wake-ups at once cost the walker's thread
  // tens of microseconds right after its request went out, and the eight
  // setters then ran all together while that request was being received
  // and again when its answer came back, both of which the walker waits
  // for.
  void WakeSetters();
  // The after-send hook of the walker's listings: the setters are woken
  // once the walker's own next request is out, not before it.
  static LormErr WakeSettersAfterSend(Socket* sock, void* walk);

  const char* const lost_dir_text_;

  // Walk state shared with the setters.
  Mutex items_mutex_;
  std::condition_variable items_cv_;
  std::condition_variable drained_cv_;
  // The page whose entries the setters are taking, from page_next_ on;
  // null once its last entry is taken.
  std::shared_ptr<const ProjectIdPage> page_ GUARDED_BY(items_mutex_);
  size_t page_next_ GUARDED_BY(items_mutex_) = 0;
  bool handlers_running_ GUARDED_BY(items_mutex_) = false;
  uint64_t set_count_ GUARDED_BY(items_mutex_) = 0;
  // The worker's own.
  std::vector<std::unique_ptr<SetProjectIDHandler>> handlers_;
  // A page joined the slot with no setter woken for it yet; the walker's
  // thread only (the after-send hook runs on it).
  bool wake_pending_ = false;
};
