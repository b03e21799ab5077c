// s3link::subscribe::FileProcessor: the two file-system changes an S3
// event of a subscribed link makes: the stub file of a created object (the
// missing directories of its path first, then a metadata-only file with
// the object's identity, as the import makes one), and the removal of the
// file of a removed object. Unlike the import's creator it neither asks
// the bucket (the event processing did) nor retries communication
// failures (the request's retry budget belongs to the event processing);
// a file creation that finds its cached directory gone is retried once
// with every directory looked up afresh.
//
// Keys go through the import's key rule (IsImportableKey): a key that
// could name something outside the link's root, or no file at all, is
// logged and refused with NotSupported before anything is sent.
//
// Ownership: the client and the link belong to the caller and outlive the
// processor. Threading: one thread at a time.
#pragma once

#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/records/BucketLink.h"
#include "s3/S3IORecords.h"

namespace s3link::subscribe {

class FileProcessor {
 public:
  // `inode_quota` tells whether a project has used up its inode quota.
  FileProcessor(DFS* dfs, const BucketLink* link, Required<DFS::InodeQuotaCheck> inode_quota)
      : dfs_(dfs), link_(link), inode_quota_(std::move(inode_quota)) {}

  // OK when created; AlreadyExist when the file exists; NotSupported for a
  // key that names no file; QuotaExceeded; DontExist when the parent
  // directory cannot be found; the directory or file creation's error.
  [[nodiscard]] LormErr CreateOne(tiering::ObjectMeta& object, bool use_cache);
  // OK when removed; NotSupported when the path is not a regular file (or
  // the key names no file); the lookup's or the removal's error.
  [[nodiscard]] LormErr DeleteOne(tiering::ObjectMeta& object);

 private:
  DFS* const dfs_;
  const BucketLink* const link_;
  const Required<DFS::InodeQuotaCheck> inode_quota_;
};

}  // namespace s3link::subscribe
