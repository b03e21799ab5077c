#include "s3link/WorkerControl.h"

#include <string>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Work.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Log.h"

namespace s3link {

WorkerControl::WorkerControl(std::shared_ptr<MultiWorkQueue> queue) : queue_(std::move(queue)) {}

WorkerControl::~WorkerControl() = default;

void WorkerControl::FillWorkerList(unsigned n) {
  for (unsigned k = 1; k <= n; ++k) {
    auto worker = std::make_shared<Worker>("s3link" + std::to_string(k), queue_, QueueWorkType_DIRECT);
    worker->SetBufferLengths(kWorkerBufLen, kWorkerBufLen, 0);
    workers_.push_back(std::move(worker));
  }
}

void WorkerControl::StartWorkers() {
  LOG(S3, INFO, "Start dynamic workers nr={}", workers_.size());
  for (auto& worker : workers_) worker->Start();
}

void WorkerControl::StopWorkers() {
  LOG(S3, INFO, "Stop dynamic workers nr={}", workers_.size());
  if (workers_.empty()) return;
  for (auto& worker : workers_) worker->TerminateSelf();
  // A worker blocked on the empty queue sees its stop flag only once it
  // wakes: one harmless work per worker wakes each of them.
  for (size_t i = 0; i < workers_.size(); ++i) queue_->AddDirectWork(new DummyWork());
  for (auto& worker : workers_) worker->Join();
}

}  // namespace s3link
