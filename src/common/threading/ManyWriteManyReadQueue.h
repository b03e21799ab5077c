// ManyWriteManyReadQueue<T>: a bounded first-in first-out queue between the
// producer and consumer threads of a pipeline. Producers block while it is
// full, consumers while it is empty, both in timed steps (1000 ms by
// default) so that they notice a stop request or the end of all producers.
//
// Producer protocol: RegisterProducer() when set up, UnregisterProducer()
// after the last item; Stop() tells everyone to give up. An empty Fetch
// result means: stopped, or every registered producer has ended and nothing
// is left.
//
// Threading: any number of producers and consumers. One mutex guards the
// items; the stop flag and the producer count are atomics, read under the
// mutex at every wait step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"

template <typename T>
class ManyWriteManyReadQueue {
 public:
  explicit ManyWriteManyReadQueue(unsigned int capacity,
                                  std::chrono::milliseconds add_wait = std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds fetch_wait = std::chrono::milliseconds(1000))
      : capacity_(capacity), add_wait_(add_wait), fetch_wait_(fetch_wait) {}
  ManyWriteManyReadQueue(const ManyWriteManyReadQueue&) = delete;
  ManyWriteManyReadQueue& operator=(const ManyWriteManyReadQueue&) = delete;

  // Appends a copy of `item`. Waits while the queue holds more than its
  // capacity; returns without adding once the queue is stopped. A caller
  // whose `thread` is stopping appends even to a full queue.
  void Add(T item, Thread* thread = nullptr) {
    UniqueLock lock(mutex_);
    while (items_.size() > capacity_) {
      if (stop_) return;
      if (thread && thread->IsTerminating()) break;
      not_full_.wait_for(lock.Native(), add_wait_);
    }
    items_.push_back(std::move(item));
    not_empty_.notify_all();
  }

  // Appends `items` in order, each as Add would, but wakes the consumers
  // once per run of items added rather than once per item, so that a
  // producer handing over a batch does not pay a wake-up for each. Stops
  // adding once the queue is stopped.
  void AddAll(std::vector<T> items, Thread* thread = nullptr) {
    UniqueLock lock(mutex_);
    bool added = false;
    for (T& item : items) {
      while (items_.size() > capacity_) {
        if (stop_) break;
        if (thread && thread->IsTerminating()) break;
        if (added) {
          not_empty_.notify_all();
          added = false;
        }
        not_full_.wait_for(lock.Native(), add_wait_);
      }
      if (stop_ && items_.size() > capacity_) break;
      items_.push_back(std::move(item));
      added = true;
    }
    if (added) not_empty_.notify_all();
  }
  // Takes the next item: one item, or none when the queue is empty and will
  // stay so. `max_items` and `thread` are not consulted.
  std::vector<T> Fetch(int max_items = 1, Thread* thread = nullptr) {
    (void)max_items;
    (void)thread;
    std::vector<T> result;
    UniqueLock lock(mutex_);
    while (items_.empty()) {
      if (stop_) return result;
      if (producers_registered_ && producer_count_ <= 0) return result;
      not_empty_.wait_for(lock.Native(), fetch_wait_);
    }
    result.push_back(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_all();
    return result;
  }

  void RegisterProducer() {
    producers_registered_ = true;
    producer_count_++;
  }
  // Ends one producer and wakes every waiter.
  void UnregisterProducer() {
    producer_count_--;
    WakeAll();
  }
  // Tells producers and consumers to give up; queued items are still handed
  // out.
  void Stop() {
    stop_ = true;
    WakeAll();
  }
  bool IsStopped() const { return stop_.load(); }
  int ProducerCount() const { return producer_count_.load(); }
  // The count beyond which Add waits.
  unsigned int capacity() const { return capacity_; }
  size_t Size() {
    ScopedLock lock(mutex_);
    return items_.size();
  }

 private:
  void WakeAll() {
    // Taking the mutex orders the wake-up after a waiter's test.
    { ScopedLock lock(mutex_); }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // Constant after construction.
  const unsigned int capacity_;
  const std::chrono::milliseconds add_wait_;
  const std::chrono::milliseconds fetch_wait_;

  Mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_ GUARDED_BY(mutex_);

  // Thread-safe by themselves.
  std::atomic<bool> stop_{false};
  std::atomic<int> producer_count_{0};
  std::atomic<bool> producers_registered_{false};
};
