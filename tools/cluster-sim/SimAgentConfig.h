// SimAgentConfig: the stand-in management server's configuration set of the
// agent (node type 5), and the handler that answers the agent's download of
// it: a ConfigMsg read with an empty key for node type 5.
//
// Semantics of the stand-in: like a real management server it decides by the
// request's feature flags which map it fills. A download with flag 0x1 gets
// the set in the text map; one without gets an answer with the result and no
// settings. The answer's result is the code set with SetResult (0 at first);
// a non-zero result carries no map.
//
// Threading: every member may be called from any thread; one mutex guards
// the set and the result.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cluster-sim/ClusterSim.h"

namespace sim {

class SimAgentConfig {
 public:
  using Settings = std::map<std::string, std::string>;

  // The request flag that asks for the whole text map.
  static constexpr uint16_t kWholeSetFlag = 0x1;

  explicit SimAgentConfig(Settings settings = {}) : settings_(std::move(settings)) {}

  void Set(const std::string& key, const std::string& value);
  void SetResult(int32_t result);

  // Answers the agent's downloads from this set; other ConfigMsg requests
  // keep the handler set before (none: unhandled). The object must outlive
  // the cluster's connections.
  void Install(ClusterSim& cluster);

 private:
  std::unique_ptr<NetMessage> Answer(const SimRequest& req);

  std::mutex mutex_;
  // Guarded by mutex_.
  Settings settings_;
  int32_t result_ = 0;
};

}  // namespace sim
