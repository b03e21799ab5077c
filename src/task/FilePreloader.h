// task::FilePreloader ("taskpreload", every one of a task alike): a
// consumer of a preload task's queue. For each path it reads the file's
// description, finds the buckets of its tiering configuration (asked from
// the master; a tiering id wins over a link id) or of its bucket link,
// imports the file's data through the storage targets (BucketLinkOps::
// ImportFile, whose communication failures are retried, 11 attempts with
// pauses of 1 to 10 s), then records layer 3 at the file's metadata server.
// It stops after the file in hand once the master aborted the task or the
// engine stops, and when the queue is drained with no producer left.
//
// Ownership: borrows the task's work, which joins it before it goes.
//
// Threading: its own thread; the link operations and the file-system
// client are shared with the task's other threads and are thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/threading/Thread.h"
#include "net/messages/s3/records/S3TieringCfg.h"

namespace task {

class PreloadTaskWorker;

class FilePreloader : public Thread {
 public:
  // Import attempts of one file; the pause after attempt r is r seconds.
  static constexpr int kImportAttempts = 11;

  explicit FilePreloader(PreloadTaskWorker* worker);

  // True when the data of the file at `path` was imported (a failed layer
  // update included); false for a file that could not be imported, that
  // has no S3 copy or no link or tiering, or that was left because the
  // engine stops.
  bool PreloadOne(std::string& path);
  // Replaces `configs` by the tiering configurations the master lists for
  // `tiering_id`; false, with `configs` untouched, when no master answered.
  bool RequestTiering(std::list<S3TieringCfg>& configs, uint32_t tiering_id);

 protected:
  void Run() override;

 private:
  // Whether the preloader must stop before its next file.
  bool MustStop();

  PreloadTaskWorker* const worker_;
};

}  // namespace task
