// SimQosTable: the QoS limits the stand-in's management role keeps per
// directory, and the service-level figures it reports for them, with the
// handlers that answer the agent's QoS requests.
//
// Management role:
//   2129 (add)     sets the limits of the entry id (cnt, time, nid), keeping
//                  the request's path; a new entry id beyond kMaxRecords
//                  answers QuantityExceeded (37); an entry already held is
//                  replaced
//   2131 (delete)  mode 0: the record of the entry id; mode 1: every record
//                  whose path begins with the request's path; mode 2: the
//                  record whose path is the request's path. DontExist (8)
//                  when nothing was removed
//   2127 (list)    query type 0: the record of the entry id in the single
//                  form (an empty record when none is held); 1: every record,
//                  by path, in the list form; 2: the record of mnt_path in
//                  the list form
//   6009 (SLA)     every seeded figure record (flag 0x1), else those of the
//                  entry id; DontExist (8) when none matches
// The results of 2129, 2131 and 6009 can be scripted per type
// (SimResultScript::kAnyOp); a scripted 6009 answer carries no records.
// Dropped connections are the cluster's faults (ClusterSim::SetFault).
//
// A figure record seeded without an entry id takes the id of its path in the
// namespace the table was installed with, looked up when it is answered.
//
// Threading: every member may be called from any thread; one mutex guards
// the records. Handlers run on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/qos/QosData.h"
#include "net/messages/stats/SlaMsgs.h"

namespace sim {

class SimNamespace;

class SimQosTable {
 public:
  static constexpr size_t kMaxRecords = 5120;

  // Adds (or replaces) records by their entry id.
  void Seed(const std::vector<QosData>& records);
  // The records held, by entry id.
  std::vector<QosData> Records() const;
  // Appends a figure record.
  void SeedSla(QosSlaRecord record);
  // Parses "PATH:RB,WB,TB,RI,WI,TI,M" (read, write and total bytes per
  // second, then operations, then metadata operations) into a figure
  // record of the path; false for any other text.
  bool SeedSla(const std::string& text);

  // The results that replace the computed answers.
  SimResultScript& script() { return script_; }

  // Registers the handlers on `cluster`; figure records without an entry id
  // are resolved in `names` (left empty when null). The table and `names`
  // must outlive the cluster.
  void Install(ClusterSim& cluster, SimNamespace* names);

 private:
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

  std::unique_ptr<NetMessage> Add(const SimRequest& req);
  std::unique_ptr<NetMessage> Delete(const SimRequest& req);
  std::unique_ptr<NetMessage> List(const SimRequest& req) const;
  std::unique_ptr<NetMessage> Sla(const SimRequest& req, SimNamespace* names);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<Key, QosData> records_;
  std::vector<QosSlaRecord> sla_;

  // Thread-safe by itself.
  SimResultScript script_;
};

}  // namespace sim
