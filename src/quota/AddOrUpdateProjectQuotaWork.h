// AddOrUpdateProjectQuotaWork: adds a project quota to a directory, updates
// the limits of a finished one, or continues an add whose walk did not end.
// Process checks the request, reads the directory's quota record at the
// master management server and decides between add, update and continue,
// and then either rewrites the record (update) or checks the directory,
// collects the quota directories below it and stamps the quota's project id
// on the directory -- and for a recursive quota on everything below it --
// between a "processing" and a "finished" record write.
//
// The walk is depth first: a directory is stamped by the walking thread,
// its non-directory entries are handed, one listing page at a time, to
// eight setter threads (SetProjectIDHandler) through a shared list, and its
// sub-directories are walked before its next sibling. Directories that hold
// a quota of their own are not entered. The walk keeps its place in an
// explicit stack, so its depth costs no thread stack.
//
// Every exchange that the cluster may lose is retried with its pause, at
// most kMaxTries times and never once the application stops; the step then
// fails with RpcSendFailed and "Failed to operate quota, communicate with
// server failed", leaving the record processing for a later continue.
//
// The answer goes to the caller's code and text; the caller's counter is
// incremented exactly once when Process leaves, after every other effect.
//
// Threading: Process runs on one worker thread. During a recursive walk the
// setters share the item list, the current directory and the set count
// with it under items_mutex_; the ids and config_ do not change while they
// run. err_ and result_ are written by the worker alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "namespace/WorkEnv.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ReqRespArgs.h"
#include "quota/ProjectIdItem.h"
#include "quota/ProjectQuotaInfoConfig.h"

class SetProjectIDHandler;

class AddOrUpdateProjectQuotaWork : public Work {
 public:
  // The request's op.
  static constexpr uint32_t kOpAdd = 0;
  static constexpr uint32_t kOpUpdate = 1;
  // Tries of one exchange the cluster may lose, as the request exchange
  // allows itself.
  static constexpr int kMaxTries = 16;
  // TryAgain answers to one record write before it gives up.
  static constexpr int kMaxTryAgain = 300;
  // The most quota records the management server keeps.
  static constexpr int kMaxQuotaNum = 5120;
  static constexpr uint32_t kFilePage = 500;
  static constexpr uint32_t kDirPage = 50;
  static constexpr size_t kMaxPathLen = 1023;
  static constexpr size_t kMaxPathLayers = 16;
  static constexpr int kHandlerNum = 8;

  // `result`, `err` and `counter` belong to the waiting caller and outlive
  // the work.
  AddOrUpdateProjectQuotaWork(const WorkEnv& env, std::string* result, LormErr* err, SynchronizedCounter* counter,
                              uint32_t op, std::string path, std::string space_limit, uint64_t inode_limit,
                              bool recursive, bool ignore_existing, bool project_continue);
  ~AddOrUpdateProjectQuotaWork() override;

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

  // The steps of Process. Each returns failure with err_ and result_ set,
  // unless said otherwise.

  // The request itself: path, depth and length, limits, entry id.
  bool CheckAddOrUpdateQuotaConfig();
  // The directory of an add: a directory, not inside a bucket link unless
  // its root, and empty unless the quota is recursive.
  bool CheckPath();
  // Clears `no_tiering_inside` when a tiering configuration lies at or
  // below the quota directory; the tiering listing's error otherwise.
  [[nodiscard]] LormErr CheckTiering(bool& no_tiering_inside) const;
  // Reads the record and decides: update, new add or continue.
  bool CanAddOrUpdateOrContinuewProjectQuota();
  // Writes the record with `type` (ProjectQuotaOp) and `status`
  // (ProjectQuotaOpStatus); sets project_id_ on success.
  bool AddOrUpdateProjectQuotaInfo(uint32_t type, uint32_t status);
  // Processing record, the walk, finished record.
  bool SetProjectID();
  // One directory and, when recursive, everything below it. OK, DontExist
  // and NotEmpty are a directory's successes.
  [[nodiscard]] LormErr SetDirProjectID(Path& path);
  [[nodiscard]] LormErr SetSingleDirProjectID(EntryInfo* dir, const std::string& name, NodeRef& owner, Path& path);
  // Hands the directory's non-directory entries to the setters, page by
  // page, waiting for each page to be taken.
  [[nodiscard]] LormErr SetSubFileProjectID(EntryInfo* dir, NodeRef& owner, Path& path);
  void StartHandlers();
  void JoinHandlers();

  const ProjectQuotaInfoConfig& config() const { return config_; }
  uint64_t project_id() const { return project_id_; }
  uint64_t set_count();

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

  void Run();
  // The part of SetDirProjectID before the sub-directories: the lookup, the
  // sub-quota test, the stamp and the files. Pushes a frame onto `stack`
  // when the sub-directories are to be walked.
  [[nodiscard]] LormErr EnterDir(Path& path, std::vector<DirFrame>& stack);
  // The next page of sub-directories of the frame's directory.
  [[nodiscard]] LormErr SetSubDirProjectID(DirFrame& frame);
  // One listing page of `dir` (files only, or directories only) into
  // `page`, retried after a fresh lookup when the exchange fails.
  // After an exchange with the owner of `dir` was lost: the answer says so,
  // and the owner is looked up again. OK when the caller tries once more;
  // the code that ends the step once `tries` reached the budget, the
  // application stops or the lookup fails.
  [[nodiscard]] LormErr RelocateAfterLostExchange(int tries, EntryInfo* dir, NodeRef& owner, Path& path);
  [[nodiscard]] LormErr ListPage(EntryInfo* dir, NodeRef& owner, Path& path, int64_t offset, bool files,
                                 std::optional<MsgLib::RpcCtx>& page);
  // Waits the record exchanges' pause; false when the application stops.
  bool PauseForRetry();
  void SetAnswer(LormErr err, std::string text);
  bool IsOpAdd() const { return op_ == kOpAdd; }
  bool IsContinue() const { return op_ == kOpAdd && project_continue_; }

  // Walk state shared with the setters.
  std::mutex items_mutex_;
  std::condition_variable items_cv_;
  std::condition_variable drained_cv_;
  // Guarded by items_mutex_.
  std::list<ProjectIdItem> items_;
  bool handlers_running_ = false;
  std::string current_dir_;
  uint64_t set_count_ = 0;
  // Constant while the setters run.
  uint64_t project_id_ = 0;
  uint64_t old_project_id_ = 0;
  int handler_num_ = kHandlerNum;
  // The worker's own.
  std::vector<std::unique_ptr<SetProjectIDHandler>> handlers_;

  const WorkEnv env_;
  ProjectQuotaInfoConfig config_;
  // The quota directory's entry id in the parts the record messages carry.
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;

  std::string* const result_;
  LormErr* const err_;
  SynchronizedCounter* const counter_;

  // The request.
  const uint32_t op_;
  const std::string path_;
  const std::string space_limit_;
  const uint64_t inode_limit_;
  const uint8_t recursive_;
  const uint8_t ignore_existing_;
  const uint8_t project_continue_;
};
