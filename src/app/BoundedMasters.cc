/*
 * Gives the App's master search a positive time-out, else the stored bound.
 */
#include "app/BoundedMasters.h"

#include "app/App.h"

std::shared_ptr<Node> BoundedMasters::RefMasterMgrWithin(int timeout_ms) {
  return app_.RefMasterMgrWithin(timeout_ms > 0 ? std::chrono::milliseconds(timeout_ms) : bound_);
}
