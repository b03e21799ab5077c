// SetProjectIDHandler: one of the eight setter threads of a recursive
// project-id walk ("projectquotastat" + index). It takes one entry at a time
// off the page in the walk's slot, sends one SetProjectIDMsg for it to the
// owner of the entry's directory and logs the results for the inode and for
// the chunk files. A setter never changes the work's answer.
//
// The walker wakes one setter for a page; a setter that takes an entry and
// leaves more behind wakes the next, so that the page's entries go out on
// as many setters as it has entries, up to all eight, and the walker's
// thread pays for one wake-up per page. A setter nobody wakes looks at the
// slot on its own once per look interval, as a fallback (the stop wakes it
// at once).
//
// Lost exchanges and the chunk results RpcSendFailed, RpcTimedout and
// UnknownOsd are resent after a fresh lookup of the directory (pausing
// timeout_loop_sleep from the second lookup on), at most kMaxTries sends per
// item and none once the application stops; an item given up is logged at
// WARN.
//
// Ownership: built, started, joined and deleted by the work's
// StartHandlers and JoinHandlers; the work outlives it.
//
// Threading: holds the work's items_mutex_ only to take an entry; the
// exchange runs without it. It ends when it finds handlers_running_ false,
// after finishing the entry it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "quota/ProjectIdItem.h"

class ProjectIdWalk;

class SetProjectIDHandler : public Thread {
 public:
  static constexpr int kMaxTries = 16;
  static constexpr std::chrono::milliseconds kLookInterval{1000};

  // `look_interval`: how long the setter waits for a wake before it looks
  // at the slot and the run flag on its own.
  SetProjectIDHandler(ProjectIdWalk* work, unsigned long index,
                      std::chrono::milliseconds look_interval = kLookInterval);

 protected:
  void Run() override;

 private:
  // Returns when the run flag is found cleared.
  void requestLoop();
  // Sends the item until it is done or given up.
  void SetItem(const ProjectIdItem& item);

  ProjectIdWalk* const work_;
  std::shared_ptr<const ProjectIdPage>* const page_ PT_GUARDED_BY(*items_mutex_);
  size_t* const page_next_ PT_GUARDED_BY(*items_mutex_);
  Mutex* const items_mutex_;
  bool* const handlers_running_ PT_GUARDED_BY(*items_mutex_);
  std::condition_variable* const items_cv_;
  std::condition_variable* const drained_cv_;
  uint64_t* const set_count_ PT_GUARDED_BY(*items_mutex_);
  // Copies taken at construction.
  const uint64_t project_id_;
  const uint64_t old_project_id_;
  const std::chrono::milliseconds look_interval_;
};
