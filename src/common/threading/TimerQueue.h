// TimerQueue: one-shot delayed jobs. The queue's thread "timerq" waits for the
// earliest due time and hands due jobs, in due-time order (enqueue order for
// equal due times), to a small pool of TimerWorker threads "timerw<id>" that
// it starts on demand. A job that must repeat enqueues itself again.
//
// A job that throws is caught and logged by its worker and handed to the
// application like any module exception; it never ends the process.
//
// Threading: Enqueue and cancel may be called from any thread, also from a
// running job. The owner calls TerminateSelf and Join; the destructor does so
// itself when the owner did not.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"

class TimerQueue;

// The jobs that are due and wait for a worker; first in, first out.
class TimerWorkList {
 public:
  void Enqueue(std::function<void()> job);
  // Takes the front job, waiting once for at most `ms` (0: no wait) when the
  // list is empty. First: whether a job was taken.
  std::pair<bool, std::function<void()>> Deque(int ms);
  unsigned long WaitingItems();

 private:
  Mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
};

class TimerWorker : public Thread {
 public:
  enum RunState : uint64_t { kNotRunning = 0, kRunning = 1, kEnded = 2 };

  TimerWorker(TimerQueue& queue, TimerWorkList& list, unsigned id, bool permanent,
              std::chrono::milliseconds idle_end);
  ~TimerWorker() override;

  // Starts the thread unless it runs; joins an ended one first. Propagates
  // the failure of Thread::Start with the state back at 0.
  void Start();
  // Joins the thread (no stop request) and resets the state.
  void Stop();

  unsigned Id() const { return id_; }
  bool IsPermanent() const { return permanent_; }
  uint64_t State() const { return state_.load(); }

 protected:
  void Run() override;

 private:
  friend class TimerQueue;
  void RunJob(std::function<void()>& job);

  TimerQueue& queue_;
  TimerWorkList& list_;
  const bool permanent_;
  const unsigned id_;
  const std::chrono::milliseconds idle_end_;
  std::atomic<uint64_t> state_{kNotRunning};
};

class TimerQueue : public Thread {
 public:
  using Clock = std::chrono::steady_clock;

  struct EntryHandle {
    TimerQueue* queue = nullptr;
    Clock::time_point due;
    uint64_t seq = 0;
  };

  // Creates `total_workers` workers (ids below `permanent_workers` are
  // permanent) and starts the timer thread. A non-permanent worker ends after
  // `idle_end` without a job.
  TimerQueue(unsigned permanent_workers, unsigned total_workers,
             std::chrono::milliseconds idle_end = std::chrono::milliseconds(10000));
  ~TimerQueue() override;

  // Runs `job` once, `delay` after now (at once for 0 or less).
  EntryHandle Enqueue(std::chrono::milliseconds delay, std::function<void()> job);
  // Removes the entry if it still waits; a job already handed on runs.
  void cancel(const EntryHandle& handle);

  // Stops the timer thread and all workers; waiting entries never run.
  void TerminateSelf() override;
  // Joins the timer thread and every started worker.
  void Join() override;
  // Join(), then true: the time limit is not applied.
  bool TimedJoin(int ms) override;

  // Starts idle workers for `count` waiting jobs; false when a start failed.
  // The timer thread calls it.
  bool RequestWorkers(unsigned count) REQUIRES(queue_mutex_);
  // Puts a worker back among the idle ones.
  void DeactivateWorker(TimerWorker* worker);

  size_t NumEntries();
  const TimerWorker& GetWorker(unsigned id) const { return *workers_.at(id); }

 protected:
  void Run() override;

 private:
  using Key = std::pair<Clock::time_point, uint64_t>;

  Mutex queue_mutex_;
  std::condition_variable queue_cond_;

  uint64_t seq_ GUARDED_BY(queue_mutex_) = 0;
  std::map<Key, std::function<void()>> entries_ GUARDED_BY(queue_mutex_);
  std::map<unsigned, TimerWorker*> idle_ GUARDED_BY(queue_mutex_);

  TimerWorkList work_list_;
  // Built by the constructor, read only afterwards.
  std::map<unsigned, std::shared_ptr<TimerWorker>> workers_;
  bool joined_all_ = false;
};
