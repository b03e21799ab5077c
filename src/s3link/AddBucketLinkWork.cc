/*
 * Checks a request to link a directory to a bucket and, if it holds, has the link created. The
 * request's own values are tested first, then the bucket's configuration, the path limits and the
 * directory's state at its owning metadata server. A check that fails reports its error through
 * FailS3 and ends the work there, so CreateLink runs only after the others have passed.
 */
#include "s3link/AddBucketLinkWork.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "net/messages/records/EntryInfo.h"
#include "nodes/Node.h"
#include "s3/S3Store.h"

namespace s3link {

namespace {

// "." and ".." would make the checked path and the directory the metadata
// servers resolve two different things.
bool HasDotComponentOfLinkRoot(const Path& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // Whole components are compared, so names such as ".cache" or "..." pass, while "a/../b" does
    // not.
    const std::string component = path[i];
    if (component == "." || component == "..") return true;
  }
  return false;
}

}  // namespace

void AddBucketLinkWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request add bucket link dir={}", link_root_dir_);
}

bool AddBucketLinkWork::RefusedWithMaster() {
  // The empty test comes first, so a Path is built only from a non-empty directory.
  if (!link_root_dir_.empty() && bucket_id_ != 0 && !HasDotComponentOfLinkRoot(Path(link_root_dir_))) return false;
  FailS3(LormErr_InvalidArgument, "Failed to add bucket link for invalid dir or bucket id",
         fmt::format("Failed to add bucketlink root dir={} bucket id ={}", link_root_dir_, bucket_id_),
         LogSite::Named("Process"));
  return true;
}

void AddBucketLinkWork::AddBucketLink(BucketLinkOps& ops) {
  const S3BucketCfg bucket = ops.s3_store()->GetS3BucketCfg(bucket_id_);
  // Id 0 was refused earlier, so a 0 here can only mean that the lookup found no bucket.
  if (bucket.bucket_id == 0) {
    FailS3(LormErr_InvalidArgument, fmt::format("Failed to add bucketlink, bucket bucket id={} not exist", bucket_id_),
           LogSite::Named("Process"));
    return;
  }
  if (bucket.type != static_cast<uint8_t>(S3LibraryType::kAws)) {
    FailS3(LormErr_InvalidArgument, "Invalid bucket type, only supports aws sdk", LogSite::Named("Process"));
    return;
  }
  Path path(link_root_dir_);
  // Both limits are inclusive: 16 components and 1023 bytes pass, 17 or 1024 fail.
  if (!path.pathStr().empty() && (path.size() > kMaxRootDepth || path.pathStr().size() > kMaxRootLength)) {
    FailS3(LormErr_InvalidArgument, "Invalid root path, only depth <= 16 and length < 1024", LogSite::Named("Process"));
    return;
  }
  BucketLink record;
  record.root_dir = link_root_dir_;
  // One bucket serves both directions, so import and export get the same id.
  record.import_cfg.bucket_id = bucket_id_;
  record.export_cfg.bucket_id = bucket_id_;
  // The root of the file system is refused by CreateLink itself, before it
  // sends anything; asking its owner about it first would only add traffic.
  if (!path.pathStr().empty()) {
    EntryInfo entry;
    NodeRef owner;
    // The null tests must stay ahead of the lookup, which dereferences both pointers. A lookup
    // error is answered as an internal error, whatever its cause.
    if (!env_.meta_nodes || !env_.meta_mirror ||
        ManageHelper::GetEntryAndOwnerFromPath(path, false, false, *env_.meta_nodes, *env_.meta_mirror, entry, owner) !=
            LormErr_OK ||
        !owner) {
      FailS3(LormErr_InternalError, "Failed to get link root dir owner mds befor add bucket link",
             "Failed to get link root dir owner mds", LogSite::Named("Process"));
      return;
    }
    if (!ManageHelper::IsNotSetTieringOrBucketlink(*owner, &entry, false)) {
      FailS3(LormErr_InvalidArgument, "Failed to add bucket link, root dir has tiering or bucketlink",
             LogSite::Named("Process"));
      return;
    }
  }
  auto [err, link_id] = ops.CreateLink(record);
  // Unlike the checks above, which choose their own code, this passes on the error from CreateLink
  // unchanged.
  if (err != LormErr_OK) {
    FailS3(err, "Failed to add bucket link", fmt::format("Failed to create link, error={}", LormErrToStr(err)),
           LogSite::Named("Process"));
    return;
  }
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Add bucket link successfully link id={}", link_id);
  SetResult(LormErr_OK, fmt::format("Add bucket link successfully id={}", link_id));
}

}  // namespace s3link
