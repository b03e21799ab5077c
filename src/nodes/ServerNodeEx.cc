/*
 * Keeps the agent's picture of one server current. A fresh node is filled through SetReport and
 * merged into the stored one by Update, which copies the report and adds the samples through
 * AddHighResStatsList; SetNotResponding and Initialize reset parts of that state. Public
 * operations take mutex_ themselves, and the getters return copies, so a caller holds a snapshot
 * that later updates do not change.
 */
#include "nodes/ServerNodeEx.h"

#include <time.h>

#include "common/threading/Mutex.h"

// Replaces the lists as they are: nothing is trimmed, and the means and the newest sample time
// stay untouched. Those are worked out in the node that takes this one over through Update.
template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::SetReport(const ServerReport& report, HighResStatsList samples,
                                           HighResStatsByCidr by_cidr) {
  ScopedLock lock(mutex_);
  report_ = report;
  high_res_stats_ = std::move(samples);
  high_res_stats_by_cidr_ = std::move(by_cidr);
}

// Copies the fresh node's data into locals under its mutex, then merges after releasing it. The up
// flag is left alone, because it does not come from the server's own answer.
template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::Update(ServerNodeEx* fresher, uint32_t max_stats) {
  ScopedLock lock(mutex_);
  HighResStatsList samples;
  HighResStatsByCidr by_cidr;
  {
    ScopedLock fresh_lock(fresher->mutex_);
    report_ = fresher->report_;
    samples = fresher->high_res_stats_;
    by_cidr = fresher->high_res_stats_by_cidr_;
  }
  // mutex_ is already held here, hence the unlocked variant.
  UpdateLastHeartbeatTimeUnlocked();
  responding_ = true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Wall clock time in whole seconds.
  last_update_time_ = static_cast<uint64_t>(now.tv_sec);
  AddHighResStatsList(samples, by_cidr, max_stats);
}

// Adds a batch to the rolling lists, derives the means from this batch alone, then trims. With the
// list holding t0 and a batch of t1, t2, a metadata node ends with t2, t1, t0 and a storage node
// with t0, t1, t2. The batch must therefore arrive oldest first for the order to hold.
template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::AddHighResStatsList(const HighResStatsList& samples,
                                                     const HighResStatsByCidr& by_cidr, uint32_t max_stats) {
  uint64_t count = 0;
  // Metadata means are over 32-bit request counts, storage sums over bytes.
  uint32_t sum_queued = 0;
  uint32_t sum_work = 0;
  uint64_t sum_read = 0;
  uint64_t sum_write = 0;
  // Shared by both loops, so the sums cover the per-CIDR samples as well as those over all
  // networks, and count has to include both.
  auto take = [&](HighResStatsList& into, const HighResolutionStats& s) {
    if (kNewestFirst) {
      into.push_front(s);
    } else {
      into.push_back(s);
    }
    sum_queued += s.queued_requests;
    sum_work += s.work_requests;
    sum_read += s.bytes_read;
    sum_write += s.bytes_written;
  };
  for (const auto& [cidr, list] : by_cidr) {
    // Skipping an empty list avoids creating an empty map entry for a CIDR without samples.
    if (list.empty()) continue;
    HighResStatsList& into = high_res_stats_by_cidr_[cidr];
    for (const HighResolutionStats& s : list) take(into, s);
    count += list.size();
  }
  for (const HighResolutionStats& s : samples) take(high_res_stats_, s);
  count += samples.size();

  if (kNewestFirst) {
    // An empty batch keeps the previous means and avoids a division by zero. Otherwise the
    // division truncates: queued counts 3 and 6 give 9 / 2 = 4.
    if (count > 0) {
      avg_first_ = sum_queued / count;
      avg_second_ = sum_work / count;
    }
  } else {
    // Storage sums are those of the latest batch, not running totals; an empty batch sets them to
    // 0.
    sum_read_ = sum_read;
    sum_write_ = sum_write;
    if (count > 0) {
      avg_first_ = sum_read / count;
      avg_second_ = sum_write / count;
    }
  }
  // Removes from the oldest end, which is the back for newest first and the front otherwise. With
  // max_stats 2, the example lists keep t2 and t1.
  auto trim = [&](HighResStatsList& list) {
    while (list.size() > max_stats) {
      if (kNewestFirst) {
        list.pop_back();
      } else {
        list.pop_front();
      }
    }
  };
  // Covers every CIDR list held, including those this batch added nothing to, so a smaller
  // max_stats takes effect on all of them.
  for (auto& [cidr, list] : high_res_stats_by_cidr_) trim(list);
  trim(high_res_stats_);
  // With no samples left the last known time stays.
  if (!high_res_stats_.empty())
    newest_stats_time_ms_ = kNewestFirst ? high_res_stats_.front().stats_time : high_res_stats_.back().stats_time;
}

template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::SetNotResponding() {
  ScopedLock lock(mutex_);
  responding_ = false;
  // The target records are moved out first, because the assignment below would wipe them with the
  // rest.
  std::list<OsdTargetInfo> osds = std::move(report_.osds);
  report_ = ServerReport();
  report_.osds = std::move(osds);
}

template <bool kNewestFirst>
bool ServerNodeEx<kNewestFirst>::is_up() {
  ScopedLock lock(mutex_);
  return is_up_;
}

template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::set_is_up(bool up) {
  ScopedLock lock(mutex_);
  is_up_ = up;
}

template <bool kNewestFirst>
bool ServerNodeEx<kNewestFirst>::responding() {
  ScopedLock lock(mutex_);
  return responding_;
}

template <bool kNewestFirst>
ServerReport ServerNodeEx<kNewestFirst>::report() {
  ScopedLock lock(mutex_);
  return report_;
}

template <bool kNewestFirst>
uint64_t ServerNodeEx<kNewestFirst>::newest_stats_time_ms() {
  ScopedLock lock(mutex_);
  return newest_stats_time_ms_;
}

template <bool kNewestFirst>
HighResStatsList ServerNodeEx<kNewestFirst>::high_res_stats() {
  ScopedLock lock(mutex_);
  return high_res_stats_;
}

template <bool kNewestFirst>
HighResStatsByCidr ServerNodeEx<kNewestFirst>::high_res_stats_by_cidr() {
  ScopedLock lock(mutex_);
  return high_res_stats_by_cidr_;
}

// Uses find rather than operator[], so asking for an unknown CIDR does not add an entry.
template <bool kNewestFirst>
HighResStatsList ServerNodeEx<kNewestFirst>::CopyHighResStats(const std::string& cidr) {
  ScopedLock lock(mutex_);
  if (cidr.empty()) return high_res_stats_;
  auto found = high_res_stats_by_cidr_.find(cidr);
  return found == high_res_stats_by_cidr_.end() ? HighResStatsList{} : found->second;
}

// Both values are read under one lock, so they belong to the same batch.
template <bool kNewestFirst>
std::pair<uint64_t, uint64_t> ServerNodeEx<kNewestFirst>::averages() {
  ScopedLock lock(mutex_);
  return {avg_first_, avg_second_};
}

template <bool kNewestFirst>
GeneralNodeInfo ServerNodeEx<kNewestFirst>::general_info() {
  ScopedLock lock(mutex_);
  return general_info_;
}

template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::Initialize() {
  ScopedLock lock(mutex_);
  is_up_ = true;
  last_update_time_ = 0;
  responding_ = true;
  // A metadata node keeps its session count and means; a storage node
  // starts those over too.
  const uint32_t session_count = report_.session_count;
  // The values to keep must be taken out before report_ is overwritten.
  std::list<OsdTargetInfo> osds = std::move(report_.osds);
  report_ = ServerReport{};
  report_.osds = std::move(osds);
  if (kNewestFirst) {
    report_.session_count = session_count;
  } else {
    avg_first_ = avg_second_ = 0;
    sum_read_ = sum_write_ = 0;
  }
  general_info_ = GeneralNodeInfo{};
  // The fresh record has lost its log path, so it is restored from the constant.
  general_info_.log_file_path = log_file_;
}

template <bool kNewestFirst>
void ServerNodeEx<kNewestFirst>::set_general_info(GeneralNodeInfo info) {
  ScopedLock lock(mutex_);
  general_info_ = std::move(info);
}

// The member templates are defined in this source file, so other sources can link only against
// these two instantiations.
template class ServerNodeEx<true>;
template class ServerNodeEx<false>;
