// BoundedMasters: the application's master lookup as the request works take
// it: it searches for a master at most a bound (a request work must not wait
// without limit). The modules take UnboundedMasters instead.
//
// Ownership: the application outlives it.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <memory>

#include "net/rpc/ClusterMap.h"

class App;

class BoundedMasters : public MasterMgrSource {
 public:
  BoundedMasters(App& app, std::chrono::milliseconds bound) : app_(app), bound_(bound) {}
  // The search ends after `timeout_ms`, or after the bound for 0.
  std::shared_ptr<Node> RefMasterMgrWithin(int timeout_ms) override;

 private:
  App& app_;
  const std::chrono::milliseconds bound_;
};
