// s3link::exporting::Control: the threads of one export job. A lister
// walks the link's tree and queues every file in the export scope; n
// putters upload each queued file (the storage targets send its parts),
// mark its chunks uploaded and record its new S3 identity at its owner;
// the progress reporter and the state checker run beside them; after the
// putters, the purge removes the exported files when the link asks for it:
// one DbScaner per metadata mirror group lists the run's purge records and
// FileDeleters remove what they name.
// Start first drops the link's leftover purge records at every metadata
// mirror group.
//
// Ownership: the control owns its threads and the path queue; the
// operations object and the link belong to the caller and outlive it.
//
// Threading: Start and Join belong to the job's thread. The putters share
// the link and count under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "namespace/dfs/DFS.h"
#include "s3link/BucketLinkExportHint.h"
#include "s3link/ExportFileDeleter.h"
#include "s3link/ExportFilePutter.h"
#include "s3link/ExportFilesLister.h"
#include "s3link/Reporter.h"
#include "s3link/StateResyncer.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace exporting {

// The export scopes of a link's export configuration.
inline constexpr uint8_t kScopeNone = 1;
inline constexpr uint8_t kScopeAll = 2;
inline constexpr uint8_t kScopeDirtyOnly = 3;
inline constexpr uint8_t kScopePattern = 4;
inline constexpr uint8_t kScopePrefix = 5;
inline constexpr uint8_t kScopeDirtyWithPattern = 6;
inline constexpr uint8_t kScopeDirtyWithPrefix = 7;
// The name rules and the ETag scopes.
inline constexpr uint8_t kNameSame = 1;
inline constexpr uint8_t kNameSuffix = 2;
inline constexpr uint8_t kDontCheckETag = 0;
inline constexpr uint8_t kCheckETag = 1;
// IsInExportScope: in scope, but the targets hold nothing to upload.
inline constexpr LormErr kFileClean = static_cast<LormErr>(1);

class Control {
 public:
  // The most paths the path queue and the purge's delete queue hold.
  static constexpr unsigned kQueueCapacity = 100000;
  static constexpr int kReportInterval = 5;

  // `queue_capacity` bounds both queues (the job's own size by default).
  Control(BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint, int n,
          unsigned queue_capacity = kQueueCapacity);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void Start();
  void Join();
  // Drops the link's purge records (`all`) or this run's at every
  // metadata mirror group; each group is asked until it accepts or the
  // application ends.
  void DropKv(bool all);

 private:
  // Removes the files this run exported (the link asks for a purge after
  // export), then drops the run's purge records.
  void Purge();

  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const BucketLinkExportHint hint_;
  const unsigned queue_capacity_;
  ManyWriteManyReadQueue<std::string> paths_;
  const int n_;
  std::unique_ptr<Reporter> reporter_;
  std::unique_ptr<FilesLister> lister_;
  std::unique_ptr<StateResyncer> resyncer_;
  std::vector<std::unique_ptr<FilePutter>> putters_;
  // Made and ended by Purge.
  std::vector<std::unique_ptr<FileDeleter>> deleters_;
};

// The purge record key prefix of a run: link id and run start time.
std::string ExportRunPrefix(const BucketLink& link);
// Whether the link asks for its exported files to be removed after the run.
bool PurgesAfterExport(const BucketLink& link);

}  // namespace exporting
}  // namespace s3link
