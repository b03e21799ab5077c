// The application's two master lookups as the modules and the works take
// them: AppMasters searches for a master as long as the application runs
// (the modules wait for one), BoundedMasters at most a bound (a request work
// must not wait without limit).
//
// Ownership: the application outlives both.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <memory>

#include "net/rpc/ClusterMap.h"

class App;

class AppMasters : public MasterMgrSource {
 public:
  explicit AppMasters(App& app) : app_(app) {}
  // `timeout_ms` is not read: the search ends only with the application.
  std::shared_ptr<Node> RefMasterMgr(int timeout_ms) override;

 private:
  App& app_;
};

class BoundedMasters : public MasterMgrSource {
 public:
  BoundedMasters(App& app, std::chrono::milliseconds bound) : app_(app), bound_(bound) {}
  // The search ends after `timeout_ms`, or after the bound for 0.
  std::shared_ptr<Node> RefMasterMgr(int timeout_ms) override;

 private:
  App& app_;
  const std::chrono::milliseconds bound_;
};
