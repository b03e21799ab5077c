// UnboundedMasters: the application's master lookup as the modules take it:
// it searches for a master as long as the application runs (a module waits
// for one). The request works take BoundedMasters instead.
//
// Ownership: the application outlives it.
//
// Threading: any thread.
#pragma once

#include <memory>

#include "net/rpc/ClusterMap.h"

class App;

class UnboundedMasters : public MasterMgrSource {
 public:
  explicit UnboundedMasters(App& app) : app_(app) {}
  // `timeout_ms` is not read: the search ends only with the application.
  std::shared_ptr<Node> RefMasterMgrWithin(int timeout_ms) override;

 private:
  App& app_;
};
