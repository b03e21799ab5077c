/*
 * Fetches one target's page of recycled entries and, separately, trims the merged pages of all
 * targets to what the caller returns. Process writes its page or its error into objects shared
 * with the caller, and then signals completion. The error slot is written only on failure, so the
 * caller has to set it to success beforehand.
 */
#include "recycle/ListRecycleFilesWork.h"

#include <set>
#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "nodes/NodeStoreServers.h"

namespace recycle {

ListRecycleFilesWork::ListRecycleFilesWork(Recycle bin, std::string last, bool prev, uint16_t target_id,
                                           std::shared_ptr<const RecycleOps::Context> ctx,
                                           std::shared_ptr<SynchronizedCounter> counter,
                                           std::shared_ptr<RecycleKvMap> files, std::shared_ptr<LormErr> err,
                                           std::shared_ptr<std::atomic<bool>> answered)
    : bin_(std::move(bin)),
      last_(std::move(last)),
      prev_(prev),
      target_id_(target_id),
      ctx_(std::move(ctx)),
      counter_(std::move(counter)),
      files_(std::move(files)),
      err_(std::move(err)),
      answered_(std::move(answered)) {}

ListRecycleFilesWork::~ListRecycleFilesWork() = default;

std::string ListRecycleFilesWork::StartKey(const Recycle& bin) {
  if (!bin.path.empty()) return "";
  // Fixed-width digits make the text order of keys match their time order. For bin 7 a marker of 0
  // gives T:7: and twenty zeros, while -1 becomes the largest unsigned value,
  // 18446744073709551615.
  return "T:" + std::to_string(bin.id) + ":" + StringTk::UInt64ToSortStr(static_cast<uint64_t>(bin.expire_time));
}

void ListRecycleFilesWork::Process(char*, unsigned, char*, unsigned) {
  const bool mirrored = ctx_->map.meta_nodes && ctx_->map.meta_nodes->IsRootMirrored();
  RecycleMdsOpMsg ask;
  ask.op = RecycleMdsOpMsg::kListFiles;
  ask.recycle_id = 0;
  ask.recycle = bin_;
  ask.prev = prev_;
  ask.num = kRecyclePageSize;
  ask.last = last_.empty() ? StartKey(bin_) : last_;
  rpc_ = std::make_unique<RPC<RecycleMdsOpRespMsg>>(ctx_->map, RecycleMdsOpRespMsg::kType, *ctx_->clock);
  const LormErr err = rpc_->SendWithRetry(ask, NODETYPE_Meta, target_id_, mirrored, false);
  if (err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to ListFiles err={}", LormErrToStr(err));
    *err_ = err;
  } else {
    // Moved, not copied: the answer is not read again.
    files_->merge(rpc_->resp->files);
  }
  // The release store publishes the page and error written above to a caller that reads the flag
  // with acquire. Flag and count must both come after those writes.
  if (answered_) answered_->store(true, std::memory_order_release);
  counter_->IncCount();
}

void CutRecyclePage(RecycleKvMap&& merged, bool prev, const std::string& dir, RecycleKvMap& files) {
  if (dir.empty()) {
    if (!prev) {
      files = std::move(merged);
      return;
    }
    // Walking from the end keeps the greatest keys: of 250 merged entries the last 100 stay. The
    // result map sorts them again, so the page still reads in ascending order.
    for (auto it = merged.rbegin(); it != merged.rend() && files.size() < kRecyclePageSize; ++it) files.insert(*it);
    return;
  }
  const size_t dir_len = dir.size();
  std::set<std::string> seen_dirs;
  // With dir /a/, the entries /a/b/x, /a/b/y and /a/f leave /a/b/x and /a/f when walking forward,
  // but /a/b/y stands for b/ when walking backward. Repeated sub-directories are passed over
  // without using up the page limit.
  auto take = [&](const std::pair<const std::string, RecycleKv>& entry) {
    const std::string& path = entry.second.path;
    const size_t slash = dir_len <= path.size() ? path.find('/', dir_len) : std::string::npos;
    if (slash == std::string::npos) {
      files.insert(entry);
      return;
    }
    if (seen_dirs.insert(path.substr(dir_len, slash - dir_len) + "/").second) files.insert(entry);
  };
  if (prev) {
    for (auto it = merged.rbegin(); it != merged.rend() && files.size() < kRecyclePageSize; ++it) take(*it);
  } else {
    for (auto it = merged.begin(); it != merged.end() && files.size() < kRecyclePageSize; ++it) take(*it);
  }
}

}  // namespace recycle
