/*
 * Jobs take two steps: the timer thread moves due ones from the time-ordered map to the work list,
 * and pool workers take them from there and run them without the queue lock. The timer thread
 * holds queue_mutex_ except while it waits, and starts idle workers for what the list still holds.
 * A worker that ends puts itself back among the idle ones and can be started again. Shutdown needs
 * TerminateSelf before Join, since Join alone asks no thread to stop.
 */
#include "common/threading/TimerQueue.h"

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"

namespace {

constexpr std::chrono::milliseconds kLongWait(60000);
constexpr std::chrono::milliseconds kRetryWait(10);

}  // namespace

void TimerWorkList::Enqueue(std::function<void()> job) {
  ScopedLock lock(mutex_);
  jobs_.push_back(std::move(job));
  cond_.notify_one();
}

std::pair<bool, std::function<void()>> TimerWorkList::Deque(int ms) {
  UniqueLock lock(mutex_);
  // Waits once without a loop, so an early wakeup can also end in false; the caller decides
  // whether to ask again.
  if (jobs_.empty() && ms > 0) cond_.wait_for(lock.Native(), std::chrono::milliseconds(ms));
  if (jobs_.empty()) return {false, {}};
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  return {true, std::move(job)};
}

unsigned long TimerWorkList::WaitingItems() {
  ScopedLock lock(mutex_);
  return jobs_.size();
}

TimerWorker::TimerWorker(TimerQueue& queue, TimerWorkList& list, unsigned id, bool permanent,
                         std::chrono::milliseconds idle_end)
    : Thread("timerw" + std::to_string(id)),
      queue_(queue),
      list_(list),
      permanent_(permanent),
      id_(id),
      idle_end_(idle_end) {}

TimerWorker::~TimerWorker() {
  if (state_ != kNotRunning) Thread::Join();
}

void TimerWorker::Start() {
  if (state_ == kRunning) return;
  if (state_ == kEnded) Thread::Join();
  // Set before the thread exists: the new thread writes kEnded itself, and a later store here
  // could overwrite it.
  state_ = kRunning;
  try {
    Thread::Start();
  } catch (...) {
    state_ = kNotRunning;
    throw;
  }
}

void TimerWorker::Stop() {
  if (state_ == kNotRunning) return;
  Thread::Join();
  state_ = kNotRunning;
}

void TimerWorker::RunJob(std::function<void()>& job) {
  if (!job) return;
  try {
    job();
  } catch (std::exception& e) {
    LOG(GENERAL, ERR, "Timer job failed on {}: {}", GetName(), e.what());
    if (ThreadingApp* app = CurrentApp()) app->HandleModuleException(e);
  } catch (...) {
    LOG(GENERAL, ERR, "Timer job failed on {}: unknown exception", GetName());
    std::runtime_error unknown("unknown exception from a timer job");
    if (ThreadingApp* app = CurrentApp()) app->HandleModuleException(unknown);
  }
}

void TimerWorker::Run() {
  while (true) {
    if (IsTerminating()) break;
    auto [taken, job] = list_.Deque(0);
    if (!taken) std::tie(taken, job) = list_.Deque(static_cast<int>(idle_end_.count()));
    if (taken) {
      RunJob(job);
      continue;
    }
    if (!permanent_) break;
  }
  // The state must be kEnded before the worker is listed as idle, because from then on the timer
  // thread may join and restart it.
  state_ = kEnded;
  queue_.DeactivateWorker(this);
}

TimerQueue::TimerQueue(unsigned permanent_workers, unsigned total_workers, std::chrono::milliseconds idle_end)
    : Thread("timerq") {
  for (unsigned id = 0; id < total_workers; id++) {
    auto worker = std::make_shared<TimerWorker>(*this, work_list_, id, id < permanent_workers, idle_end);
    idle_[id] = worker.get();
    workers_[id] = std::move(worker);
  }
  // Comes last because Run uses the maps filled above.
  Thread::Start();
}

TimerQueue::~TimerQueue() {
  // The workers refer to this queue; they must be gone before it is.
  if (!joined_all_) {
    TerminateSelf();
    Join();
  }
}

TimerQueue::EntryHandle TimerQueue::Enqueue(std::chrono::milliseconds delay, std::function<void()> job) {
  ScopedLock lock(queue_mutex_);
  Clock::time_point due = Clock::now() + (delay.count() > 0 ? delay : std::chrono::milliseconds(0));
  uint64_t seq = seq_++;
  entries_.emplace(Key{due, seq}, std::move(job));
  queue_cond_.notify_one();
  return EntryHandle{this, due, seq};
}

void TimerQueue::cancel(const EntryHandle& handle) {
  ScopedLock lock(queue_mutex_);
  entries_.erase(Key{handle.due, handle.seq});
}

size_t TimerQueue::NumEntries() {
  ScopedLock lock(queue_mutex_);
  return entries_.size();
}

void TimerQueue::Run() {
  UniqueLock lock(queue_mutex_);
  std::chrono::milliseconds limit = kLongWait;
  while (!IsTerminating()) {
    if (!entries_.empty()) {
      auto until = entries_.begin()->first.first - Clock::now();
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero wait.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(until);
      if (wait.count() > 0) queue_cond_.wait_for(lock.Native(), std::min(wait, limit));
    } else if (limit.count() > 0) {
      queue_cond_.wait_for(lock.Native(), limit);
    }
    if (IsTerminating()) break;

    unsigned long waiting = work_list_.WaitingItems();
    if (waiting > 0) {
      limit = RequestWorkers(static_cast<unsigned>(waiting)) ? kLongWait : kRetryWait;
    } else {
      limit = kLongWait;
    }

    bool moved = false;
    for (size_t n = entries_.size(); n > 0; n--) {
      auto first = entries_.begin();
      if (first->first.first > Clock::now()) break;
      std::function<void()> job = std::move(first->second);
      entries_.erase(first);
      work_list_.Enqueue(std::move(job));
      moved = true;
    }
    // Zero makes the next pass go straight on to request workers for the jobs just moved.
    if (moved) limit = std::chrono::milliseconds(0);
  }
}

bool TimerQueue::RequestWorkers(unsigned count) {
  while (!idle_.empty() && count > 0) {
    auto first = idle_.begin();
    TimerWorker* worker = first->second;
    if (worker->state_ != TimerWorker::kRunning) {
      // An ended worker found here has already finished its insertion under queue_mutex_, so
      // joining it with that lock held does not block on it.
      if (worker->state_ == TimerWorker::kEnded) worker->Thread::Join();
      worker->state_ = TimerWorker::kRunning;
      try {
        worker->Thread::Start();
      } catch (std::exception& e) {
        worker->state_ = TimerWorker::kNotRunning;
        LOG(GENERAL, WARN, "Failed to start {}: {}", worker->GetName(), e.what());
        return false;
      }
    }
    idle_.erase(first);
    count--;
  }
  // Also true when the idle workers run out: for 5 jobs and 3 idle workers, 3 start and the other
  // jobs wait for a free worker.
  return true;
}

void TimerQueue::DeactivateWorker(TimerWorker* worker) {
  ScopedLock lock(queue_mutex_);
  idle_[worker->Id()] = worker;
}

void TimerQueue::TerminateSelf() {
  Thread::TerminateSelf();
  {
    // Run checks the flag and begins its wait under this lock; without it the wakeup could fall in
    // between and be missed for up to 60 s.
    ScopedLock lock(queue_mutex_);
    queue_cond_.notify_all();
  }
  for (auto& [id, worker] : workers_) worker->TerminateSelf();
  // One empty job per worker wakes those that wait; each leaves at its next flag check, so none
  // takes two.
  for (size_t i = 0; i < workers_.size(); i++) work_list_.Enqueue({});
}

void TimerQueue::Join() {
  // The timer thread goes first because it starts the workers; the loop then sees their final set.
  Thread::Join();
  for (auto& [id, worker] : workers_) {
    if (worker->State() != TimerWorker::kNotRunning) {
      worker->Thread::Join();
      worker->state_ = TimerWorker::kNotRunning;
    }
  }
  joined_all_ = true;
}

bool TimerQueue::TimedJoin(int /*ms*/) {
  Join();
  return true;
}
