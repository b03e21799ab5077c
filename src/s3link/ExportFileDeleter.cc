/*
 * Turns queued purge paths into deletions: a worker thread fetches one path at a time, unlinks the
 * file and then passes the same path to the directory step. Both steps test that the link purges
 * after export and that the path lies strictly below the link's root, so a record naming something
 * else ends as LormErr_DontExist with no unlink call. A worker ends when a fetch yields nothing or
 * when the job or application stops; in the latter case it also stops the queue.
 */
#include "s3link/ExportFileDeleter.h"

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"

namespace s3link::exporting {

namespace export_file_deleter {
namespace {

unsigned long ThreadHandle() {
  return static_cast<unsigned long>(pthread_self());
}

// The '/'-separated components of `path`, empty ones dropped.
std::vector<std::string> PurgePathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes path.size(), so a trailing '/' costs one more round whose empty component
  // is dropped: "/a//b/" gives "a" and "b", and an empty path gives no components.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace
}  // namespace export_file_deleter

bool IsStrictlyBelowRoot(const std::string& path, const std::string& root) {
  const std::vector<std::string> base = export_file_deleter::PurgePathParts(root);
  const std::vector<std::string> full = export_file_deleter::PurgePathParts(path);
  // The size test must come before std::equal, which reads base.size() components from full.
  // Comparing whole components keeps siblings apart: with root "/a/b", "/a/b//c" passes, while
  // "/a/bc/d" fails because "bc" differs from "b".
  if (path.empty() || path.front() != '/' || full.size() <= base.size()) return false;
  if (!std::equal(base.begin(), base.end(), full.begin())) return false;
  for (const std::string& part : full) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

FileDeleter::FileDeleter(int index, BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint,
                         ManyWriteManyReadQueue<std::string>* queue, std::shared_ptr<DFS> dfs)
    : Thread("s3link_delete" + std::to_string(index)),
      ops_(ops),
      link_(link),
      hint_(hint),
      queue_(queue),
      dfs_(std::move(dfs)) {}

void FileDeleter::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start FileDeleter id={}", export_file_deleter::ThreadHandle());
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<std::string> got = queue_->Fetch(1, this);
    if (got.empty()) break;
    DeleteOne(got.front());
  }
  // As the putters: a deleter that leaves early releases the scanners
  // waiting for room in the delete queue.
  if (!ops_->KeepRunning() || ops_->AppGone()) queue_->Stop();
  LOG(S3, INFO, "Stop FileDeleter id={}", export_file_deleter::ThreadHandle());
}

void FileDeleter::DeleteOne(const std::string& path) {
  // The failure count carries over from the file step into the directory step. Pauses grow as 0,
  // 1, 2, 3, 4 and then 5 seconds, so 21 failed unlinks sleep 90 seconds in total.
  int c = 0;
  LormErr r = LormErr_OK;
  for (;;) {
    if (ops_->AppGone()) return;
    r = DeleteFile(path);
    if (r == LormErr_OK || r == LormErr_DontExist) break;
    ops_->clock().SleepSeconds(std::min(c, kMaxPauseSeconds));
    LOG(S3, WARN, "Delete failed f={} link={} err={} retried={}", path, LockedLinkText(*link_), LormErrToStr(r), c);
    ++c;
    if (c >= kMaxTries) {
      LOG(S3, WARN, "Stop retry to delete f={} link={} err={}", path, LockedLinkText(*link_), LormErrToStr(r));
      break;
    }
  }
  for (;;) {
    if (ops_->AppGone()) return;
    r = DeleteDir(path);
    if (r == LormErr_OK || r == LormErr_DontExist || r == LormErr_NotEmpty) return;
    ops_->clock().SleepSeconds(std::min(c, kMaxPauseSeconds));
    LOG(S3, WARN, "Delete failed f={} link={} err={} retried={}", path, LockedLinkText(*link_), LormErrToStr(r), c);
    ++c;
    // This is the same limit as in the file step. If that step used up its 21 tries, c becomes 22
    // at the first failure here, so the directory gets a single try.
    if (c > kMaxTries - 1) {
      LOG(S3, WARN, "Stop retry to delete f={} link={} err={}", path, LockedLinkText(*link_), LormErrToStr(r));
      return;
    }
  }
}

LormErr FileDeleter::DeleteFile(const std::string& path) {
  if (!PurgesAfterExport(*link_)) return LormErr_OK;
  if (!IsStrictlyBelowRoot(path, link_->root_dir)) {
    // Only what lies below the link's root is the link's to remove.
    LOG(S3, WARN, "Skip purge of a path outside the link f={} link={}", path, link_->root_dir);
    return LormErr_DontExist;
  }
  return dfs_->UnlinkFile(path);
}

LormErr FileDeleter::DeleteDir(const std::string& path) {
  if (!PurgesAfterExport(*link_)) return LormErr_OK;
  if (path.empty() || path == link_->root_dir) return LormErr_DontExist;
  if (!IsStrictlyBelowRoot(path, link_->root_dir)) {
    LOG(S3, ERR, "Unexpected dir={} link={}", path, link_->root_dir);
    return LormErr_DontExist;
  }
  return dfs_->UnlinkDir(path, link_->root_dir);
}

}  // namespace s3link::exporting
