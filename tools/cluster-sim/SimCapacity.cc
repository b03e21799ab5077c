/*
 * Answers capacity-class and capacity-report requests from the cluster description. Each answer
 * works on its own copy of the description, taken at the start, so its nodes, targets, classes and
 * sizes agree with each other even if the state changes meanwhile.
 */
#include "cluster-sim/SimCapacity.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "net/messages/stats/CapacityMsgs.h"

namespace sim {

namespace {

constexpr int32_t kMetaQuery = 0;
constexpr uint32_t kMetaType = 1;
constexpr uint32_t kStorageType = 2;

// The classes of target `id`: its entry's, or class 0 without one.
std::vector<uint8_t> ClassesOf(const SimClusterDesc& desc, uint32_t type, uint16_t id) {
  // The first matching entry wins. The type is compared too, as a metadata server and a storage
  // target may share an id.
  for (const SimCapacityClasses& entry : desc.capacity_classes) {
    if (entry.node_type == type && entry.id == id) return entry.classes;
  }
  return {0};
}

// Adds `id` to the list of each of its classes under `key`. The entry always gets kClassCount
// lists, and repeating the resize for a later target of the same key keeps the ids already there.
// A class number beyond the last list is skipped.
void Place(GetNodeCapacityPoolsRespMsg::PoolMap& pools, uint16_t key, uint16_t id,
           const std::vector<uint8_t>& classes) {
  CapacityPoolClasses& entry = pools[key];
  entry.classes.resize(GetNodeCapacityPoolsRespMsg::kClassCount);
  for (uint8_t c : classes) {
    if (c < entry.classes.size()) entry.classes[c].ids.push_back(id);
  }
}

}  // namespace

void SimCapacity::Install(ClusterSim& cluster) {
  cluster.SetHandler(GetNodeCapacityPoolsMsg::kType, [this](const SimRequest& req) { return Classes(req); });
  cluster.SetHandler(GetOsdCapacityReportMsg::kType, [this](const SimRequest& req) { return Report(req); });
}

std::unique_ptr<NetMessage> SimCapacity::Classes(const SimRequest& req) const {
  const auto* ask = req.As<GetNodeCapacityPoolsMsg>();
  if (!ask) throw std::invalid_argument("not a capacity-classes request");
  const SimClusterDesc desc = state_.Get();
  auto resp = std::make_unique<GetNodeCapacityPoolsRespMsg>();
  GetNodeCapacityPoolsRespMsg::PoolMap& pools = resp->pools.own;
  if (ask->int_value == kMetaQuery) {
    for (const SimNodeDesc& node : desc.nodes) {
      if (node.type != kMetaType) continue;
      const auto id = static_cast<uint16_t>(node.id);
      // A metadata server is its own target, so its id serves as both key and listed id.
      Place(pools, id, id, ClassesOf(desc, kMetaType, id));
    }
  } else {
    for (const SimOsdDesc& osd : desc.osds) {
      // Targets of one node gather under its id: 101 and 102 on node 3, both without an entry,
      // give pools[3] the ids 101 and 102 in class 0.
      Place(pools, static_cast<uint16_t>(osd.node_id), osd.osd_id, ClassesOf(desc, kStorageType, osd.osd_id));
    }
  }
  return resp;
}

std::unique_ptr<NetMessage> SimCapacity::Report(const SimRequest& req) const {
  const auto* ask = req.As<GetOsdCapacityReportMsg>();
  if (!ask) throw std::invalid_argument("not a capacity-report request");
  const SimClusterDesc desc = state_.Get();
  auto resp = std::make_unique<GetOsdCapacityReportRespMsg>();
  const bool totals = (ask->feature_flags & GetOsdCapacityReportMsg::kTotals) != 0;
  OsdCapacityReport& report = resp->report.own;
  for (const SimOsdSize& size : desc.osd_sizes) {
    // With totals the requested id is ignored and only the type filters; two sizes with 100 and
    // 200 total space report 300.
    if (size.node_type != ask->report_type || (!totals && size.osd_id != ask->osd_id)) continue;
    report.space_total += static_cast<uint64_t>(size.total_space);
    report.space_free += static_cast<uint64_t>(size.free_space);
    report.inodes_total += static_cast<uint64_t>(size.total_inodes);
    report.inodes_free += static_cast<uint64_t>(size.free_inodes);
    // A single target takes its first matching size only, so a duplicate entry is not added on
    // top.
    if (!totals) break;
  }
  return resp;
}

}  // namespace sim
