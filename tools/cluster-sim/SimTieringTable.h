// SimTieringTable: the stand-in's S3 bucket and tiering state and the
// handlers that answer the agent's tiering requests and its S3
// configuration download from it.
//
// Management role:
//   1153 (tiering configuration), by op:
//     1 add      tid 0 takes the lowest free id; answers the id (flag 0x2).
//                NoSpaceLeft (14) for an id of kMaxTieringId or more (or no
//                free id left), AlreadyExist (7) for a taken id or a path
//                already configured, NoDataAvailable (28) for a main or
//                backup bucket the table does not hold
//     3 update   replaces the configuration of its tid; AlreadyExist (7)
//                for an unknown id, as the update work reads it
//     2 delete   removes it; DontExist (8) for an unknown id
//     4 list     id 0: every configuration, another id: that one (flag
//                0x1); DontExist (8) for an unknown id
//     others     InvalidArgument (20)
//   1157 (flush), 1167 (recover)  0
//   1182 (runs)  the runs a test seeded for the op and id (none: 0 and an
//                empty list)
//   1169 (recovery progress)  the record a test seeded for the id; DontExist
//                (8) without one
//   1151 (bucket), by op:
//     0 add      stores the record under the next free id (above every id
//                held); answers the stored record (flag 0x1), repeated as
//                often as a test asks (SetAddListing: 0 or 2 copies break
//                the one-record answer)
//     1 delete   removes it; DontExist (8) for an unknown id
//     2 update   replaces the record of its bucket_id; AlreadyExist (7) for
//                an unknown id, as the update work reads it
//     3 list     id 0: every record, another id: that one (flag 0x1)
//     4 states   the down endpoints a test set, for id 0 every bucket's,
//                else that bucket's (flag 0x2)
//     others     InvalidArgument (20)
//   1145 (S3 configuration)   the full form from the buckets, the tierings
//                and the link table's links; the short form (tierings in
//                their short record, link pairs) while a test asks for it
// Metadata role:
//   1155 (directory tiering)  sets, or with flag 0x1 clears, the directory
//                mark kept for the entry id; 0
//   1184 (abort)              0
//   1165 (file statistics)    the counts a test seeded for the id (flags
//                0x3; none: empty lists)
// Every answer that carries a result can be scripted per type and
// operation (the op of 1153 and 1182, SimResultScript::kAnyOp otherwise).
//
// Threading: every member may be called from any thread; one mutex guards
// the state. Handlers run on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/s3/records/TieringRecord.h"
#include "net/messages/s3/records/TieringStatRecords.h"

namespace sim {

class SimLinkTable;

// The tiering mark a metadata server keeps on a directory.
struct SimDirMark {
  uint32_t tiering_id = 0;
  uint32_t link = 0;
  uint8_t mode = 0;

  bool operator==(const SimDirMark&) const = default;
};

struct SimFileStats {
  std::vector<TieringFileStatisticCfg> local;
  std::vector<TieringFileStatisticCfg> s3;
};

// A run the master records for a tiering configuration: under op 1 its
// current run, under op 2 one of its past runs.
struct SimTieringRun {
  uint32_t op = 1;
  TieringRecord run;
};

class SimTieringTable {
 public:
  // Tiering ids are below this.
  static constexpr uint32_t kMaxTieringId = 8000;

  // Replaces buckets (by bucket_id) and tierings (by tid); runs, recovery
  // records, file statistics and marks stay.
  void Seed(const std::vector<S3BucketCfg>& buckets, const std::vector<S3TieringCfg>& tierings);
  std::map<uint32_t, S3TieringCfg> Tierings() const;
  std::map<uint32_t, S3BucketCfg> Buckets() const;

  // The runs 1182 answers for `op` (1 current, 2 history) and `tiering_id`.
  void SetRuns(uint32_t op, uint32_t tiering_id, std::vector<TieringRecord> runs);
  void SetRecoverStat(const S3TieringResyncInfo& info);
  void SetFileStats(uint32_t tiering_id, SimFileStats stats);
  // Replaces every run, recovery record and file statistic with these (a
  // run's key is its op and its record's tiering id).
  void SeedProgress(const std::vector<SimTieringRun>& runs, std::map<uint32_t, SimFileStats> file_stats,
                    const std::vector<S3TieringResyncInfo>& recover_stats);
  // Whether 1145 answers in the short form.
  void SetShortS3Info(bool short_form);
  // The endpoints 1151 op 4 reports down for `bucket_id` (empty: none).
  void SetDownEndpoints(uint32_t bucket_id, std::set<std::string> endpoints);
  // Replaces every bucket's down endpoints.
  void SeedDownEndpoints(std::map<uint32_t, std::set<std::string>> endpoints);
  // How many copies of the added record the answer to an add lists.
  void SetAddListing(int copies);
  void SetDirMark(const std::string& entry_id, SimDirMark mark);
  std::optional<SimDirMark> DirMark(const std::string& entry_id) const;

  // The results that replace the computed answers.
  SimResultScript& script() { return script_; }

  // Registers the handlers on `cluster`; 1145 sends the links of `links`
  // (none when null). The table and `links` must outlive the cluster.
  void Install(ClusterSim& cluster, const SimLinkTable* links);

 private:
  std::unique_ptr<NetMessage> TieringInfo(const SimRequest& req);
  std::unique_ptr<NetMessage> BucketInfo(const SimRequest& req);
  std::unique_ptr<NetMessage> TieringStat(const SimRequest& req) const;
  std::unique_ptr<NetMessage> RecoverStat(const SimRequest& req) const;
  std::unique_ptr<NetMessage> S3Info(const SimLinkTable* links) const;
  std::unique_ptr<NetMessage> DirTiering(const SimRequest& req);
  std::unique_ptr<NetMessage> FileStats(const SimRequest& req) const;
  // `resp` carrying the scripted result of the type, else 0.
  std::unique_ptr<NetMessage> Acknowledge(const SimRequest& req, std::unique_ptr<SimpleIntMsg> resp) const;

  // Under the lock: the add, update and delete of 1153.
  int32_t Add(S3TieringCfg cfg, uint32_t* id);
  bool HoldsBuckets(const S3TieringCfg& cfg) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint32_t, S3BucketCfg> buckets_;
  std::map<uint32_t, S3TieringCfg> tierings_;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<TieringRecord>> runs_;
  std::map<uint32_t, S3TieringResyncInfo> recover_stats_;
  std::map<uint32_t, SimFileStats> file_stats_;
  std::map<std::string, SimDirMark> marks_;
  bool short_s3_info_ = false;
  std::map<uint32_t, std::set<std::string>> down_endpoints_;
  int add_listing_ = 1;

  // Thread-safe by itself.
  // Mutable: answering counts scripted results down, even in const handlers.
  mutable SimResultScript script_;
};

}  // namespace sim
