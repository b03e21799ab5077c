// Worker: a thread serving one MultiWorkQueue. It takes one work at a time,
// runs its Process with the worker's own scratch buffers, records timing and
// per-CIDR statistics, deletes the work and takes the next, until stopped.
// A buffer that cannot be allocated is logged and stays absent while the
// worker serves on: its works see it as a null pointer with length 0 (never
// a null pointer with a non-zero length), and a work that needs it fails
// with its own error: a pool's only worker must serve even then, or the
// pool's works would wait for ever.
// An exception out of a work's Process ends that work only (logged, the
// work's AnswerFailure called); one out of the rest of the loop is handed
// to the application, which stops.
//
// Stopping: TerminateAndWake() stops it now (the stop flag plus a DummyWork in
// its personal queue, which wakes it); FinishAndTerminal() after the work in
// hand. The owner joins the thread and then destroys the object.
//
// Threading: the owner starts, stops and joins; the queue and the WorkInfo
// record are shared with other threads as their headers say. The buffer
// lengths are set before Start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/threading/HighResolutionStats.h"
#include "common/threading/Thread.h"
#include "common/threading/WorkContainer.h"
#include "common/toolkit/Required.h"

class MultiWorkQueue;

// 0: direct work only (FetchDirectWork); 1: direct and indirect (FetchWork).
enum QueueWorkType : int32_t {
  QueueWorkType_DIRECT = 0,
  QueueWorkType_ALL = 1,
};

// How a worker gets one of its buffers: `len` (not 0) bytes aligned to the
// page size, or null when they cannot be had. The worker releases the memory
// with free().
using WorkerBufferAlloc = std::function<char*(uint64_t len)>;

// The real allocation, posix_memalign to the system page size.
char* AllocPageAlignedBuffer(uint64_t len);

class Worker : public Thread {
 public:
  static constexpr uint64_t kDefaultBufLen = 4194304;

  // `alloc` is used once per buffer, in the worker's own thread when it
  // starts; an empty one throws std::invalid_argument.
  Worker(std::string name, std::weak_ptr<MultiWorkQueue> queue, QueueWorkType type,
         Required<WorkerBufferAlloc> alloc = AllocPageAlignedBuffer);
  ~Worker() override;

  // Buffer lengths; set before Start. 0 means no buffer.
  void SetBufferLengths(uint64_t bufin_len, uint64_t bufout_len, uint64_t extra_buf_len);

  // Asks the worker to stop after its current work. True only for the call
  // that set the request; false once the worker is stopping.
  bool FinishAndTerminal();
  // Withdraws such a request; true only when one was pending.
  bool ResumeFinishAndTerminal();
  // Whether a request to stop after the current work is pending.
  bool IsFinishAndTerminate() const { return finish_and_terminate_.load(); }
  // Stops now: sets the stop flag, then wakes the worker (Wake).
  void TerminateAndWake();
  // Puts a DummyWork into the personal queue and wakes the queue's waiters,
  // so that a worker waiting for work looks at its flags. Nothing when the
  // queue no longer exists: its waiters are gone with it.
  void Wake();

  // The pool the worker serves: its queue and what it fetches from it.
  const std::weak_ptr<MultiWorkQueue>& GetQueue() const { return queue_; }
  QueueWorkType GetWorkType() const { return type_; }

  PersonalWorkQueue* GetPersonalWorkQueue() { return &personal_; }
  const std::shared_ptr<WorkInfo>& GetWorkInfoRecord() const { return work_info_; }
  int worker_number = -1;

 protected:
  void Run() override;

 private:
  // Allocates each buffer of a non-zero length; one that cannot be had is
  // logged and stays null.
  void InitBuffers();
  void RunLoop();

  // Set before Start.
  uint64_t bufin_len_ = kDefaultBufLen;
  uint64_t bufout_len_ = kDefaultBufLen;
  uint64_t extra_buf_len_ = 0;
  const std::weak_ptr<MultiWorkQueue> queue_;
  const QueueWorkType type_;
  const Required<WorkerBufferAlloc> alloc_;

  // The worker thread's own.
  char* bufin_ = nullptr;
  char* bufout_ = nullptr;
  char* extra_buf_ = nullptr;
  std::shared_ptr<WorkInfo> work_info_;
  HighResolutionCidrStatsMap stats_;

  // Filled by other threads only under the queue's mutex.
  PersonalWorkQueue personal_;

  // Thread-safe by itself.
  std::atomic<bool> finish_and_terminate_{false};
};

// The level of the worker's timing line for a work that took `total_us`
// (waiting plus processing): INFO above two seconds, CTX otherwise.
int WorkTimingLogLevel(uint32_t total_us);
