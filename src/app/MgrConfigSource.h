// MgrConfigSource: the agent's dynamic settings as the master management
// server keeps them, read with one ConfigMsg (read of the whole text map)
// per download.
//
// Threading: as DynamicConfigSource; the master lookup it is given must be
// callable from the configuration cycle's threads.
#pragma once

#include <cstdint>
#include <functional>

#include "app/DynamicConfigSource.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "nodes/AbstractNodeMap.h"

class MgrConfigSource : public DynamicConfigSource {
 public:
  // The request's feature flags: they ask the management server for the
  // whole configuration of a node kind.
  static constexpr uint16_t kDownloadFlags = 0x1;

  // The wait for one answer: the protocol's default minimum (120 s). A busy
  // management server may take seconds; a shorter wait would resend, drop the
  // master and search for one again while the answer is on its way. The
  // cycle is sequential, so a slow answer only delays the next cycle.
  static constexpr RpcTimeoutCfg DownloadTimeout() { return RpcTimeoutCfg{0, true, false}; }

  // `master` gives the master management node, or null when none is known.
  explicit MgrConfigSource(std::function<NodeRef()> master) : master_(std::move(master)) {}

  bool DownloadConfigMap(NodeType type, unsigned id, Settings& out) override;

  // The download itself, from `master` (null: none is known, which is
  // logged and answers false), for every caller that found the master its
  // own way (ConfigTk::DownloadConfigMap asks the calling thread's
  // application).
  static bool DownloadFrom(const NodeRef& master, NodeType type, unsigned id, Settings& out);

 private:
  const std::function<NodeRef()> master_;
};
