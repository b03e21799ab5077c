/*
 * Removes exported files in two stages joined by one queue. Each scanner pages through one
 * metadata group's purge records for the current run and adds the listed paths; each deleter
 * fetches a path, unlinks the file and then tries the directory step. Scanners count as producers
 * from construction until their listing ends. Paths come from remote records, so the deleters
 * check each one against the link's root before an unlink call.
 */
#include "s3link/ExportPurge.h"

#include <pthread.h>

#include <algorithm>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/toolkit/Log.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"

namespace s3link::exporting {

namespace {

unsigned long PurgeThreadHandle() { return static_cast<unsigned long>(pthread_self()); }

bool PurgeAfterExport(const BucketLink& link) { return link.purge && link.purge_timing == BucketLink::kPurgeAfterExport; }

// The '/'-separated components of `path`, empty ones dropped.
std::vector<std::string> PurgePathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// Both sides are compared as component lists, so the root itself fails because the sizes are
// equal. With root "/a/b", the path "/a/b/../c" matches the prefix but is refused for its ".."
// component. A root of "/" has no components, so an absolute path with at least one ordinary
// component passes.
bool IsStrictlyBelowRoot(const std::string& path, const std::string& root) {
  const std::vector<std::string> base = PurgePathParts(root);
  const std::vector<std::string> full = PurgePathParts(path);
  if (path.empty() || path.front() != '/' || full.size() <= base.size()) return false;
  if (!std::equal(base.begin(), base.end(), full.begin())) return false;
  for (const std::string& part : full) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

DbScaner::DbScaner(BucketLinkOps* ops, BucketLink* link, ManyWriteManyReadQueue<std::string>* queue,
                   uint32_t group_id)
    : Thread("linkkv_scan"), ops_(ops), link_(link), queue_(queue), group_id_(group_id) {
  // Done in the constructor so that a deleter started before this thread already finds the
  // producer registered.
  queue_->RegisterProducer();
}

void DbScaner::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start DbScaner id={} mds={}", PurgeThreadHandle(), group_id_);
  const std::string prefix = ExportRunPrefix(*link_);
  // The empty key asks for the first page; afterwards it holds the last key of the page before.
  std::string last;
  while (true) {
    LinkKvMsg request;
    request.op = LinkKvMsg::kList;
    request.size = kPageSize;
    request.key = last;
    request.prefix = prefix;
    request.user_id = 0xFFFFFFFF;
    RPC<LinkKvRespMsg> rpc(ops_->cluster_map(), LinkKvRespMsg::kType, ops_->clock());
    LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, group_id_, true, false);
    // Three kinds of failure are folded into r: a failed send, a missing response and an error
    // code inside the response. Past the check below, the response can be dereferenced.
    if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
    if (r == LormErr_OK && rpc.resp->result != 0) r = static_cast<LormErr>(rpc.resp->result);
    if (r != LormErr_OK) {
      LOG(S3, WARN, "Failed list kv from mds ={} link={} err={}", group_id_, LockedLinkText(*link_),
          LormErrToStr(r));
      // Since last has not moved, the next round asks for the same page, so a failure skips no
      // records. This test is what ends the loop when the job stops while the group keeps failing.
      if (!ops_->KeepRunning() || ops_->AppGone()) break;
      continue;
    }
    const LinkKvRespMsg& page = *rpc.resp;
    LOG(S3, DBG, "DbScaner list={} mds={} last={}", page.values.size(), group_id_, last);
    for (const std::string& path : page.values) {
      LOG(S3, CTX, "DbScaner path={}", path);
      queue_->Add(path, this);
    }
    // Moved on only after the whole page is queued.
    last = page.last_key;
    // A page below the limit is the last one. With 2500 records the pages hold 1000, 1000 and 500;
    // with exactly 2000, a third, empty page ends the loop.
    if (page.values.size() < kPageSize || !ops_->KeepRunning()) break;
  }
  LOG(S3, INFO, "End DbScaner id={} mds={}", PurgeThreadHandle(), group_id_);
  // Each way out of the loop leads here, so the queue does not keep counting a scanner that has
  // ended.
  queue_->UnregisterProducer();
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
  LOG(S3, INFO, "Start FileDeleter id={}", PurgeThreadHandle());
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<std::string> got = queue_->Fetch(1, this);
    if (got.empty()) break;
    DeleteOne(got.front());
  }
  LOG(S3, INFO, "Stop FileDeleter id={}", PurgeThreadHandle());
}

void FileDeleter::DeleteOne(const std::string& path) {
  // One count serves both loops. If the file went after 3 failures, the directory step starts at c
  // = 3, pauses 3 seconds after its first failure and has 18 tries left.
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
    // LormErr_NotEmpty is a normal end: the directory still holds other entries, so trying again
    // would not help.
    if (r == LormErr_OK || r == LormErr_DontExist || r == LormErr_NotEmpty) return;
    ops_->clock().SleepSeconds(std::min(c, kMaxPauseSeconds));
    LOG(S3, WARN, "Delete failed f={} link={} err={} retried={}", path, LockedLinkText(*link_), LormErrToStr(r), c);
    ++c;
    if (c > kMaxTries - 1) {
      LOG(S3, WARN, "Stop retry to delete f={} link={} err={}", path, LockedLinkText(*link_), LormErrToStr(r));
      return;
    }
  }
}

LormErr FileDeleter::DeleteFile(const std::string& path) {
  // Reporting OK when the link does not purge after export makes DeleteOne finish without a retry
  // and without removing anything.
  if (!PurgeAfterExport(*link_)) return LormErr_OK;
  if (!IsStrictlyBelowRoot(path, link_->root_dir)) {
    // Only what lies below the link's root is the link's to remove.
    LOG(S3, WARN, "Skip purge of a path outside the link f={} link={}", path, link_->root_dir);
    return LormErr_DontExist;
  }
  return dfs_->UnlinkFile(path);
}

LormErr FileDeleter::DeleteDir(const std::string& path) {
  if (!PurgeAfterExport(*link_)) return LormErr_OK;
  // The root is turned away quietly here. The comparison is textual, so "/a/b/" against the root
  // "/a/b" gets past it and is stopped by the next check, which logs an error.
  if (path.empty() || path == link_->root_dir) return LormErr_DontExist;
  if (!IsStrictlyBelowRoot(path, link_->root_dir)) {
    LOG(S3, ERR, "Unexpected dir={} link={}", path, link_->root_dir);
    return LormErr_DontExist;
  }
  // The root is passed along as well, to mark the limit of the directory removal.
  return dfs_->UnlinkDir(path, link_->root_dir);
}

}  // namespace s3link::exporting
