/*
 * Holds a settings map and a result code, both changeable while requests are served, and answers
 * the config reads that IsAgentDownload picks out. Each answer is built under the mutex, so its
 * result and settings belong to the same moment.
 */
#include "cluster-sim/SimAgentConfig.h"

#include "net/messages/config/ConfigMsg.h"

namespace sim {

namespace {

constexpr int32_t kAgentNodeType = 5;

bool IsAgentDownload(const SimRequest& req) {
  const auto* msg = req.As<ConfigMsg>();
  return msg && msg->op == ConfigMsg::kOpRead && msg->key.empty() && msg->node_type == kAgentNodeType;
}

}  // namespace

void SimAgentConfig::Set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  settings_[key] = value;
}

void SimAgentConfig::SetResult(int32_t result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

void SimAgentConfig::Install(ClusterSim& cluster) {
  cluster.SetHandlerFor(ConfigMsg::kType, IsAgentDownload, [this](const SimRequest& req) { return Answer(req); });
}

std::unique_ptr<NetMessage> SimAgentConfig::Answer(const SimRequest& req) {
  auto resp = std::make_unique<ConfigRespMsg>();
  std::lock_guard lock(mutex_);
  resp->result = result_;
  if (result_ != 0) return resp;
  // Both flags are set even when the request lacks kWholeSetFlag and text_map stays empty.
  resp->feature_flags = ConfigRespMsg::kWithNumberMap | ConfigRespMsg::kWithTextMap;
  if (req.msg->feature_flags & kWholeSetFlag) resp->text_map = settings_;
  return resp;
}

}  // namespace sim
