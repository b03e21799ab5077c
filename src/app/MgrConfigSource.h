// MgrConfigSource: the agent's dynamic settings as the master management
// server keeps them, read with one ConfigMsg (read of the whole text map)
// per download.
//
// Threading: as DynamicConfigSource; the master lookup it is given must be
// callable from the configuration cycle's threads.
#pragma once

#include <functional>

#include "app/DynamicConfigSource.h"
#include "nodes/AbstractNodeMap.h"

class MgrConfigSource : public DynamicConfigSource {
 public:
  // Time allowed for one answer of the management server.
  static constexpr int kRequestMs = 5000;

  // `master` gives the master management node, or null when none is known.
  explicit MgrConfigSource(std::function<NodeRef()> master) : master_(std::move(master)) {}

  bool DownloadConfigMap(NodeType type, unsigned id, Settings& out) override;

 private:
  const std::function<NodeRef()> master_;
};
