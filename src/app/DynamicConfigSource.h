// DynamicConfigSource: where the application fetches its run-time settings.
// The management server keeps one set per node type and node id; the
// application applies what a source returns (ApplyDynamicSettings).
//
// Threading: called by one configuration cycle at a time, from the main
// thread at start and from a configuration timer-queue thread afterwards.
#pragma once

#include <map>
#include <string>

#include "common/toolkit/NodeType.h"

class DynamicConfigSource {
 public:
  using Settings = std::map<std::string, std::string>;

  virtual ~DynamicConfigSource() = default;
  // The settings of node type `type` and node id `id`. True when `out` now
  // holds the whole set; false, with `out` unchanged and the reason logged,
  // when nothing was fetched.
  virtual bool DownloadConfigMap(NodeType type, unsigned id, Settings& out) = 0;
};
