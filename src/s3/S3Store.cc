/*
 * Keeps in memory the bucket, tiering and link configurations and the progress of tiering resyncs,
 * each group under its own reader-writer lock. SyncS3InfoFromList replaces whole tables, other
 * calls change single records by id, and lookups hand out copies that stay valid after the lock is
 * released. CheckS3TieringNeedResync joins tierings and resyncs: it reads each tiering's health
 * and starts, interrupts or resets its run. Counts reported for a run are accepted by epoch. Where
 * two locks are held together, bucket comes before tiering and tiering before resync.
 */
#include "s3/S3Store.h"

#include <chrono>
#include <utility>

#include "common/toolkit/Log.h"

namespace {

// The helpers below work on a tiering or a link map under its lock, which
// the caller holds (shared for CopyOut, exclusive for the marks).

// A copy of the record without its exec-now flag; false when absent.
template <typename Map, typename Record>
bool CopyOut(const Map& map, uint32_t id, Record& out) {
  auto found = map.find(id);
  if (found == map.end()) return false;
  out = found->second;
  out.store_mark = false;
  return true;
}

// Raises the record's exec-now flag; whether the record exists.
template <typename Map>
bool RaiseMark(Map& map, uint32_t id) {
  auto found = map.find(id);
  if (found == map.end()) return false;
  found->second.store_mark = true;
  return true;
}

// Reads and clears the record's exec-now flag; false when absent.
template <typename Map>
bool TakeMark(Map& map, uint32_t id) {
  auto found = map.find(id);
  // The exchange runs under the exclusive lock, so of two callers racing for one raised mark just
  // one gets true.
  return found != map.end() && std::exchange(found->second.store_mark, false);
}

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Bucket states a user set by hand, which the tierings' listings do not
// override.
bool SetByHand(uint8_t state) {
  return state == static_cast<uint8_t>(S3BucketState::kManuallyUp) ||
         state == static_cast<uint8_t>(S3BucketState::kManuallyDown);
}

// A run that has ended (or never started) leaves room for a new one.
bool ResyncFree(uint32_t status) {
  // kFinished is not in this list: a finished run holds its place until the tiering reads clean
  // and CheckS3TieringNeedResync resets it, so health still reading full or incremental after a
  // run does not start another.
  return status == TieringResyncStatus::kNotRunning || status == TieringResyncStatus::kInterrupted ||
         status == TieringResyncStatus::kError;
}

}  // namespace

// An empty clock falls back to the system clock in whole seconds; the resync start and end times
// come from it.
S3Store::S3Store(Clock now) : now_(now ? std::move(now) : Clock(&SystemSeconds)) {}

// Builds each new table aside and swaps it in, so a reader of one table sees the old or the new
// one entire. The locks are taken one after another, not together, so new tierings may briefly
// stand beside old buckets.
void S3Store::SyncS3InfoFromList(const std::list<uint32_t>& bucket_ids, const std::list<S3BucketCfg>& bucket_cfgs,
                                 const std::list<uint32_t>& tiering_ids, const std::list<S3TieringCfg>& tiering_cfgs,
                                 const std::list<S3LinkCfg>& link_cfgs, S3InfoForm form) {
  // A short form says nothing of buckets and links: its empty lists must not
  // clear them.
  const bool full = form == S3InfoForm::kFull;
  BucketMap new_buckets;
  if (full && bucket_ids.empty() && bucket_cfgs.empty()) {
    // Declared before the lock and so destroyed after it: the old records are freed without
    // holding up readers.
    BucketMap old;
    ScopedLock lock(bucket_lock_);
    old.swap(buckets_);
  } else if (full && bucket_ids.size() == bucket_cfgs.size()) {
    // The equal sizes checked above let both lists be walked in step: ids 3, 7 with configurations
    // A, B store A under 3 and B under 7. A repeated id keeps its last configuration.
    auto cfg = bucket_cfgs.begin();
    for (uint32_t id : bucket_ids) {
      LOG(S3, DBG, "bcfg={}", cfg->ToStr());
      new_buckets[id] = *cfg++;
    }
  }

  // Lists of different lengths carry no usable information: nothing is
  // replaced, and buckets whose states the tierings would set are dropped.
  bool store_buckets = true;
  if (tiering_ids.empty() && tiering_cfgs.empty()) {
    TieringMap old;
    ScopedLock lock(tiering_lock_);
    old.swap(tierings_);
  } else if (tiering_ids.size() != tiering_cfgs.size()) {
    store_buckets = false;
  } else {
    TieringMap new_tierings;
    auto cfg = tiering_cfgs.begin();
    for (uint32_t id : tiering_ids) {
      S3TieringCfg& stored = new_tierings[id];
      stored = *cfg++;
      // The incoming mark is dropped; a request pending in this store is carried over below
      // instead.
      stored.store_mark = false;
    }
    for (const S3TieringCfg& tiering : tiering_cfgs) {
      if (new_buckets.empty()) break;
      // Only a tiering with both a bucket and a backup passes its state on: bucket 3 with backup 0
      // keeps the state it was listed with. If two tierings name one bucket, the later in the list
      // wins.
      if (tiering.buckets.backup_bucket_id == 0 || tiering.buckets.bucket_id == 0) continue;
      auto bucket = new_buckets.find(tiering.buckets.bucket_id);
      if (bucket != new_buckets.end()) bucket->second.state = tiering.buckets.bucket_state;
    }
    {
      ScopedLock lock(tiering_lock_);
      // Marks move in the same locked section as the swap; one raised between two separate
      // sections would be lost with the old table. Marks of tierings no longer listed go away with
      // them.
      for (auto& [id, old] : tierings_) {
        auto now = new_tierings.find(id);
        if (now != new_tierings.end() && std::exchange(old.store_mark, false)) now->second.store_mark = true;
      }
      tierings_.swap(new_tierings);
    }
  }

  // An empty map here means a short form, lists of unequal length or a table already cleared
  // above, so it must not replace the stored buckets.
  if (store_buckets && !new_buckets.empty()) {
    ScopedLock lock(bucket_lock_);
    buckets_.swap(new_buckets);
    for (const auto& [id, cfg] : buckets_) LOG(S3, DBG, "bcfg={}", cfg.ToStr());
  }

  if (!full) return;
  ScopedLock lock(link_lock_);
  LinkMap new_links;
  for (const S3LinkCfg& link : link_cfgs) {
    // emplace keeps the first link of a repeated id, while the bucket and tiering loops let the
    // last one win.
    auto [it, added] = new_links.emplace(link.link_id, link);
    if (added) it->second.store_mark = false;
  }
  links_.swap(new_links);
}

// An unknown id gives a default configuration and a warning, not an error; checkS3BucketCfg tells
// whether the id is stored.
S3BucketCfg S3Store::GetS3BucketCfg(uint32_t bucket_id) const {
  {
    SharedLock lock(bucket_lock_);
    auto found = buckets_.find(bucket_id);
    if (found != buckets_.end()) return found->second;
  }
  LOG(S3, WARN, "Absent bucket cfg for id={}", bucket_id);
  return S3BucketCfg();
}

bool S3Store::ListS3BucketCfg(std::list<S3BucketCfg>& out) const {
  SharedLock lock(bucket_lock_);
  for (const auto& [id, cfg] : buckets_) out.push_back(cfg);
  return true;
}

// Appends ids and configurations in the same order, so the nth entries belong together, as
// SyncS3InfoFromList expects. The lists are not cleared first.
void S3Store::GetS3BucketCfgAsList(std::list<uint32_t>& ids, std::list<S3BucketCfg>& cfgs) const {
  SharedLock lock(bucket_lock_);
  for (const auto& [id, cfg] : buckets_) {
    ids.push_back(id);
    cfgs.push_back(cfg);
  }
}

bool S3Store::checkS3BucketCfg(uint32_t bucket_id) const {
  // Id 0 stands for no bucket and is refused without a lookup.
  if (bucket_id == 0) return false;
  SharedLock lock(bucket_lock_);
  return buckets_.count(bucket_id) != 0;
}

bool S3Store::GetS3TieringCfg(uint32_t tiering_id, S3TieringCfg& out) const {
  SharedLock lock(tiering_lock_);
  return CopyOut(tierings_, tiering_id, out);
}

// Returns whether the tiering exists, not whether the mark was new: two requests before one
// GetAndResetExecNowByTieringID count as one.
bool S3Store::SetExecNowByTieringID(uint32_t tiering_id, uint32_t /*unused*/) {
  ScopedLock lock(tiering_lock_);
  return RaiseMark(tierings_, tiering_id);
}

bool S3Store::GetAndResetExecNowByTieringID(uint32_t tiering_id) {
  ScopedLock lock(tiering_lock_);
  return TakeMark(tierings_, tiering_id);
}

bool S3Store::GetS3LinkCfg(uint32_t link_id, S3LinkCfg& out) const {
  SharedLock lock(link_lock_);
  return CopyOut(links_, link_id, out);
}

bool S3Store::SetExecNowByS3LinkID(uint32_t link_id) {
  ScopedLock lock(link_lock_);
  return RaiseMark(links_, link_id);
}

bool S3Store::GetAndResetExecNowByS3LinkId(uint32_t link_id) {
  ScopedLock lock(link_lock_);
  return TakeMark(links_, link_id);
}

bool S3Store::AddS3BucketCfg(uint32_t bucket_id, const S3BucketCfg& cfg) {
  ScopedLock lock(bucket_lock_);
  buckets_[bucket_id] = cfg;
  // Keeps the next id above the highest one added: from 5, adding 7 gives 8, and adding 3
  // afterwards leaves 8.
  if (bucket_id + 1 > next_bucket_id_) next_bucket_id_ = bucket_id + 1;
  return true;
}

// The next id does not drop on a delete, so NextBucketId does not offer the deleted id again.
bool S3Store::DeleteS3BucketCfg(uint32_t bucket_id) {
  {
    ScopedLock lock(bucket_lock_);
    if (buckets_.erase(bucket_id)) return true;
  }
  LOG(GENERAL, ERR, "Failed to delete bucket cfg. bucket_id={}", bucket_id);
  return false;
}

bool S3Store::CheckBucketCfgs(const S3BucketInfo& info) const {
  SharedLock lock(bucket_lock_);
  // Backup id 0 means none: bucket 3 with backup 0 needs only 3 stored, with backup 7 it needs
  // both.
  return buckets_.count(info.bucket_id) && (info.backup_bucket_id == 0 || buckets_.count(info.backup_bucket_id));
}

void S3Store::UpdateS3BucketState(uint32_t bucket_id, S3BucketState state) {
  ScopedLock lock(bucket_lock_);
  // Kept apart from the state inside the bucket's configuration, and accepted for ids without a
  // configuration.
  bucket_states_[bucket_id] = state;
}

void S3Store::ListS3BucketState(std::map<uint32_t, S3BucketState>& out) const {
  SharedLock lock(bucket_lock_);
  // Merges into the caller's map: entries under other ids stay.
  for (const auto& [id, state] : bucket_states_) out[id] = state;
}

// Only reads the number; it moves on when AddS3BucketCfg stores a bucket under it, so two calls
// before that return the same id.
uint32_t S3Store::NextBucketId() const {
  SharedLock lock(bucket_lock_);
  return next_bucket_id_;
}

bool S3Store::AddS3TieringCfg(uint32_t tiering_id, const S3TieringCfg& cfg) {
  ScopedLock lock(tiering_lock_);
  S3TieringCfg& stored = tierings_[tiering_id];
  stored = cfg;
  // An added or replaced tiering starts without a pending request, whatever the given record
  // carries.
  stored.store_mark = false;
  if (tiering_id + 1 > next_tiering_id_) next_tiering_id_ = tiering_id + 1;
  return true;
}

bool S3Store::DeleteS3TieringCfg(uint32_t tiering_id) {
  {
    ScopedLock lock(tiering_lock_);
    if (tierings_.erase(tiering_id)) return true;
  }
  LOG(GENERAL, ERR, "Failed to delete tiering cfg. tiering_id={}", tiering_id);
  return false;
}

bool S3Store::ListS3TieringCfg(std::list<S3TieringCfg>& out) const {
  SharedLock lock(tiering_lock_);
  for (const auto& [id, cfg] : tierings_) {
    out.push_back(cfg);
    // Clears the flag in the copy only; the stored one stays for GetAndResetExecNowByTieringID,
    // and the shared lock would not allow changing it.
    out.back().store_mark = false;
  }
  return true;
}

void S3Store::GetS3TieringCfgAsList(std::list<uint32_t>& ids, std::list<S3TieringCfg>& cfgs) const {
  SharedLock lock(tiering_lock_);
  for (const auto& [id, cfg] : tierings_) {
    ids.push_back(id);
    cfgs.push_back(cfg);
    cfgs.back().store_mark = false;
  }
}

bool S3Store::checkTieringId(uint32_t tiering_id) const {
  if (tiering_id == 0) return false;
  SharedLock lock(tiering_lock_);
  return tierings_.count(tiering_id) != 0;
}

// True while one more tiering fits: it holds with kMaxTierings - 1 stored and fails with
// kMaxTierings. AddS3TieringCfg does not test this itself.
bool S3Store::checkTieringSize() const {
  SharedLock lock(tiering_lock_);
  return tierings_.size() < kMaxTierings;
}

// True means that no tiering uses the entry yet. The table is keyed by tiering id, so this takes a
// full scan.
bool S3Store::checkTieringPath(const std::string& entry_id) const {
  SharedLock lock(tiering_lock_);
  for (const auto& [id, cfg] : tierings_)
    if (cfg.eid == entry_id) return false;
  return true;
}

// Takes over nothing but the bucket state, and only for tierings already stored; unknown ids are
// skipped, not added.
void S3Store::UpdateS3TieringCfgList(const std::list<S3TieringCfg>& cfgs) {
  ScopedLock lock(tiering_lock_);
  if (tierings_.empty()) return;
  for (const S3TieringCfg& cfg : cfgs) {
    auto stored = tierings_.find(cfg.tid);
    if (stored == tierings_.end()) continue;
    uint8_t& state = stored->second.buckets.bucket_state;
    // A listing can neither leave nor enter a hand-set state: a stored kManuallyDown survives a
    // listed kDown, and a listed kManuallyUp does not replace a stored kDown.
    if (!SetByHand(state) && !SetByHand(cfg.buckets.bucket_state)) state = cfg.buckets.bucket_state;
  }
}

bool S3Store::GetBucketInfo(uint32_t tiering_id, S3BucketInfo& out) const {
  SharedLock lock(tiering_lock_);
  auto found = tierings_.find(tiering_id);
  if (found == tierings_.end()) {
    // Resets the output so that values from an earlier call cannot be taken for this tiering's.
    out = S3BucketInfo();
    return false;
  }
  out = found->second.buckets;
  return true;
}

// The result tells whether the tiering exists, `changed` whether the value differs from before.
// The value written is the health that CheckS3TieringNeedResync acts on.
bool S3Store::SetBucketDefaultConsistency(uint32_t tiering_id, S3BucketConsistency consistency, bool& changed) {
  changed = false;
  ScopedLock lock(tiering_lock_);
  auto found = tierings_.find(tiering_id);
  if (found == tierings_.end()) return false;
  const auto value = static_cast<uint8_t>(consistency);
  changed = found->second.buckets.sync_state != value;
  found->second.buckets.sync_state = value;
  return true;
}

uint32_t S3Store::NextTieringId() const {
  SharedLock lock(tiering_lock_);
  return next_tiering_id_;
}

// The caller holds resync_lock_ and may use the pointer only while it does.
const S3TieringResyncInfo* S3Store::FindResync(uint32_t tiering_id) const {
  auto found = resyncs_.find(tiering_id);
  return found == resyncs_.end() ? nullptr : &found->second;
}

bool S3Store::GetTieringResyncInfo(uint32_t tiering_id, S3TieringResyncInfo& out) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  if (!info) return false;
  out = *info;
  return true;
}

void S3Store::GetTieringFullResyncAsList(std::list<S3TieringResyncInfo>& out) const {
  // Unlike the configuration lists, this one is emptied first. It then takes full runs of every
  // status, ended ones included.
  out.clear();
  SharedLock lock(resync_lock_);
  for (const auto& [id, info] : resyncs_)
    if (info.full_recover) out.push_back(info);
}

void S3Store::SetTieringResyncState(uint32_t tiering_id, uint32_t status, bool full) {
  // Read before the lock is taken, so a clock supplied by the caller does not run under it.
  const int64_t now = now_();
  ScopedLock lock(resync_lock_);
  auto found = resyncs_.find(tiering_id);
  if (found == resyncs_.end()) {
    S3TieringResyncInfo& info = resyncs_[tiering_id];
    info.tiering_id = tiering_id;
    info.status = status;
    // The first run of a tiering gets epoch 1, which sets it apart from the 0 that
    // GetTieringResyncEpoch gives for an unknown tiering.
    if (status == TieringResyncStatus::kRunning) {
      info.full_recover = full;
      info.start_time = now;
      info.epoch = 1;
    } else {
      info.end_time = now;
    }
    return;
  }
  S3TieringResyncInfo& info = found->second;
  // Repeating a status changes nothing: a run already going keeps its epoch, counts and kind, even
  // if `full` differs.
  if (info.status == status) return;
  info.status = status;
  // Ending a run leaves epoch and counts alone, so late results are still counted until a new run
  // starts.
  if (status != TieringResyncStatus::kRunning) {
    info.end_time = now;
    return;
  }
  // A new run: counts of the run before carry the old epoch and are refused.
  info.full_recover = full;
  // For example, a run with epoch 1 and 4 of 5 done restarts as epoch 2 with 0 of 0; a late
  // TieringResyncIncrease with epoch 1 then returns false.
  ++info.epoch;
  info.start_time = now;
  info.end_time = 0;
  info.total_work = info.error_work = info.success_work = 0;
}

// Changes the status of a known record without opening a new run: epoch, counts and start time
// stay even when the status becomes kRunning. SetTieringResyncState is the call that starts one.
void S3Store::UpdateTieringResyncState(uint32_t tiering_id, uint32_t status) {
  const int64_t now = now_();
  ScopedLock lock(resync_lock_);
  auto found = resyncs_.find(tiering_id);
  if (found == resyncs_.end() || found->second.status == status) return;
  found->second.status = status;
  if (status == TieringResyncStatus::kFinished || status == TieringResyncStatus::kInterrupted ||
      status == TieringResyncStatus::kError)
    found->second.end_time = now;
}

void S3Store::ResetTieringResyncState(uint32_t tiering_id) {
  ScopedLock lock(resync_lock_);
  auto found = resyncs_.find(tiering_id);
  if (found == resyncs_.end()) return;
  found->second = S3TieringResyncInfo();
  // The fresh record replaced every field, so the id has to be written again.
  found->second.tiering_id = tiering_id;
}

bool S3Store::SetTieringResyncType(uint32_t tiering_id, bool full) {
  ScopedLock lock(resync_lock_);
  auto found = resyncs_.find(tiering_id);
  if (found == resyncs_.end()) return false;
  found->second.full_recover = full;
  return true;
}

// The epoch ties a count to its run; on a mismatch nothing is added. One call may raise several
// counters, such as total and success together.
bool S3Store::TieringResyncIncrease(uint32_t tiering_id, uint32_t epoch, bool add_total, bool add_error,
                                    bool add_success) {
  ScopedLock lock(resync_lock_);
  auto found = resyncs_.find(tiering_id);
  if (found == resyncs_.end() || found->second.epoch != epoch) return false;
  S3TieringResyncInfo& info = found->second;
  if (add_total) ++info.total_work;
  if (add_error) ++info.error_work;
  if (add_success) ++info.success_work;
  return true;
}

// One error ends the run at once, with has_error set. Otherwise successes must equal the total: 5
// of 5 is finished, 4 of 5 is not, and 0 of 0 is, so work has to enter the total before this is
// asked. An unknown tiering counts as finished.
bool S3Store::IsTieringResyncFinished(uint32_t tiering_id, bool& has_error) const {
  has_error = false;
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  if (!info) return true;
  if (info->error_work > 0) {
    has_error = true;
    return true;
  }
  return info->success_work == info->total_work;
}

// A tiering without a record is free, whereas IsTieringResyncNotRunning answers false for it.
bool S3Store::IsTieringResyncFree(uint32_t tiering_id) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  return !info || ResyncFree(info->status);
}

bool S3Store::IsTieringResyncRunning(uint32_t tiering_id) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  return info && info->status == TieringResyncStatus::kRunning;
}

bool S3Store::IsTieringResyncNotRunning(uint32_t tiering_id) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  return info && info->status == TieringResyncStatus::kNotRunning;
}

bool S3Store::IsTieringResyncAsFull(uint32_t tiering_id) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  return info && info->full_recover;
}

uint32_t S3Store::GetTieringResyncEpoch(uint32_t tiering_id) const {
  SharedLock lock(resync_lock_);
  const S3TieringResyncInfo* info = FindResync(tiering_id);
  return info ? info->epoch : 0;
}

// Makes one pass over the tierings that have a backup bucket. Returns true when a run was asked to
// start or was interrupted; resetting a record after a clean report does not count.
bool S3Store::CheckS3TieringNeedResync() {
  constexpr uint8_t kFull = static_cast<uint8_t>(S3BucketConsistency::kFullRebuild);
  constexpr uint8_t kInc = static_cast<uint8_t>(S3BucketConsistency::kIncRebuild);
  constexpr uint8_t kClean = static_cast<uint8_t>(S3BucketConsistency::kClean);
  bool acted = false;
  // The resync operations take the resync lock under this one: tiering
  // before resync.
  SharedLock lock(tiering_lock_);
  for (const auto& [key, cfg] : tierings_) {
    if (cfg.buckets.backup_bucket_id == 0) continue;
    const uint32_t id = cfg.tid;
    const uint8_t health = cfg.buckets.sync_state;
    const uint8_t state = cfg.buckets.bucket_state;
    S3TieringResyncInfo info;
    // With no run in the way, unclean health starts one: kFull a full run, kInc an incremental
    // one. Clean health leaves the record untouched.
    if (!GetTieringResyncInfo(id, info) || ResyncFree(info.status)) {
      if (health == kFull || health == kInc) {
        SetTieringResyncState(id, TieringResyncStatus::kRunning, health == kFull);
        acted = true;
      }
      continue;
    }
    // Read again because the resync lock was released in between and another thread may have moved
    // the state.
    const bool present = GetTieringResyncInfo(id, info);
    if (!present || info.status != TieringResyncStatus::kRunning) {
      // Clean health clears away a finished run, which makes room for the next one.
      if (health == kClean) {
        LOG(GENERAL, INFO, "Reset tiering resync, tieringID={}, because of local bucket clean.", id);
        ResetTieringResyncState(id);
      }
      continue;
    }
    // Tested before the health, so a down bucket interrupts its run whichever rebuild is wanted.
    if (state == static_cast<uint8_t>(S3BucketState::kManuallyDown) ||
        state == static_cast<uint8_t>(S3BucketState::kDown)) {
      LOG(GENERAL, INFO, "abort this recover tiering, tieringID={}, because of bad local bucket.", id);
      // The kind of run is stored only with kRunning, so the last argument has no effect here.
      SetTieringResyncState(id, TieringResyncStatus::kInterrupted, true);
      acted = true;
    } else if (health == kInc && info.full_recover) {
      LOG(GENERAL, DBG, "Ignore this tieringID={} inc-resync, because full-resync is in progress.", id);
    } else if (health == kFull && !info.full_recover) {
      // Leaves a run still going as it is; records a new full run only for a
      // state that disappeared meanwhile.
      SetTieringResyncState(id, TieringResyncStatus::kRunning, true);
      acted = true;
    }
  }
  return acted;
}

// Holds both locks so that the two tables and their next ids change as one. The swap hands the old
// tables back in the caller's maps; links, resyncs and recorded bucket states are not touched.
void S3Store::ResetData(std::map<uint32_t, S3BucketCfg>& buckets, std::map<uint32_t, S3TieringCfg>& tierings,
                        uint32_t next_bucket_id, uint32_t next_tiering_id) {
  ScopedLock bucket_lock(bucket_lock_);
  ScopedLock tiering_lock(tiering_lock_);
  buckets_.swap(buckets);
  tierings_.swap(tierings);
  next_bucket_id_ = next_bucket_id;
  next_tiering_id_ = next_tiering_id;
}
