#include "s3/client/transfer/PooledThreadExecutor.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/threading/Thread.h"
#include "common/toolkit/Log.h"

namespace aws {

namespace {

// How long an idle worker waits before it looks at the stop flag again; the
// stop also wakes it at once.
constexpr auto kIdleWait = std::chrono::seconds(1);
// Joining a worker that still runs a task is logged at this interval.
constexpr int kJoinLogMs = 5000;

}  // namespace

class PooledThreadExecutor::Worker : public Thread {
 public:
  Worker(PooledThreadExecutor& executor, std::string name) : Thread(std::move(name)), executor_(executor) {}

 protected:
  void Run() override { executor_.WorkLoop(); }

 private:
  PooledThreadExecutor& executor_;
};

PooledThreadExecutor::PooledThreadExecutor(size_t pool_size, std::string name)
    : pool_size_(pool_size > 0 ? pool_size : 1), name_(std::move(name)) {}

PooledThreadExecutor::~PooledThreadExecutor() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    ScopedLock lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    workers = std::move(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) {
    worker->TerminateSelf();
    // A running task ends by its own bounds (time-outs, cancel flags).
    while (!worker->TimedJoin(kJoinLogMs))
      LOG(S3, WARN, "Executor thread {} is still running a task", worker->GetName());
  }
}

bool PooledThreadExecutor::Submit(std::function<void()> task) {
  UniqueLock lock(mutex_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  if (tasks_.size() > idle_ && workers_.size() < pool_size_) {
    auto worker = std::make_unique<Worker>(*this, name_ + std::to_string(workers_.size() + 1));
    try {
      worker->Start();
      workers_.push_back(std::move(worker));
    } catch (const std::exception& e) {
      LOG(S3, ERR, "Failed to start executor thread {}: {}", worker->GetName(), e.what());
      if (workers_.empty()) {
        tasks_.pop_back();
        return false;
      }
    }
  }
  lock.Unlock();
  wake_.notify_one();
  return true;
}

size_t PooledThreadExecutor::ThreadCount() const {
  ScopedLock lock(mutex_);
  return workers_.size();
}

void PooledThreadExecutor::WorkLoop() {
  UniqueLock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      ++idle_;
      wake_.wait_for(lock.Native(), kIdleWait, [this]() REQUIRES(mutex_) { return stopping_ || !tasks_.empty(); });
      --idle_;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.Unlock();
    try {
      task();
    } catch (const std::exception& e) {
      LOG(S3, ERR, "Executor task failed: {}", e.what());
    }
    // The task's captures go before the lock is taken again.
    task = nullptr;
    lock.Lock();
  }
}

}  // namespace aws
