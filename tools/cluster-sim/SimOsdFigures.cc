#include "cluster-sim/SimOsdFigures.h"

#include <algorithm>

#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"

namespace sim {

void SimOsdFigures::ScriptResult(int32_t code, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_code_ = code;
  script_times_ = times;
}

void SimOsdFigures::ClearScript() { ScriptResult(0, 0); }

void SimOsdFigures::Install(ClusterSim& cluster) {
  cluster.SetHandler(StatOsdPathMsg::kType, [this](const SimRequest& req) { return Answer(req); });
}

std::unique_ptr<NetMessage> SimOsdFigures::Answer(const SimRequest& req) {
  const auto* ask = req.As<StatOsdPathMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<StatOsdPathRespMsg>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_times_ != 0) {
      if (script_times_ > 0) --script_times_;
      resp->result = script_code_;
      return resp;
    }
  }
  const uint16_t osd = ask->uint16_value;
  SimClusterDesc desc = state_.Get();
  if (std::none_of(desc.osds.begin(), desc.osds.end(), [osd](const SimOsdDesc& o) { return o.osd_id == osd; })) {
    resp->result = kUnknownOsd;
    return resp;
  }
  for (const SimOsdSize& size : desc.osd_sizes) {
    if (size.osd_id != osd) continue;
    resp->total_space = size.total_space;
    resp->free_space = size.free_space;
    resp->total_inodes = size.total_inodes;
    resp->free_inodes = size.free_inodes;
  }
  return resp;
}

}  // namespace sim
