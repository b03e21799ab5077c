/*
 * Answers a request for one page of a bin's recycled entries. Run first lets CheckArgs validate
 * the request and rewrite mode and key, then looks up the bin, checks that the directory lies in
 * it, fetches the page and copies it into the response. The order matters: ListFiles must see the
 * rewritten mode and key, and the bin's record supplies the retention days used for each expiry.
 */
#include "recycle/ListFileInRecycleWork.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"

namespace recycle {
namespace {

constexpr uint64_t kRecycleDayMs = 86400000;
constexpr size_t kListedPageMost = 100;

}  // namespace

ListFileInRecycleWork::ListFileInRecycleWork(SynchronizedCounter* counter,
                                             PaskAgent::ListFilesInRecycleResponse* response,
                                             std::shared_ptr<RecycleOps> ops, uint32_t id, std::string dir_path,
                                             std::string key, uint32_t list_mode, std::string begin_time,
                                             std::string end_time)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      response_(response),
      id_(id),
      dir_path_(std::move(dir_path)),
      key_(std::move(key)),
      list_mode_(list_mode),
      begin_time_(std::move(begin_time)),
      end_time_(std::move(end_time)) {}

// The exact reason goes only to the log; Run answers each of these refusals with the same general
// text.
bool ListFileInRecycleWork::Refuse(const std::string& why) {
  LOG(RECYCLE, WARN, "{}", why);
  return false;
}

// The listing's expire_time is used here as a time marker to start from, not as a number of days.
bool ListFileInRecycleWork::CheckArgs(Recycle& listing) {
  if (id_ == 0) return Refuse("Failed to list recycle file for id not specified");
  listing.id = id_;
  listing.path = dir_path_;
  if (dir_path_.empty()) {
    switch (list_mode_) {
      case kFirstPage:
        if (!key_.empty()) return Refuse("Failed to list recycle file for first page no need last key");
        listing.expire_time = static_cast<int64_t>(StringTk::StrToUInt64(begin_time_));
        return true;
      case kNextPage:
        if (key_.empty()) return Refuse("Failed to list next recycle file for key not specified");
        listing.expire_time = 0;
        return true;
      case kPrevPage:
        if (key_.empty()) return Refuse("Failed to list prev recycle file for last key not specified");
        listing.expire_time = 0;
        return true;
      case kLastPage:
        list_mode_ = kPrevPage;
        key_.clear();
        // With the key cleared, the listing starts from the time marker, so the largest int64
        // value puts the start past any real time and the backward walk yields the newest entries.
        listing.expire_time = std::numeric_limits<int64_t>::max();
        return true;
      // An unknown mode is let through with the marker Run has set, and is listed forward because
      // only kPrevPage walks backward.
      default:
        return true;
    }
  }
  // Directory keys have the form P:<id>:<path>, so bin 7 and directory /a/ give P:7:/a/.
  const std::string prefix = "P:" + std::to_string(id_) + ":" + dir_path_;
  if (list_mode_ == kLastPage) {
    list_mode_ = kPrevPage;
    key_ = prefix + "/";
    return true;
  }
  if (list_mode_ == kFirstPage && dir_path_.back() != '/')
    return Refuse(fmt::format("Failed to list subdir recycle file for invalid path={}", dir_path_));
  if (key_.empty() && list_mode_ == kNextPage) return Refuse("Failed to list next recycle file for key not specified");
  if (key_.empty() && list_mode_ == kPrevPage)
    return Refuse("Failed to list prev recycle file for last key not specified");
  if (!begin_time_.empty()) return Refuse("Failed to list recycle file for only support list by path or time");
  // A key from another directory or bin would start the page outside the requested directory. An
  // empty key is still possible here, for a first page.
  if (!key_.empty() && !key_.starts_with(prefix))
    return Refuse(fmt::format("Failed to list subdir file for key not in dir={}", dir_path_));
  return true;
}

void ListFileInRecycleWork::PrintRecycleKv(const RecycleKvMap& page, bool by_dir, const std::string& dir,
                                           uint64_t expiration_days) {
  const uint64_t end = StringTk::StrToUInt64(end_time_);
  const uint64_t begin = StringTk::StrToUInt64(begin_time_);
  size_t shown = 0;
  for (const auto& [key, entry] : page) {
    // The limit counts entries shown, not those the time window skips. It is needed because a
    // forward listing of a whole bin can bring up to 100 entries from each target.
    if (shown == kListedPageMost) break;
    if ((end != 0 && entry.recycled_time > end) || (begin != 0 && entry.recycled_time < begin)) continue;
    PaskAgent::RecycleFileInfo* info = response_->add_recycle_file_info();
    std::string path = entry.path;
    // An entry that does not reach below the directory is shown whole: a
    // cut would name a place it is not.
    if (by_dir && path.size() >= dir.size()) {
      // With dir /a/, the path /a/b/c becomes b/c and is then cut to b/, keeping the slash that
      // marks a sub-directory; /a/f becomes f.
      path = path.substr(dir.size());
      const size_t slash = path.find('/');
      if (slash != std::string::npos) path.resize(slash + 1);
    }
    info->set_path(path);
    info->set_key(key);
    info->set_eid(entry.eid);
    info->set_size(entry.size);
    info->set_recycled_time(entry.recycled_time);
    // Recycle time is in milliseconds and retention in days: 7 days add 604800000.
    info->set_expiration(entry.recycled_time + expiration_days * kRecycleDayMs);
    info->set_owner_mds_id(entry.owner_mds_id);
    ++shown;
  }
}

void ListFileInRecycleWork::Run() {
  LOG(RECYCLE, DBG, "Incoming rpc request list file in recycle id={}", id_);
  Recycle listing;
  listing.expire_time = begin_time_.empty() ? -1 : static_cast<int64_t>(StringTk::StrToUInt64(begin_time_));
  if (!CheckArgs(listing)) {
    LOG(RECYCLE, WARN, "Failed to list file in recycle");
    Answer(LormErr_InvalidArgument, "Failed to list file in recycle.");
    return;
  }
  RecycleMap bins;
  // CheckArgs has already refused id 0, which would ask for the list of all bins, so the first
  // record is taken as the requested bin.
  LormErr err = ops_->List(id_, bins);
  if (err == LormErr_OK && bins.empty()) err = LormErr_DontExist;
  if (err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to list recycle, err={}", LormErrToStr(err));
    Answer(err, "Failed to list recycle.");
    return;
  }
  const Recycle& bin = bins.begin()->second;
  if (!dir_path_.empty() && !IsInRecycleBin(bin.path, dir_path_)) {
    const std::string text = fmt::format("Failed to list file in recycle, path={} not in recycle={}", dir_path_, id_);
    LOG(RECYCLE, WARN, "{}", text);
    Answer(LormErr_InvalidArgument, text);
    return;
  }
  RecycleKvMap page;
  err = ops_->ListFiles(listing, list_mode_ == kPrevPage, page, key_);
  if (err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to list file in recycle, err={}", LormErrToStr(err));
    Answer(err, "Failed to list file in recycle.");
    return;
  }
  // Here expire_time comes from the bin's own record, where it holds days, unlike the marker in
  // listing.
  PrintRecycleKv(page, !dir_path_.empty(), dir_path_, static_cast<uint64_t>(bin.expire_time));
  Answer(LormErr_OK, "List file in recycle successfully");
}

}  // namespace recycle
