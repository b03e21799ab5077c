/*
 * Turns an object key into a path below the link's root and creates or unlinks the file there
 * through the DFS client. Both methods check the key before they send anything. Creation walks the
 * path from the top, handing each directory to the step below it, then reads the last directory
 * back from the client's cache to create the file in it. Nothing is kept between calls, so a
 * repeated walk starts from the root again.
 */
#include "s3link/receiver/SubscribeFileProcessor.h"

#include <string>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "s3link/ImportListing.h"
#include "s3link/LinkJobText.h"

namespace s3link::subscribe {

LormErr FileProcessor::CreateOne(tiering::ObjectMeta& object, bool use_cache) {
  if (!importing::IsImportableKey(object.key)) {
    LOG(S3, INFO, "Invalid obj path={} link={}", object.key, LockedLinkText(*link_));
    return LormErr_NotSupported;
  }
  const std::string path = link_->root_dir + "/" + object.key;
  std::vector<std::string> parts;
  StringTk::explode(path, '/', &parts);
  if (parts.empty()) return LormErr_NotSupported;
  const std::string name = parts.back();
  parts.pop_back();
  DFS::DirInfoPtr parent;
  std::string dir_path = "/";
  // With the parts "data" and "a" the walk asks for "/data" and then "/data/a", and leaves
  // dir_path as "/data/a/". The first step has no parent, so it passes a null entry with owner and
  // project 0.
  for (const std::string& part : parts) {
    dir_path += part;
    auto [err, dir] = dfs_->CreateAndCacheDir(parent ? &parent->entry : nullptr, parent ? parent->owner : 0,
                                              dir_path, use_cache, parent ? parent->project_id : 0, 0,
                                              link_->link_id);
    if (err != LormErr_OK) {
      LOG(S3, WARN, "Failed to create and cache dir={} err={}", dir_path, LormErrToStr(err));
      return err;
    }
    parent = dir;
    dir_path += "/";
  }
  const uint64_t project_id = parent ? parent->project_id : 0;
  // The project is that of the deepest directory, so the check has to follow the walk. Project 0
  // is never checked.
  if (project_id != 0 && inode_quota_.get()(project_id)) {
    LOG(S3, WARN, "Failed to create file={} project_id={} err={}", object.key, project_id,
        LormErrToStr(LormErr_QuotaExceeded));
    return LormErr_QuotaExceeded;
  }
  // The cache key of the parent: the path without its trailing "/" (the
  // root "/" for a link at the top).
  const std::string parent_path = dir_path.size() > 1 ? dir_path.substr(0, dir_path.size() - 1) : dir_path;
  DFS::DirInfoPtr cached = dfs_->SearchDirInfo(parent_path);
  if (!cached) {
    LOG(S3, WARN, "SearchDirInfo failed maybe deleted dir={} key={}", parent_path, object.key);
    return LormErr_DontExist;
  }
  // A shallow copy: `cached` keeps the pattern it points to alive.
  DFS::DirInfo dir = *cached;
  const LormErr r = dfs_->CreateFile(dir, name, object.key, link_->link_id, static_cast<int64_t>(object.size),
                                     object.etag, object.async_data, object.meta_and_data, path);
  // The repeat passes use_cache as false, so it cannot recurse a second time.
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to create file={} err={} use_cache={}", object.key, LormErrToStr(r), use_cache ? 1 : 0);
    // The cached parent was removed behind the cache's back: walk again
    // with every directory looked up at its owner.
    if (r == LormErr_DontExist && use_cache) return CreateOne(object, false);
  }
  return r;
}

LormErr FileProcessor::DeleteOne(tiering::ObjectMeta& object) {
  if (!importing::IsImportableKey(object.key)) {
    LOG(S3, INFO, "Invalid obj path={} link={}", object.key, LockedLinkText(*link_));
    return LormErr_NotSupported;
  }
  const std::string path = link_->root_dir + "/" + object.key;
  bool is_file = false;
  // Asked before the unlink, so that a key which matches a directory is refused with nothing
  // removed.
  LormErr r = dfs_->IsFile(path, is_file);
  if (r != LormErr_OK) return r;
  if (!is_file) {
    LOG(S3, WARN, "fpath={} not a file. not subscribe it.", path);
    return LormErr_NotSupported;
  }
  r = dfs_->UnlinkFile(path);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "UnlinkFile failed f={} err={}", path, LormErrToStr(r));
    return r;
  }
  return LormErr_OK;
}

}  // namespace s3link::subscribe
