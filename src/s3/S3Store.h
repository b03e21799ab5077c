// S3Store: the agent's copy of the S3 configurations the management server
// keeps -- bucket configurations by bucket id, tiering configurations by
// tiering id and bucket-link configurations by link id -- with the exec-now
// flags of tierings and links, the states of buckets and the progress of
// tiering resyncs. The application owns one, refreshed from the downloads
// by SyncS3InfoFromList; a bucket-link request fills a private one the same
// way.
//
// Within the agent only the sync, GetS3BucketCfg and ListS3BucketCfg are
// used. The record maintenance, bucket states, resync states,
// CheckS3TieringNeedResync and ResetData are the store's interface for
// other users: the store only keeps what they record and acts on nothing.
//
// The exec-now flag of a tiering or a link is the record's `store_mark`. It
// is set only in the store's own records; every copy the store hands out
// has it clear.
//
// Threading: any thread. Four reader/writer locks: buckets (with the
// bucket states and the next bucket id), tierings (with the next tiering
// id), resync states and links; readers share, writers are exclusive. They
// nest only as bucket before tiering (ResetData) and tiering before resync
// (CheckS3TieringNeedResync). A sync takes one lock at a time, so a reader
// may briefly see new tiering configurations next to old bucket
// configurations. Every read returns copies.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "common/threading/Mutex.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/s3/records/TieringStatRecords.h"

// The health of a tiering's bucket pair (S3TieringCfg::buckets.sync_state):
// 1 asks for a full resync of the backup bucket, 2 for an incremental one.
enum class S3BucketConsistency : uint8_t {
  kClean = 0,
  kFullRebuild = 1,
  kIncRebuild = 2,
  kWarning = 3,
};

class S3Store {
 public:
  // Seconds since the epoch, for the resync start and end times.
  using Clock = std::function<int64_t()>;
  // Tiering configurations the store holds at most (checkTieringSize).
  static constexpr size_t kMaxTierings = 8000;

  // `now` defaults to the system clock.
  explicit S3Store(Clock now = {});

  // Replaces the configurations with downloaded ones; the i-th id names the
  // i-th configuration of its kind.
  // - Buckets: both lists empty clears them at once; lists of different
  //   lengths leave them as they are; otherwise a new map (a repeated id
  //   takes the later configuration) is stored after the tierings.
  // - Tierings: both lists empty clears them; lists of different lengths
  //   leave them and drop the new bucket map; otherwise a new map replaces
  //   them, keeping the exec-now flags of tiering ids still configured. A
  //   tiering with both a default and a backup bucket sets its default
  //   bucket's state to its own bucket state.
  // - Links: always replaced, keyed by link id (a repeated id keeps the
  //   first), exec-now flags clear.
  // Lists from a short-form answer (`form` kShort) carry tierings only:
  // the tierings follow the rule above, buckets (and their states) and links
  // stay as they are, whatever the bucket and link lists hold.
  void SyncS3InfoFromList(const std::list<uint32_t>& bucket_ids, const std::list<S3BucketCfg>& bucket_cfgs,
                          const std::list<uint32_t>& tiering_ids, const std::list<S3TieringCfg>& tiering_cfgs,
                          const std::list<S3LinkCfg>& link_cfgs, S3InfoForm form = S3InfoForm::kFull);

  // A copy of the configuration; absent: a new record (empty bucket name,
  // state up) and WARN "Absent bucket cfg for id={}".
  S3BucketCfg GetS3BucketCfg(uint32_t bucket_id) const;
  // Appends a copy of every configuration in id order; true.
  bool ListS3BucketCfg(std::list<S3BucketCfg>& out) const;
  // Appends every id and, in step, every configuration.
  void GetS3BucketCfgAsList(std::list<uint32_t>& ids, std::list<S3BucketCfg>& cfgs) const;
  // False for id 0; else whether the id is configured.
  bool checkS3BucketCfg(uint32_t bucket_id) const;
  // Inserts or overwrites; the next bucket id becomes id + 1 when that is
  // larger. True.
  bool AddS3BucketCfg(uint32_t bucket_id, const S3BucketCfg& cfg);
  // Erases it, true; absent: ERR "Failed to delete bucket cfg. bucket_id={}"
  // (topic general), false.
  bool DeleteS3BucketCfg(uint32_t bucket_id);
  // The default bucket is configured, and the backup bucket is 0 or
  // configured.
  bool CheckBucketCfgs(const S3BucketInfo& info) const;
  void UpdateS3BucketState(uint32_t bucket_id, S3BucketState state);
  // Writes every stored state into `out`; its other entries stay.
  void ListS3BucketState(std::map<uint32_t, S3BucketState>& out) const;
  uint32_t NextBucketId() const;

  // Copies the record into `out` (exec-now flag clear); false when absent.
  bool GetS3TieringCfg(uint32_t tiering_id, S3TieringCfg& out) const;
  // Inserts or overwrites (exec-now flag clear); the next tiering id
  // becomes id + 1 when that is larger. True.
  bool AddS3TieringCfg(uint32_t tiering_id, const S3TieringCfg& cfg);
  // Erases it, true; absent: ERR "Failed to delete tiering cfg.
  // tiering_id={}" (topic general), false.
  bool DeleteS3TieringCfg(uint32_t tiering_id);
  // Appends a copy of every record in id order (exec-now flags clear); true.
  bool ListS3TieringCfg(std::list<S3TieringCfg>& out) const;
  // Appends every id and, in step, every record.
  void GetS3TieringCfgAsList(std::list<uint32_t>& ids, std::list<S3TieringCfg>& cfgs) const;
  // False for id 0; else whether the id is configured.
  bool checkTieringId(uint32_t tiering_id) const;
  // True while fewer than kMaxTierings configurations are stored.
  bool checkTieringSize() const;
  // False when a stored configuration's entry id is `entry_id`.
  bool checkTieringPath(const std::string& entry_id) const;
  // Takes the bucket state of each listed configuration that is stored,
  // unless the stored state was set by hand (manually up or down) or the
  // listed one is such a state.
  void UpdateS3TieringCfgList(const std::list<S3TieringCfg>& cfgs);
  // The bucket pair of the tiering, true; absent: {0, 0, up, clean}, false.
  bool GetBucketInfo(uint32_t tiering_id, S3BucketInfo& out) const;
  // Sets the tiering's bucket health; `changed` tells whether it differed.
  // False when the tiering is absent.
  bool SetBucketDefaultConsistency(uint32_t tiering_id, S3BucketConsistency consistency, bool& changed);
  uint32_t NextTieringId() const;
  // Raises the tiering's exec-now flag; whether the tiering exists. The
  // second number has no effect.
  bool SetExecNowByTieringID(uint32_t tiering_id, uint32_t unused = 0);
  // Reads and clears the flag in one step; false when absent.
  bool GetAndResetExecNowByTieringID(uint32_t tiering_id);

  // Copies the record into `out` (exec-now flag clear); false when absent.
  bool GetS3LinkCfg(uint32_t link_id, S3LinkCfg& out) const;
  bool SetExecNowByS3LinkID(uint32_t link_id);
  bool GetAndResetExecNowByS3LinkId(uint32_t link_id);

  // Resync states, one per tiering id once SetTieringResyncState recorded
  // it. Status values are TieringResyncStatus's.
  bool GetTieringResyncInfo(uint32_t tiering_id, S3TieringResyncInfo& out) const;
  // Empties `out`, then appends every state of a full resync.
  void GetTieringFullResyncAsList(std::list<S3TieringResyncInfo>& out) const;
  // Running (2) opens a new run: epoch + 1, start now, end and counters 0.
  // Any other new status records the end time. An unchanged status does
  // nothing.
  void SetTieringResyncState(uint32_t tiering_id, uint32_t status, bool full);
  // When present and different: the status, and the end time for
  // finished, interrupted and error.
  void UpdateTieringResyncState(uint32_t tiering_id, uint32_t status);
  // When present: every field but the id becomes 0.
  void ResetTieringResyncState(uint32_t tiering_id);
  // Whether the state exists; sets its full flag.
  bool SetTieringResyncType(uint32_t tiering_id, bool full);
  // Counts one item into each flagged counter when the state's epoch is
  // `epoch`, true; counts of an earlier run (or an absent state) are
  // refused, false.
  bool TieringResyncIncrease(uint32_t tiering_id, uint32_t epoch, bool add_total, bool add_error, bool add_success);
  // Absent: true. One error counted: true with `has_error`. Else whether
  // every scheduled item is done.
  bool IsTieringResyncFinished(uint32_t tiering_id, bool& has_error) const;
  // Absent, or not running, interrupted or failed: a new run may start.
  bool IsTieringResyncFree(uint32_t tiering_id) const;
  bool IsTieringResyncRunning(uint32_t tiering_id) const;
  bool IsTieringResyncNotRunning(uint32_t tiering_id) const;
  bool IsTieringResyncAsFull(uint32_t tiering_id) const;
  // 0 when absent.
  uint32_t GetTieringResyncEpoch(uint32_t tiering_id) const;
  // Starts, resets or interrupts the resyncs of tierings with a backup
  // bucket from their bucket health and state; true when it started or
  // interrupted one (resets do not count).
  bool CheckS3TieringNeedResync();

  // Exchanges both configuration maps with the caller's and sets both next
  // ids.
  void ResetData(std::map<uint32_t, S3BucketCfg>& buckets, std::map<uint32_t, S3TieringCfg>& tierings,
                 uint32_t next_bucket_id, uint32_t next_tiering_id);

 private:
  using BucketMap = std::map<uint32_t, S3BucketCfg>;
  using TieringMap = std::map<uint32_t, S3TieringCfg>;
  using LinkMap = std::map<uint32_t, S3LinkCfg>;

  // The state of `tiering_id`, or null.
  const S3TieringResyncInfo* FindResync(uint32_t tiering_id) const REQUIRES_SHARED(resync_lock_);

  const Clock now_;
  // Taken one at a time, except bucket before tiering and tiering before
  // resync.
  mutable SharedMutex bucket_lock_;
  mutable SharedMutex tiering_lock_;
  mutable SharedMutex resync_lock_;
  mutable SharedMutex link_lock_;
  BucketMap buckets_ GUARDED_BY(bucket_lock_);
  std::map<uint32_t, S3BucketState> bucket_states_ GUARDED_BY(bucket_lock_);
  uint32_t next_bucket_id_ GUARDED_BY(bucket_lock_) = 0;
  // With the records' exec-now flags.
  TieringMap tierings_ GUARDED_BY(tiering_lock_);
  uint32_t next_tiering_id_ GUARDED_BY(tiering_lock_) = 0;
  std::map<uint32_t, S3TieringResyncInfo> resyncs_ GUARDED_BY(resync_lock_);
  // With the records' exec-now flags.
  LinkMap links_ GUARDED_BY(link_lock_);
};
