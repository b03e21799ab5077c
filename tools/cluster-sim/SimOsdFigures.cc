/*
 * Answers a request for one target's space and inode figures. Answer tries the scripted code
 * first, then the refusal held for that id, and only then the cluster description, so a script
 * counts down even on requests that would be refused or unknown anyway. The request's role decides
 * whether the id is looked up among metadata nodes or OSDs.
 */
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

void SimOsdFigures::Refuse(uint16_t id, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == 0) {
    refused_.erase(id);
  } else {
    refused_[id] = code;
  }
}

void SimOsdFigures::Install(ClusterSim& cluster) {
  cluster.SetHandler(StatOsdPathMsg::kType, [this](const SimRequest& req) { return Answer(req); });
}

std::unique_ptr<NetMessage> SimOsdFigures::Answer(const SimRequest& req) {
  const auto* ask = req.As<StatOsdPathMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<StatOsdPathRespMsg>();
  const uint16_t osd = ask->uint16_value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 2 fails two requests and stops at 0, while a negative count is never decremented
    // and so lasts until it is replaced.
    if (script_times_ != 0) {
      if (script_times_ > 0) --script_times_;
      resp->result = script_code_;
      return resp;
    }
    if (auto it = refused_.find(osd); it != refused_.end()) {
      resp->result = it->second;
      return resp;
    }
  }
  // One snapshot serves both the existence check and the figures, so the two agree even if the
  // description changes meanwhile.
  SimClusterDesc desc = state_.Get();
  const bool meta = req.role == SimRole::kMds;
  const uint32_t type = meta ? 1 : 2;
  const bool known =
      meta ? std::any_of(desc.nodes.begin(), desc.nodes.end(),
                         [osd](const SimNodeDesc& n) { return n.type == 1 && n.id == osd; })
           : std::any_of(desc.osds.begin(), desc.osds.end(), [osd](const SimOsdDesc& o) { return o.osd_id == osd; });
  if (!known) {
    resp->result = kUnknownOsd;
    return resp;
  }
  // A node and an OSD may share an id, hence the type check; with several matches the last one
  // wins.
  for (const SimOsdSize& size : desc.osd_sizes) {
    if (size.osd_id != osd || size.node_type != type) continue;
    resp->total_space = size.total_space;
    resp->free_space = size.free_space;
    resp->total_inodes = size.total_inodes;
    resp->free_inodes = size.free_inodes;
  }
  return resp;
}

}  // namespace sim
