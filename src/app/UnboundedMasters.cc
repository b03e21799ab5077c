#include "app/AppMasters.h"

#include "app/App.h"

std::shared_ptr<Node> AppMasters::RefMasterMgr(int /*timeout_ms*/) {
  return app_.RefMasterMgr(0);
}

std::shared_ptr<Node> BoundedMasters::RefMasterMgr(int timeout_ms) {
  return app_.RefMasterMgrWithin(timeout_ms > 0 ? std::chrono::milliseconds(timeout_ms) : bound_);
}
