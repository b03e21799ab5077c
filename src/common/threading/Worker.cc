/*
 * Runs the thread of one worker: Run checks the work type, allocates the buffers, creates the
 * WorkInfo record and enters RunLoop, which fetches a work, gives it its limits and buffers,
 * processes it, gathers its counters and destroys it. Exceptions are caught at two depths, around
 * a single work in ProcessOneWork and around the whole thread in Run. Other threads steer the loop
 * through two stop flags, which it looks at only between works, so a waiting worker also needs a
 * work to wake it.
 */
#include "common/threading/Worker.h"

#include <cxxabi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"

// The limit itself still counts as normal: 2000000 gives CTX, 2000001 gives INFO.
int WorkTimingLogLevel(uint32_t total_us) { return total_us < 2000001 ? Log_CTX : Log_INFO; }

namespace {

void EndFailedWork(Work& work, const char* what) {
  LOG(GENERAL, ERR, "Work {} ended by an exception: {}", work.ClassName(), what);
  // This runs inside the catch handlers of ProcessOneWork, so an exception thrown here would leave
  // RunLoop and end the worker.
  work.AnswerFailure();
}

// One work's Process. An exception ends that work only: one request, one
// event or one chunk the daemon could not handle must not stop the others.
void ProcessOneWork(Work& work, char* bufin, uint32_t bufin_len, char* bufout, uint32_t bufout_len) {
  try {
    work.Process(bufin, bufin_len, bufout, bufout_len);
  } catch (abi::__forced_unwind&) {
    // A thread being cancelled must unwind to its end.
    throw;
  } catch (const std::exception& e) {
    EndFailedWork(work, e.what());
  } catch (...) {
    EndFailedWork(work, "unknown exception");
  }
}

}  // namespace

char* AllocPageAlignedBuffer(uint64_t len) {
  void* buf = nullptr;
  long page = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, hence the fallback to 4096.
  if (posix_memalign(&buf, page > 0 ? static_cast<size_t>(page) : 4096, len) != 0) return nullptr;
  return static_cast<char*>(buf);
}

Worker::Worker(std::string name, std::weak_ptr<MultiWorkQueue> queue, QueueWorkType type,
               Required<WorkerBufferAlloc> alloc)
    : Thread(std::move(name)), queue_(std::move(queue)), type_(type), alloc_(std::move(alloc)) {}

Worker::~Worker() {
  free(bufin_);
  free(bufout_);
  free(extra_buf_);
}

void Worker::SetBufferLengths(uint64_t bufin_len, uint64_t bufout_len, uint64_t extra_buf_len) {
  bufin_len_ = bufin_len;
  bufout_len_ = bufout_len;
  extra_buf_len_ = extra_buf_len;
}

void Worker::InitBuffers() {
  auto alloc = [&](uint64_t len, char** buf, const char* text) {
    if (len == 0) return;
    *buf = alloc_.get()(len);
    if (*buf) return;
    // The format text arrives as a variable, which LOG's compile-time check cannot take, so the
    // logger is called directly. Admits also covers a missing logger.
    if (logdetail::Admits(LogTopic_WORKQUEUES, Log_WARN))
      Logger::logger_->Log(LogTopic_WORKQUEUES, Log_WARN, "InitBuffers", __LINE__,
                           fmt::format(fmt::runtime(text), len).c_str());
  };
  alloc(bufin_len_, &bufin_, "Failed to posix_memalign bufin_len={}");
  alloc(bufout_len_, &bufout_, "Failed to posix_memalign bufout_len={}");
  alloc(extra_buf_len_, &extra_buf_, "Failed to posix_memalign extra_buf_len={}");
}

void Worker::Run() {
  try {
    // The unsigned cast lets one comparison reject negative values too: -1 becomes 4294967295.
    if (static_cast<uint32_t>(type_) > 1)
      throw ModuleInitException("Invalid worktype=" + std::to_string(static_cast<int32_t>(type_)));
    RegSignalHandler();
    InitBuffers();
    auto queue = queue_.lock();
    // A queue that is already gone gives tag 0 here; RunLoop then logs it and returns.
    work_info_ = std::make_shared<WorkInfo>(queue ? queue->Tag() : 0, GetName());
    if (ThreadingApp* app = CurrentApp()) app->RegisterWorkInfo(work_info_);
    RunLoop();
  } catch (std::exception& e) {
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Worker {} ended by an exception: {}", GetName(), e.what());
    }
  }
}

void Worker::RunLoop() {
  LOG(WORKQUEUES, DBG, "Ready thread={} worktype={}", static_cast<long>(syscall(SYS_gettid)),
      static_cast<int32_t>(type_));
  ThreadingApp* app = CurrentApp();
  std::shared_ptr<MultiWorkQueue> queue = queue_.lock();
  if (!queue) {
    LOG(WORKQUEUES, ERR, "Worker {} has no queue", GetName());
    return;
  }
  queue->IncNumWorkers();
  int prev_cidr = -1;

  while (!IsTerminating()) {
    // stats_ still holds the previous work's counters here and goes to the queue with this fetch,
    // so it may be cleared only afterwards. prev_cidr is -1 until a first work has been taken.
    std::unique_ptr<Work> work = type_ == QueueWorkType_ALL ? queue->FetchWork(stats_, prev_cidr, &personal_)
                                                            : queue->FetchDirectWork(stats_, prev_cidr, &personal_);
    work->SetWorkInfo(work_info_);
    auto waited = static_cast<uint32_t>(work->creation_time.ElapsedMicro());
    work->queue_time_us = waited;
    // Read again for every work: a change at run time reaches the next one.
    // A worker without an application leaves the work's own values.
    if (app) {
      work->queue_threshold_ms = app->QueueThresholdMs();
      work->calc_threshold_ms = app->CalcThresholdMs();
    }
    stats_.clear();
    // A buffer that stayed absent reaches the work as null with length 0,
    // never as null with a length it could write through.
    if (extra_buf_) {
      work->extra_buf = extra_buf_;
      work->extra_buf_len = static_cast<uint32_t>(extra_buf_len_);
    }
    int cidr = work->GetCidrId();
    prev_cidr = cidr;

    ProcessOneWork(*work, bufin_, static_cast<uint32_t>(bufin_ ? bufin_len_ : 0), bufout_,
                   static_cast<uint32_t>(bufout_ ? bufout_len_ : 0));

    // stats_ was cleared after the fetch, so this record starts fresh; the work's own counters are
    // added on top, possibly under the same id.
    stats_[cidr].work_requests = 1;
    for (const auto& [id, record] : work->cidr_stats) stats_[id].AddCounters(record);
    work_info_->ClearBusy();

    // Either level of the line needs INFO admitted: no timing is taken for
    // a line that is not written.
    if (work->timing_log && logdetail::Admits(LogTopic_GENERAL, Log_INFO)) {
      auto compute = static_cast<uint32_t>(work_info_->StartTime().ElapsedMicro());
      uint32_t total = waited + compute;
      // Waiting counts as much as processing: 1500000 queued plus 600000 computed makes 2100000,
      // logged at INFO.
      int level = WorkTimingLogLevel(total);
      if (logdetail::Admits(LogTopic_GENERAL, level))
        Logger::logger_->Log(LogTopic_GENERAL, level, "RunLoop", __LINE__,
                             fmt::format("Work queued={} compute={} total={}", Time::Print(waited),
                                         Time::Print(compute), Time::Print(total))
                                 .c_str());
    }
    work.reset();

    // Reached only after a work, so a request made while the worker waits takes effect once the
    // next work, if only a DummyWork, is done.
    if (finish_and_terminate_ && !IsTerminating()) TerminateSelf();
  }
}

bool Worker::FinishAndTerminal() {
  if (IsTerminating()) return false;
  // exchange returns the old value, so of several concurrent callers just one gets true.
  return !finish_and_terminate_.exchange(true);
}

bool Worker::ResumeFinishAndTerminal() {
  if (IsTerminating()) return false;
  return finish_and_terminate_.exchange(false);
}

void Worker::TerminateAndWake() {
  // The flag must be set before the wake-up; otherwise the worker could finish the DummyWork, see
  // no flag and wait again.
  TerminateSelf();
  Wake();
}

void Worker::Wake() {
  // Goes through the queue instead of calling personal_.Push, because the queue's mutex guards
  // that list.
  if (auto queue = queue_.lock()) queue->AddPersonalWork(&personal_, std::make_unique<DummyWork>());
}
