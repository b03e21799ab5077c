/*
 * Answers statistics requests from records kept per id. The setters overwrite a whole record, and
 * the handlers copy the matching one into the response under the same mutex, so an answer never
 * mixes two seeds. The maps are read when a request arrives, so seeding works before or after
 * Install.
 */
#include "cluster-sim/SimResyncStats.h"

#include <stdexcept>

namespace sim {

namespace {
// The seeded record of `key`, or an idle one.
template <typename Map, typename Key>
typename Map::mapped_type Seeded(const Map& records, Key key) {
  // Uses find, as a look-up must not add a record for an id that was merely asked about.
  auto it = records.find(key);
  return it == records.end() ? typename Map::mapped_type{} : it->second;
}
}  // namespace

void SimResyncStats::SetMds(uint32_t node_id, const MdsResyncJobStats& stats) {
  std::lock_guard lock(mutex_);
  mds_[node_id] = stats;
}

void SimResyncStats::SetOss(uint16_t osd_id, const OssResyncJobStats& stats) {
  std::lock_guard lock(mutex_);
  oss_[osd_id] = stats;
}

void SimResyncStats::SetOssEC(uint16_t inspected_osd_id, const OssECResyncJobStats& stats) {
  std::lock_guard lock(mutex_);
  oss_ec_[inspected_osd_id] = stats;
}

void SimResyncStats::Install(ClusterSim& cluster) {
  cluster.SetHandler(GetMdsResyncStatsMsg::kType, [this](const SimRequest& req) {
    auto resp = std::make_unique<GetMdsResyncStatsRespMsg>();
    // The port is resolved before mutex_ is taken, so the two look-ups do not nest.
    std::optional<uint32_t> node = state_.NodeAt(1, req.local_port);
    std::lock_guard lock(mutex_);
    resp->job_stats.own = node ? Seeded(mds_, *node) : MdsResyncJobStats{};
    return resp;
  });
  cluster.SetHandler(GetOssResyncStatsMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<GetOssResyncStatsMsg>();
    // A request of another class has no OSD id to look up; the exception makes the cluster send
    // the control response instead.
    if (!ask) throw std::invalid_argument("not a resync-statistics request");
    auto resp = std::make_unique<GetOssResyncStatsRespMsg>();
    std::lock_guard lock(mutex_);
    resp->job_stats.own = Seeded(oss_, ask->uint16_value);
    return resp;
  });
  cluster.SetHandler(GetOssECResyncStatsMsg::kType, [this](const SimRequest& req) {
    const auto* ask = req.As<GetOssECResyncStatsMsg>();
    if (!ask) throw std::invalid_argument("not a resync-statistics request");
    auto resp = std::make_unique<GetOssECResyncStatsRespMsg>();
    std::lock_guard lock(mutex_);
    resp->job_stats.own = Seeded(oss_ec_, ask->inspected_osd_id);
    return resp;
  });
}

}  // namespace sim
