// The tree scan of DFS: a depth-first walk through the metadata servers'
// listings that hands every non-directory entry to a callback and fills the
// caller's queues and counters.
//
// The walk keeps the order of a recursive descent (a directory's pages, its
// directory-queue entries, then each sub-directory in listing order with
// everything below it) but holds the pending sub-directories of every level
// in a heap-allocated stack, so a chain of directories as deep as the file
// system allows costs no call stack.
//
// A directory of more than one page has its next page listed by a
// prefetching thread while the scan hands the current page on: a page's
// handling then overlaps the round trip of the next instead of adding to it.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "namespace/dfs/DFS.h"
#include "namespace/dfs/ListPrefetcher.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/rpc/RPC.h"

namespace {

// How long undelivered location walks are retried, one a second.
constexpr int64_t kLocateRetryMs = 60000;

// Closes the directory's prefetch on every way out of its scan, so that no
// request of it is still in flight when the next directory starts or the
// scan returns.
class ScanDirPrefetchClose {
 public:
  explicit ScanDirPrefetchClose(std::unique_ptr<ListPrefetcher>& prefetcher) : prefetcher_(prefetcher) {}
  ~ScanDirPrefetchClose() {
    if (prefetcher_) prefetcher_->Close();
  }
  ScanDirPrefetchClose(const ScanDirPrefetchClose&) = delete;
  ScanDirPrefetchClose& operator=(const ScanDirPrefetchClose&) = delete;

 private:
  std::unique_ptr<ListPrefetcher>& prefetcher_;
};

}  // namespace

LormErr DFS::LocateForScan(ScanDirArgs& args) {
  DirInfo local;
  LormErr err = Locate(args.path, local);
  const int64_t first = clock_.NowMs();
  for (int retried = 1; err == LormErr_RpcSendFailed; ++retried) {
    if (clock_.NowMs() - first >= kLocateRetryMs) break;
    LOG(S3, ERR, "Failed to locate path={}, err={}, retried={}", args.path, LormErrToStr(err), retried);
    err = Locate(args.path, local);
    clock_.SleepSeconds(1);
  }
  args.owner = local.owner;
  args.entry = local.entry;
  if (err != LormErr_OK) {
    LOG(S3, ERR, "Failed to locate path={}, err={}", args.path, LormErrToStr(err));
    return err;
  }
  args.located = true;
  return LormErr_OK;
}

LormErr DFS::ScanOneDir(ScanDirArgs& args, ScanDirOut& out, std::atomic<bool>& run, const ScanCallback& callback,
                        std::vector<std::string>& subdirs, std::unique_ptr<ListPrefetcher>& prefetcher) {
  subdirs.clear();
  if (!args.located) {
    if (LormErr err = LocateForScan(args); err != LormErr_OK) return err;
  }
  Assert(args.owner != 0, args.path);
  LOG(S3, DBG, "Begin list dir, offset={}", args.offset);

  ListPrefetcher::Ask ask;
  ask.entry = args.entry;
  ask.owner = args.owner;
  ask.page_size = list_page_size_;
  ask.list_option = args.list_option;
  ask.hotsize = args.hotsize;
  ask.cold = args.cold;
  ScanDirPrefetchClose close_prefetch(prefetcher);
  bool prefetching = false;
  // The first page is listed here: a directory of one page needs no other
  // thread.
  ListPrefetcher::Page page = ListPrefetcher::ListOne(cluster_map_, clock_, ask, args.offset);
  uint64_t accepted = 0;
  for (;;) {
    if (page.err != LormErr_OK) {
      LOG(S3, ERR, "Failed to send list msg to mds, owner_mds_id={}, err={}", args.owner, LormErrToStr(page.err));
      subdirs.clear();
      return page.err;
    }
    const ListDirFromOffsetRespMsg& resp = *page.rpc->resp;
    const bool more = resp.names.size() == list_page_size_;
    args.offset = resp.new_server_offset;
    // The next page is on its way while this one is handled.
    if (more && !prefetching) {
      if (!prefetcher) prefetcher = std::make_unique<ListPrefetcher>(cluster_map_, clock_);
      prefetcher->Open(ask, args.offset);
      prefetching = true;
    }
    // The decoder checks names against types; the per-entry numbers may be
    // fewer than the entries and are read only where present.
    const size_t entries = std::min(resp.names.size(), resp.entry_types.size());
    std::vector<std::string> page_files;
    page_files.reserve(entries);
    for (size_t i = 0; i < entries; ++i) {
      std::string full;
      full.reserve(args.path.size() + 1 + resp.names[i].size());
      full.append(args.path).append(1, '/').append(resp.names[i]);
      LOG(S3, DBG, "Scanned sub={}. offset={}", full, args.offset);
      if (!run.load()) return LormErr_Interrupted;
      const uint8_t type = resp.entry_types[i];
      if (type == EntryInfo::kTypeDirectory) {
        subdirs.push_back(std::move(full));
        continue;
      }
      if (type < 2 || type > 7) continue;
      const LormErr answer = callback(full);
      if (answer == kScanIgnore) {
        LOG(S3, DBG, "Scanned fpath={} is ignored", full);
        continue;
      }
      if (answer == kScanUnclear) {
        LOG(S3, DBG, "Scanned fpath={} status not clear", full);
        ++out.count;
        if (out.total) ++*out.total;
        ++accepted;
        continue;
      }
      if (answer == kScanAccept) {
        LOG(S3, DBG, "Scanned fpath={} need to be uploaded", full);
        page_files.push_back(std::move(full));
        ++out.count;
        if (out.total) ++*out.total;
        ++accepted;
      }
      LOG(S3, DBG, "Scanned files count={}", out.count);
      if (out.extra1) out.extra1->push_back(i < resp.entry_values.size() ? resp.entry_values[i] : 0);
      if (out.extra2)
        out.extra2->push_back(i < resp.entry_signed_values.size()
                                  ? static_cast<uint64_t>(static_cast<int64_t>(resp.entry_signed_values[i]))
                                  : 0);
    }
    if (out.files) {
      // Under the cold filter a full queue means the consumers have enough
      // for now: the scan of this directory ends, without its descent.
      if (args.cold != -1 && out.files->Size() >= out.files->capacity()) {
        subdirs.clear();
        return LormErr_OK;
      }
      out.files->AddAll(std::move(page_files));
      // A stopped queue has nobody left to take from it (the consumers gave
      // up): its add returned without waiting for room, and the rest of the
      // walk would only be thrown away.
      if (out.files->IsStopped()) {
        subdirs.clear();
        return LormErr_Interrupted;
      }
    }
    if (!more) break;
    page = prefetcher->Next();
  }

  if (out.dirs) {
    if (!args.leaf_dirs) {
      for (const std::string& dir : subdirs) out.dirs->Add(dir);
    } else if (accepted > 0 && subdirs.empty()) {
      out.dirs->Add(args.path);
    }
  }
  return LormErr_OK;
}

LormErr DFS::ScanDir(ScanDirArgs& args, ScanDirOut& out, std::atomic<bool>& run, ScanCallback callback) {
  // Each level: its sub-directories in listing order and the next to visit.
  struct Level {
    std::vector<std::string> dirs;
    size_t next = 0;
  };
  std::vector<Level> stack(1);
  // Made by the first directory of more than one page; joined when the
  // scan returns.
  std::unique_ptr<ListPrefetcher> prefetcher;
  if (LormErr err = ScanOneDir(args, out, run, callback, stack.back().dirs, prefetcher); err != LormErr_OK)
    return err;
  // Every directory is visited once and each visit pushes at most one level,
  // so the loop ends after the tree's directories.
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.dirs.size()) {
      stack.pop_back();
      continue;
    }
    args.path = std::move(top.dirs[top.next++]);
    args.owner = 0;
    args.located = false;
    args.offset = 0;
    std::vector<std::string> below;
    const LormErr err = ScanOneDir(args, out, run, callback, below, prefetcher);
    if (err == LormErr_Interrupted) return err;
    // A sub-directory that cannot be listed (removed meanwhile, say) was
    // logged and is passed over.
    if (err == LormErr_OK && !below.empty()) stack.push_back(Level{std::move(below), 0});
  }
  return LormErr_OK;
}
