// s3link::WorkerControl: the pool of dynamic worker threads of one link job
// (an import, an export, a preload task) with the work queue they serve.
// The chunk requests of the job's file operations are queued here as direct
// works, so the number of chunk requests in flight is the number of
// workers.
//
// Ownership: shared between the link operations object and the job that
// made it. Releasing the last reference releases the workers and the queue
// but does not stop running workers: the owner calls StopWorkers first.
//
// Threading: FillWorkerList, StartWorkers and StopWorkers belong to the
// owning job's thread; the queue is thread-safe and takes works from any
// job thread.
#pragma once

#include <memory>
#include <vector>

class MultiWorkQueue;
class Worker;

namespace s3link {

class WorkerControl {
 public:
  // Each worker's input and output buffers; the chunk works use neither,
  // but a worker is built with both.
  static constexpr uint64_t kWorkerBufLen = 1048576;

  explicit WorkerControl(std::shared_ptr<MultiWorkQueue> queue);
  ~WorkerControl();
  WorkerControl(const WorkerControl&) = delete;
  WorkerControl& operator=(const WorkerControl&) = delete;

  // Appends n workers "s3link1" .. "s3link<n>", not started.
  void FillWorkerList(unsigned n);
  void StartWorkers();
  // Stops and joins every worker of the list; the list stays.
  void StopWorkers();

  const std::shared_ptr<MultiWorkQueue>& queue() const { return queue_; }
  size_t WorkerCount() const { return workers_.size(); }

 private:
  // Constant after construction.
  const std::shared_ptr<MultiWorkQueue> queue_;
  // The owning job's thread only.
  std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace s3link
