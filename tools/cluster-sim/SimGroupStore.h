// SimGroupStore: the stand-in management node's store of new groups. A
// request to store a group is decided against the cluster description
// (SimClusterState) and, when taken, written into the description's list of
// groups of that kind, so the next group download shows it. It also answers
// the groups snapshot request and records every payload it received.
//
// Kinds: EC groups (SetECGroupMsg) now; mirror groups of storage OSDs or of
// metadata nodes and standby groups use the same decision with their own
// lists and members (a mirror or standby pair as the members master, second).
//
// Decision of the stand-in (the real management node's is its own), first
// match: a scripted answer of the kind (nothing stored); the requested id
// taken by a group of the kind: AlreadyExist (7); a member already in a group
// of the kind: InUse (9); a member the description does not know -- an OSD
// (UnknownOsd, 15), or the node serving it, or a metadata node
// (UknownNode, 5); else the group is stored under the requested id, or for
// id 0 under the id the group id rule picks over the kind's ids
// (NoSpaceLeft, 14, when none is free). The snapshot request answers its
// scripted result, OK unless set.
//
// Threading: every member may be called from any thread; the store's mutex
// guards the scripts and records and is never held while the description's
// lock is taken.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"

namespace sim {

enum class SimGroupKind : uint8_t { kEc, kOssMirror, kMdsMirror, kStandby };

// One group request as received, with the answer it got.
struct SimGroupRequest {
  SimGroupKind kind = SimGroupKind::kEc;
  uint16_t group_id = 0;
  uint16_t data_count = 0;
  uint16_t parity_count = 0;
  uint16_t master = 0;
  std::vector<uint16_t> members;
  int32_t result = 0;
  // The id the group was stored under (the requested one when refused).
  uint16_t stored_id = 0;
};

struct SimSnapshotRequest {
  uint32_t node_type = 0;
  uint8_t schema = 0;
  std::string text;
  int32_t result = 0;
};

class SimGroupStore {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kUnknownNode = 5;
  static constexpr int32_t kAlreadyExist = 7;
  static constexpr int32_t kInUse = 9;
  static constexpr int32_t kNoSpaceLeft = 14;
  static constexpr int32_t kUnknownOsd = 15;

  explicit SimGroupStore(SimClusterState& state) : state_(state) {}

  // Decides one request (its result and stored_id are filled in), stores
  // the group when taken, and records it.
  SimGroupRequest Store(SimGroupRequest req);

  // The next `times` requests of `kind` (every one when negative) are
  // answered `code` and not stored.
  void ScriptResult(SimGroupKind kind, int32_t code, int times = -1);
  void ScriptSnapshotResult(int32_t code);
  void ClearScripts();

  std::vector<SimGroupRequest> Received(SimGroupKind kind) const;
  std::vector<SimSnapshotRequest> Snapshots() const;

  // Registers the handlers of the group and snapshot requests on `cluster`;
  // this object must outlive it.
  void Install(ClusterSim& cluster);

 private:
  struct Script {
    int32_t code = 0;
    int times = 0;
  };
  // The scripted code for a request of `kind`, counted as used; false when none.
  bool TakeScript(SimGroupKind kind, int32_t* code);
  static std::pair<int32_t, uint16_t> Decide(SimClusterDesc& desc, const SimGroupRequest& req);
  std::unique_ptr<NetMessage> SetECGroup(const SimRequest& req);
  std::unique_ptr<NetMessage> Snapshot(const SimRequest& req);

  SimClusterState& state_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<SimGroupKind, Script> scripts_;
  int32_t snapshot_result_ = kOk;
  std::vector<SimGroupRequest> received_;
  std::vector<SimSnapshotRequest> snapshots_;
};

}  // namespace sim
