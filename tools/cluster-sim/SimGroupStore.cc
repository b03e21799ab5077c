/*
 * Turns EC group requests from the wire into plain request structs, decides them against the
 * shared cluster description and sends the outcome back. A scripted answer is looked for first and
 * bypasses the description. Otherwise the checks and the write happen inside one edit of the
 * description, so no group is stored on a stale check. The request is recorded last, together with
 * its answer. The store's mutex is taken in short separate sections before and after the edit, not
 * across it.
 */
#include "cluster-sim/SimGroupStore.h"

#include <algorithm>

#include "clustermap/OsdGroup.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/osd/CreateGroupsSnapshotMsg.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetECGroupMsg.h"

namespace sim {

namespace {

using GroupMembers = std::map<uint16_t, std::vector<uint16_t>>;

// Returns a reference into the description so that a caller can append to the list as well as read
// it. EC groups have their own two lists and would fall into the default branch, so callers handle
// kEc before calling this.
std::vector<SimMirrorGroup>& PairsOf(SimClusterDesc& desc, SimGroupKind kind) {
  switch (kind) {
    case SimGroupKind::kMdsMirror:
      return desc.mds_groups;
    case SimGroupKind::kStandby:
      return desc.standby_groups;
    default:
      return desc.oss_groups;
  }
}

// The groups of `kind` in the description, keyed by id: their members.
GroupMembers GroupsOf(SimClusterDesc& desc, SimGroupKind kind) {
  GroupMembers groups;
  if (kind == SimGroupKind::kEc) {
    // Ids and groups are two parallel lists paired by index; an entry without a partner in the
    // other list is skipped.
    for (size_t i = 0; i < desc.ec_group_ids.size() && i < desc.ec_groups.size(); ++i) {
      std::vector<uint16_t>& members = groups[desc.ec_group_ids[i]];
      members = desc.ec_groups[i].osd_ids;
      // The master is kept apart from osd_ids but counts as taken too. With id 3, osd_ids {1, 2}
      // and master 5, the entry becomes 3: {1, 2, 5}.
      members.push_back(desc.ec_groups[i].master);
    }
    return groups;
  }
  for (const SimMirrorGroup& pair : PairsOf(desc, kind)) groups[pair.group_id] = {pair.master, pair.slave};
  return groups;
}

bool HasNode(const SimClusterDesc& desc, uint32_t type, uint32_t id) {
  return std::any_of(desc.nodes.begin(), desc.nodes.end(),
                     [&](const SimNodeDesc& n) { return n.type == type && n.id == id; });
}

// OK, or the code for the first member the description does not know.
int32_t CheckMember(const SimClusterDesc& desc, SimGroupKind kind, uint16_t member) {
  // Members of a metadata mirror are node ids, so they are looked up among the nodes directly;
  // members of the other kinds are OSD ids.
  if (kind == SimGroupKind::kMdsMirror) return HasNode(desc, 1, member) ? SimGroupStore::kOk : SimGroupStore::kUnknownNode;
  auto osd = std::find_if(desc.osds.begin(), desc.osds.end(), [&](const SimOsdDesc& o) { return o.osd_id == member; });
  if (osd == desc.osds.end()) return SimGroupStore::kUnknownOsd;
  // A described OSD is not enough: its storage node must be described as well, otherwise the
  // answer is kUnknownNode rather than kUnknownOsd.
  return HasNode(desc, 2, osd->node_id) ? SimGroupStore::kOk : SimGroupStore::kUnknownNode;
}

}  // namespace

// Runs inside the description's edit. Nothing is written before every check has passed, so a
// refusal leaves the description as it was. Each refusal carries the requested id, which is 0 when
// the request left the choice to the store.
std::pair<int32_t, uint16_t> SimGroupStore::Decide(SimClusterDesc& desc, const SimGroupRequest& req) {
  const GroupMembers groups = GroupsOf(desc, req.kind);
  if (req.group_id != 0 && groups.count(req.group_id)) return {kAlreadyExist, req.group_id};
  // The master joins the list so that it passes through the same two checks as the other members.
  std::vector<uint16_t> members = req.members;
  members.push_back(req.master);
  // This loop ends before any member is looked up, so being in use wins over being unknown. If
  // group 4 holds {1, 2} and the request names 9, which is not described, and 2, the answer is
  // kInUse.
  for (const auto& [id, taken] : groups) {
    for (uint16_t member : members) {
      if (std::find(taken.begin(), taken.end(), member) != taken.end()) return {kInUse, req.group_id};
    }
  }
  for (uint16_t member : members) {
    if (int32_t code = CheckMember(desc, req.kind, member); code != kOk) return {code, req.group_id};
  }
  const uint16_t id = req.group_id != 0 ? req.group_id : GenerateGroupId(groups);
  if (id == 0) return {kNoSpaceLeft, 0};
  if (req.kind == SimGroupKind::kEc) {
    // Both lists grow together; pushing to only one would break the pairing by index that GroupsOf
    // relies on.
    desc.ec_group_ids.push_back(id);
    desc.ec_groups.push_back(ECGroup{req.data_count, req.parity_count, req.master, req.members});
  } else {
    // The second of the pair is the last member, so the list may hold the master first: master 3
    // with members {3, 4} gives the pair 3, 4. An empty list stores 0 as the second.
    PairsOf(desc, req.kind).push_back(SimMirrorGroup{id, req.master, req.members.empty() ? uint16_t{0} : req.members.back()});
  }
  return {kOk, id};
}

SimGroupRequest SimGroupStore::Store(SimGroupRequest req) {
  int32_t scripted = kOk;
  if (TakeScript(req.kind, &scripted)) {
    req.result = scripted;
    req.stored_id = req.group_id;
  } else {
    // Called without holding mutex_, which keeps the two locks from nesting. Requests on several
    // threads are therefore recorded in the order they finish here, which may differ from the
    // order of their edits.
    std::tie(req.result, req.stored_id) = state_.Edit([&req](SimClusterDesc& desc) { return Decide(desc, req); });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(req);
  return req;
}

bool SimGroupStore::TakeScript(SimGroupKind kind, int32_t* code) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scripts_.find(kind);
  if (it == scripts_.end()) return false;
  *code = it->second.code;
  // A positive count drops by one per use and the script goes when it reaches 0: with 2, the
  // second request is the last one scripted. A negative count is not touched and lasts until it is
  // replaced or cleared.
  if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
  return true;
}

void SimGroupStore::ScriptResult(SimGroupKind kind, int32_t code, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero removes the script. Stored as a count it would never run out, because TakeScript only
  // counts down from positive values.
  if (times == 0) {
    scripts_.erase(kind);
  } else {
    scripts_[kind] = Script{code, times};
  }
}

// The snapshot result has no count: it answers every snapshot until it is set again or
// ClearScripts resets it to kOk.
void SimGroupStore::ScriptSnapshotResult(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_result_ = code;
}

// Only the scripts are reset; the recorded requests and snapshots stay.
void SimGroupStore::ClearScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.clear();
  snapshot_result_ = kOk;
}

std::vector<SimGroupRequest> SimGroupStore::Received(SimGroupKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimGroupRequest> of_kind;
  for (const SimGroupRequest& req : received_)
    if (req.kind == kind) of_kind.push_back(req);
  return of_kind;
}

std::vector<SimSnapshotRequest> SimGroupStore::Snapshots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshots_;
}

void SimGroupStore::Install(ClusterSim& cluster) {
  cluster.SetHandler(SetECGroupMsg::kType, [this](const SimRequest& req) { return SetECGroup(req); });
  cluster.SetHandler(CreateGroupsSnapshotMsg::kType, [this](const SimRequest& req) { return Snapshot(req); });
}

std::unique_ptr<NetMessage> SimGroupStore::SetECGroup(const SimRequest& req) {
  const auto* ask = req.As<SetECGroupMsg>();
  if (!ask) return nullptr;
  SimGroupRequest group;
  group.kind = SimGroupKind::kEc;
  group.group_id = ask->group_id;
  group.data_count = ask->data_num;
  group.parity_count = ask->parity_num;
  group.master = ask->master_osd_id;
  group.members = ask->group_osd_ids;
  SimGroupRequest done = Store(std::move(group));
  auto resp = std::make_unique<SetECGroupRespMsg>();
  // The message field is unsigned, so a negative scripted code wraps: -1 is sent as 4294967295.
  resp->result = static_cast<uint32_t>(done.result);
  resp->group_id = done.stored_id;
  return resp;
}

std::unique_ptr<NetMessage> SimGroupStore::Snapshot(const SimRequest& req) {
  const auto* ask = req.As<CreateGroupsSnapshotMsg>();
  if (!ask) return nullptr;
  SimSnapshotRequest snapshot{ask->node_type, ask->schema, ask->text, kOk};
  {
    // The result is read and the record appended under one lock, so the record shows the answer
    // this request gets even if another thread changes the script meanwhile. The kOk set above is
    // only a placeholder.
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot.result = snapshot_result_;
    snapshots_.push_back(snapshot);
  }
  auto resp = std::make_unique<CreateGroupsSnapshotRespMsg>();
  resp->int_value = snapshot.result;
  return resp;
}

}  // namespace sim
