// task::Report ("taskreport"): the progress reporter of a preload task. It
// sends the task's record to the master every period and, at its end, once
// more with the final status: Success when the task's work marked the run
// finished, Abort when the engine stops; an Abort answer from the master
// stops the preloaders and the queue and leaves the status as it was. Its
// last act clears the scan flag, which ends a directory scan still running.
//
// Ownership: borrows the task's work, which joins it last.
//
// Threading: its own thread; Finish from the work's thread; the record is
// copied under the work's counter lock.
#pragma once

#include <atomic>

#include "common/threading/Thread.h"

namespace task {

class PreloadTaskWorker;

class Report : public Thread {
 public:
  explicit Report(PreloadTaskWorker* worker);

  // The walk and every preloader have ended.
  void Finish() { finished_.store(true); }

 protected:
  void Run() override;

 private:
  PreloadTaskWorker* const worker_;
  // Thread-safe by itself.
  std::atomic<bool> finished_{false};
};

}  // namespace task
