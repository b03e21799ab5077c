/*
 * Answers statistics requests from figures kept per server port, falling back to the cluster
 * description when a port has none of its own. Install registers a condition and an answer for the
 * three request types: HasFigures decides whether the port is served, then Answer looks the
 * figures up again and fills the reply that fits the type. The description is read anew for each
 * lookup, so a changed one takes effect at the next request. The quota listing is separate and
 * uses the description alone.
 */
#include "cluster-sim/SimStatsTable.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "net/messages/quota/ProjectQuotaMsgs.h"

namespace sim {

void SimStatsTable::Install(ClusterSim& cluster, const SimClusterState* state) {
  state_ = state;
  // A port without figures stays unhandled, so the agent hears at once
  // that the request failed instead of waiting out its time-out.
  for (uint16_t type : {RequestMdsDataMsg::kType, RequestOssDataMsg::kType, GetHighResStatsMsg::kType}) {
    // The condition runs per request, so figures set after Install count too.
    cluster.SetHandlerFor(
        type, [this](const SimRequest& req) { return HasFigures(req.local_port); },
        [this](const SimRequest& req) { return Answer(req); });
  }
}

void SimStatsTable::InstallQuotaDirs(ClusterSim& cluster, const SimClusterState& state) {
  cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<ListProjectQuotaInfoMsg>();
        return ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryAll;
      },
      [&state](const SimRequest&) -> std::unique_ptr<NetMessage> {
        auto resp = std::make_unique<ListProjectQuotaInfoRespMsg>();
        resp->query_type = ListProjectQuotaInfoMsg::kQueryAll;
        for (const SimQuotaDir& dir : state.Get().quota_dirs) {
          ProjectQuotaData record;
          record.path = dir.path;
          record.cnt = static_cast<uint32_t>(dir.project_id);
          resp->quota_list.push_back(record);
        }
        return resp;
      });
}

void SimStatsTable::Set(uint16_t port, SimServerFigures figures) {
  std::lock_guard lock(mutex_);
  figures_[port] = std::move(figures);
}

std::unique_ptr<NetMessage> SimStatsTable::Answer(const SimRequest& req) {
  // All three request types are read through this one type; its cidr matters to the
  // high-resolution request alone.
  const auto* ask = req.As<GetHighResStatsMsg>();
  if (!ask) throw std::invalid_argument("not a statistics request");
  SimServerFigures f;
  {
    // The figures are copied out so that the reply is built without holding the lock.
    std::lock_guard lock(mutex_);
    auto found = figures_.find(req.local_port);
    if (found != figures_.end()) f = found->second;
  }
  // An empty node_id stands for "nothing set", so figures stored with an empty one also give way
  // to the description's.
  if (f.node_id.empty()) {
    std::optional<SimServerFigures> described = Described(req.local_port);
    if (!described) return nullptr;
    f = std::move(*described);
  }
  if (req.msg_type == GetHighResStatsMsg::kType) {
    auto resp = std::make_unique<GetHighResStatsRespMsg>();
    auto cidr = f.by_cidr.find(ask->cidr);
    if (cidr != f.by_cidr.end()) resp->lists[0].own = cidr->second;
    return resp;
  }
  if (req.msg_type == RequestMdsDataMsg::kType) {
    auto resp = std::make_unique<RequestMetaDataRespMsg>();
    resp->node_id = f.node_id;
    resp->node_num_id = f.node_num_id;
    resp->node_flag = f.flag;
    // The order of the array entries is the contract with Described and Set: u32[2] is the session
    // count, u64[0] and u64[1] are total and free space, u64[2] and u64[3] total and free inodes.
    resp->node_figure_1 = f.u32[0];
    resp->node_figure_2 = f.u32[1];
    resp->session_count = f.u32[2];
    resp->disk_space_total = f.u64[0];
    resp->disk_space_free = f.u64[1];
    resp->inodes_total = f.u64[2];
    resp->inodes_free = f.u64[3];
    resp->samples.own = f.samples;
    return resp;
  }
  // What remains is the storage request, which uses the first two figures of each width.
  auto resp = std::make_unique<RequestStorageDataRespMsg>();
  resp->node_id = f.node_id;
  resp->node_num_id = f.node_num_id;
  resp->node_figure_1 = f.u32[0];
  resp->node_figure_2 = f.u32[1];
  resp->disk_space_total = f.u64[0];
  resp->disk_space_free = f.u64[1];
  resp->samples.own = f.samples;
  resp->targets.own = f.targets;
  return resp;
}

bool SimStatsTable::HasFigures(uint16_t port) {
  {
    std::lock_guard lock(mutex_);
    if (figures_.count(port) != 0) return true;
  }
  return Described(port).has_value();
}

std::optional<SimServerFigures> SimStatsTable::Described(uint16_t port) const {
  // Port 0 is refused because it would match a node whose tcp_port is 0.
  if (!state_ || port == 0) return std::nullopt;
  const SimClusterDesc desc = state_->Get();
  for (const SimNodeDesc& node : desc.nodes) {
    if ((node.type != 1 && node.type != 2) || node.tcp_port != port) continue;
    for (const SimServerStatsDesc& stats : desc.server_stats) {
      if (stats.node_id != node.id) continue;
      SimServerFigures f;
      // A non-zero answered_id replaces the node's own id: node 3 with answered_id 7 answers 7,
      // with 0 it answers 3. The name stays the node's.
      f.node_num_id = stats.answered_id ? stats.answered_id : node.id;
      f.node_id = node.name;
      std::copy(std::begin(stats.u32), std::end(stats.u32), f.u32);
      std::copy(std::begin(stats.u64), std::end(stats.u64), f.u64);
      f.samples.assign(stats.samples.begin(), stats.samples.end());
      for (const auto& [cidr, samples] : stats.cidr_samples) f.by_cidr[cidr].assign(samples.begin(), samples.end());
      return f;
    }
  }
  return std::nullopt;
}

}  // namespace sim
