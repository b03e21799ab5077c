// SimInodeDump: the stand-in's answers to the servers' debug command
// (DebugMsg, answered by DebugRespMsg) as the management, metadata and
// storage roles give them. Only "dumpinode <entry id>[ <mirrored>]" is
// known; any other command answers "Unknown debug command: <text>".
//
// A dump is answered with the text a test scripted for the role, the server
// (the node of the description behind the port the request reached; 0 for
// any server of the role) and the entry id; without one, a metadata server
// that owns the entry in the namespace prints its inode record, one
// "key: value" line per field, and every other server answers "Entry not
// found: <entry id>".
//
// Threading: every member may be called from any thread; one mutex guards
// the scripted texts. The state and the namespace outlive this object, and
// this object the cluster it is installed on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimNamespace.h"

namespace sim {

class SimInodeDump {
 public:
  SimInodeDump(const SimClusterState& state, SimNamespace& names) : state_(state), names_(names) {}

  // Registers the answer of 1029 on every role.
  void Install(ClusterSim& cluster);

  std::unique_ptr<NetMessage> Answer(const SimRequest& req);

  // The answer of server `node_id` of `role` (0: any server of the role
  // without a text of its own) to a dump of `entry_id`.
  void SetText(SimRole role, uint32_t node_id, const std::string& entry_id, std::string text);
  void Clear();

  // The inode record a metadata server prints for `entry`.
  static std::string RecordOf(const EntryInfo& entry);

 private:
  using Key = std::tuple<SimRole, uint32_t, std::string>;

  const SimClusterState& state_;
  SimNamespace& names_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<Key, std::string> texts_;
};

}  // namespace sim
