// S3Store: the agent's copy of the S3 configurations the management server
// keeps -- bucket configurations by bucket id, tiering configurations by
// tiering id and bucket-link configurations by link id -- with the exec-now
// flags of tierings and links. The application owns one, refreshed from
// the downloads by SyncS3InfoFromList; a bucket-link request fills a private
// one the same way.
//
// The exec-now flag of a tiering or a link is the record's `store_mark`. It
// is set only in the store's own records; every copy the store hands out
// has it clear.
//
// Threading: any thread. Three reader/writer locks, one per map (buckets,
// tierings, links); readers share, writers are exclusive. A sync takes one
// lock at a time, so a reader may briefly see new tiering configurations
// next to old bucket configurations. Every read returns copies.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <shared_mutex>

#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"

class S3Store {
 public:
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

  // Copies the record into `out` (exec-now flag clear); false when absent.
  bool GetS3TieringCfg(uint32_t tiering_id, S3TieringCfg& out) const;
  // Raises the tiering's exec-now flag; whether the tiering exists. The
  // second number has no effect.
  bool SetExecNowByTieringID(uint32_t tiering_id, uint32_t unused = 0);
  // Reads and clears the flag in one step; false when absent.
  bool GetAndResetExecNowByTieringID(uint32_t tiering_id);

  // Copies the record into `out` (exec-now flag clear); false when absent.
  bool GetS3LinkCfg(uint32_t link_id, S3LinkCfg& out) const;
  bool SetExecNowByS3LinkID(uint32_t link_id);
  bool GetAndResetExecNowByS3LinkId(uint32_t link_id);

 private:
  using BucketMap = std::map<uint32_t, S3BucketCfg>;
  using TieringMap = std::map<uint32_t, S3TieringCfg>;
  using LinkMap = std::map<uint32_t, S3LinkCfg>;

  // Taken one at a time, except bucket before tiering.
  mutable std::shared_mutex bucket_lock_;
  mutable std::shared_mutex tiering_lock_;
  mutable std::shared_mutex link_lock_;
  // Guarded by bucket_lock_.
  BucketMap buckets_;
  // Guarded by tiering_lock_, with the records' exec-now flags.
  TieringMap tierings_;
  // Guarded by link_lock_, with the records' exec-now flags.
  LinkMap links_;
};
