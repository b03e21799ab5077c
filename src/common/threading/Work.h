// Work: one unit of work that a worker thread of a MultiWorkQueue processes.
// The producer creates it and hands it to a queue; exactly one worker fetches
// it, prepares it, calls Process and deletes it. An exception out of Process
// ends only that work: the worker logs it, lets the work answer whoever
// waits for it (AnswerFailure) and goes on with the next one.
//
// WorkInfo: a worker's record of the work it runs (operation, details, start
// time, peer of the handled message), listed by the application.
//
// DummyWork: a work that does nothing, queued to wake a waiting worker.
//
// Threading: a Work is touched by one thread at a time (its producer, then
// its worker). A WorkInfo is written by its worker and read by any thread;
// its texts are guarded by its mutex, the busy flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/threading/HighResolutionStats.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Time.h"

// What the work information needs of a protocol message: its log text.
class WorkMessage {
 public:
  virtual ~WorkMessage() = default;
  virtual std::string ToStr() const = 0;
};

// What the work information needs of the socket a message came from.
struct WorkPeer {
  uint32_t node_type = 0;
  uint32_t node_id = 0;
  std::string address;  // the peer address as text
};

class WorkInfo {
 public:
  WorkInfo(uint16_t tag, std::string worker_name) : tag_(tag), worker_name_(std::move(worker_name)) {}

  // Copies the state of a busy record; false (outputs untouched) when idle.
  // `from` is set only while a message is recorded.
  bool GetInfo(std::string& name, std::string& op, std::string& details, TimeFine& start, std::string& from);

  bool IsBusy() const { return busy_.load(); }
  // Clears the busy flag; answers its previous value.
  bool ClearBusy() { return busy_.exchange(false); }
  TimeFine StartTime() {
    ScopedLock lock(mutex_);
    return start_;
  }
  uint16_t Tag() const { return tag_; }
  // A worker renamed while it runs shows its new name in the table.
  void SetWorkerName(std::string name) {
    ScopedLock lock(mutex_);
    worker_name_ = std::move(name);
  }

 private:
  friend class Work;
  // Sets the start time and the busy flag when idle.
  void MarkBusyLocked() REQUIRES(mutex_);

  // Constant after construction.
  const uint16_t tag_;

  Mutex mutex_;
  std::string worker_name_ GUARDED_BY(mutex_);
  const WorkMessage* message_ GUARDED_BY(mutex_) = nullptr;
  std::string operation_ GUARDED_BY(mutex_);
  std::string details_ GUARDED_BY(mutex_);
  TimeFine start_ GUARDED_BY(mutex_);
  WorkPeer peer_ GUARDED_BY(mutex_);

  // Thread-safe by itself.
  std::atomic<bool> busy_{false};
};

class Work {
 public:
  Work() = default;
  virtual ~Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // The work itself; the buffers are the worker's scratch buffers. One the
  // worker could not allocate comes as null with length 0 (a null buffer
  // never has a length); a work that needs it fails with its own error.
  virtual void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) = 0;
  // Called by the worker after an exception left Process: a work that
  // someone waits for answers it here with an error, unless Process already
  // did. Nothing by default (no one waits, or Process answers on every
  // path itself). Must not throw.
  virtual void AnswerFailure() {}
  // The CIDR id under which the queue counts the work; -1 for none.
  virtual int GetCidrId() { return -1; }
  // The two questions of the queue's delay-skip rule.
  virtual bool IsDelayFromResyncOplog() { return false; }
  virtual bool CanSkipResyncOplogDelay() { return false; }
  // Records this work as the running work of `info` (never null).
  virtual void SetWorkInfo(std::shared_ptr<WorkInfo>& info);
  // Records a message-handling operation; does nothing without work info.
  virtual void SetOpType(const std::string& op, const WorkMessage* msg, const WorkPeer& peer);
  // Forgets the message recorded by SetOpType.
  virtual void SetInfoMsgNull();
  // The plain class name for classes at namespace scope.
  virtual std::string ClassName();
  virtual std::string ToStr() { return "NoWorkDetails"; }

  const std::shared_ptr<WorkInfo>& GetWorkInfo() const { return work_info_; }

  // Filled by the work; the worker adds it into its own statistics.
  HighResolutionCidrStatsMap cidr_stats;
  // Set by the worker before Process; the extra buffer stays null with
  // length 0 when the worker has none.
  uint64_t queue_time_us = 0;
  uint64_t queue_threshold_ms = 500;
  uint64_t calc_threshold_ms = 1500;
  char* extra_buf = nullptr;
  uint32_t extra_buf_len = 0;
  // When the work was created; the waiting time is measured from it.
  TimeFine creation_time;
  // While true the queue's fetch and the worker log the work's timing.
  bool timing_log = true;

 private:
  std::shared_ptr<WorkInfo> work_info_;
};

class DummyWork : public Work {
 public:
  void Process(char*, unsigned, char*, unsigned) override {}
};

// The class-name rule of Work::ClassName applied to a mangled type name.
std::string ClassNameFromMangled(const char* mangled);
