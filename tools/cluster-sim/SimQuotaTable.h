// SimQuotaTable: the stand-in's project-quota records and the project ids
// stamped on entries, and the handlers that answer the agent's quota
// requests from them.
//
// Management role:
//   2119 query 0   the record of the entry id (cnt, time, nid); an empty
//                  path when none is held. The answer carries the optional
//                  parts the request's feature flags ask for, the upper
//                  quota's project id among them.
//   2119 query 1   every record, in the full form the feature flags ask
//                  for, then the description's quota directories held as
//                  no record (path, project id as quota id and as cnt).
//   2119 query 2   the quota directories at or below the path: the
//                  description's (SimClusterDesc::quota_dirs) and the
//                  records', once each. Installed after SimNamespace, this
//                  table is the one that answers the query.
//   2121           op 1 (add) stores a new record under the next project id
//                  -- QuantityExceeded (37) once kMaxRecords are held -- or
//                  rewrites a held one; op 4 (update) rewrites a held one,
//                  InternalError with detail 5 for none. A write stores the
//                  space limit under feature flag 0x1 and the inode limit
//                  under 0x2, and always the status, op type, recursive
//                  flag and path; it answers the record's project id. A
//                  new record keeps as its upper project id the id of the
//                  nearest record above its path (0 for none). Op 3
//                  (delete) marks a held record, as op 4 rewrites one.
//   2123           removes the record of the entry id: 0, or DontExist (8)
//                  for none held.
// Metadata role:
//   2173           stamps the request's project id on the entry it names
//                  (by the entry id the request carries): 0 and 0; an entry
//                  stamped with another id than the request's old one
//                  answers NotEmpty (13) unless the request ignores
//                  existing ids.
//   2045           (installed with the namespace) the namespace's answer,
//                  with the project id stamped here when one is; delayed
//                  as SetDelay says.
// Every answer's results can be scripted: 2119, 2121 and 2123 per type
// (script()), 2121 with a detail code (ScriptWrite), 2173 per entry name
// (ScriptStamp). Each type can be delayed (SetDelay); the delay is spent in
// the handler, so it counts toward the requests in flight.
//
// Threading: every member may be called from any thread; one mutex guards
// the state. Handlers run on the cluster's connection threads. The state
// outlives this object, and this object the cluster it is installed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimNamespace.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"

namespace sim {

struct SimQuotaRecord {
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string path;
  uint64_t quota_id = 0;
  int64_t space_limit = 0;
  int64_t inode_limit = 0;
  int64_t space_used = 0;
  int64_t inode_used = 0;
  uint64_t dir_used = 0;
  uint64_t file_used = 0;
  uint32_t op_type = ProjectQuotaOpType::kAdd;
  uint32_t op_status = OpStatus::kProcessing;
  bool recursive = false;
  // The project id of the quota enclosing this one; 0 for none.
  uint64_t upper_project_id = 0;
};

// One record write as received.
struct SimQuotaWrite {
  uint16_t feature_flags = 0;
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  uint64_t space_limit = 0;
  uint64_t inode_limit = 0;
  uint32_t op_type = 0;
  uint32_t op_status = 0;
  bool recursive = false;
  std::string path;
};

// One project-id request as received.
struct SimStamp {
  // The entry the request carries: the directory itself for a directory,
  // the holding directory for any other entry.
  std::string carried_entry_id;
  std::string name;
  uint8_t entry_type = 0;
  std::string entry_id;
  uint64_t project_id = 0;
  uint64_t old_project_id = 0;
  bool ignore_existing = false;
};

class SimQuotaTable {
 public:
  static constexpr size_t kMaxRecords = 5120;

  explicit SimQuotaTable(const SimClusterState& state) : state_(state) {}

  // Stores `record` under its entry id, replacing a held one.
  void SetRecord(const SimQuotaRecord& record);
  std::optional<SimQuotaRecord> Record(uint32_t cnt, uint32_t time, uint32_t nid) const;
  std::vector<SimQuotaRecord> Records() const;
  // The project id stamped on the entry (by its entry id); 0 for none.
  uint64_t ProjectIdOf(const std::string& entry_id) const;
  void SetProjectId(const std::string& entry_id, uint64_t project_id);
  std::vector<SimStamp> Stamps() const;
  std::vector<SimQuotaWrite> Writes() const;

  SimResultScript& script() { return script_; }
  // The next `times` record writes answer `result` with detail `ops_err`.
  void ScriptWrite(int32_t result, int32_t ops_err, int times = 1);
  // The next `times` project-id requests for the entry `name` answer these
  // results and stamp nothing.
  void ScriptStamp(const std::string& name, int32_t inode_result, int32_t chunk_result, int times = 1);
  // Each request of `type` is answered `delay` later.
  void SetDelay(uint16_t type, std::chrono::microseconds delay);
  // Spends `delay` on the calling thread as SetDelay's delays are spent:
  // asleep until shortly before its end (the thread's timer slack at its
  // least), then on the clock, so that a short delay is neither stretched
  // by the kernel's slack nor by the thread's wake-up. Never returns
  // before `delay` has passed.
  static void Pause(std::chrono::microseconds delay);
  // Runs on every project-id request of a non-directory entry while it is
  // counted in flight, before its answer is made.
  void SetFileHook(std::function<void(const SetProjectIDMsg&)> hook);
  // The project-id requests of non-directory entries in flight now, and the
  // most at any one time.
  int FilesInFlight() const;
  int MaxFilesInFlight() const;

  // Registers the handlers on `cluster`; with `names` (installed on it
  // before, outliving this table) also the entry information.
  void Install(ClusterSim& cluster, SimNamespace* names = nullptr);

  std::unique_ptr<NetMessage> Lookup(const SimRequest& req);
  std::unique_ptr<NetMessage> Write(const SimRequest& req);
  std::unique_ptr<NetMessage> Stamp(const SimRequest& req);
  std::unique_ptr<NetMessage> Remove(const SimRequest& req);

 private:
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

  void Delay(uint16_t type) const;
  // Looks up the entry ids of the description's stamped entries, as of
  // `version`, for the stamps to start from.
  void RefreshDescribedIds(uint64_t version);
  // The description's quota directories, read without a copy of the rest
  // of a description that may hold a large tree.
  std::vector<SimQuotaDir> DescribedQuotaDirs() const;

  const SimClusterState& state_;
  SimResultScript script_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<Key, SimQuotaRecord> records_;
  uint64_t next_quota_id_ = 1;
  std::map<std::string, uint64_t> project_ids_;
  // Set by Install: the description's project ids ("project=") stand for
  // entries no request stamped yet.
  SimNamespace* names_ = nullptr;
  // Guarded by mutex_: the described ids by entry id, as of the
  // description's version; rebuilt when it changes.
  std::map<std::string, uint64_t> described_ids_;
  std::optional<uint64_t> described_version_;
  // A deque: a long walk's stamps grow it without moving the held ones
  // under the lock.
  std::deque<SimStamp> stamps_;
  std::vector<SimQuotaWrite> writes_;
  std::deque<std::pair<int32_t, int32_t>> scripted_writes_;
  std::map<std::string, std::deque<std::pair<int32_t, int32_t>>> scripted_stamps_;
  std::map<uint16_t, std::chrono::microseconds> delays_;
  std::function<void(const SetProjectIDMsg&)> file_hook_;
  int files_in_flight_ = 0;
  int max_files_in_flight_ = 0;
};

}  // namespace sim
