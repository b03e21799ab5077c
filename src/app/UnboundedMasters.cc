/*
 * Forwards each master lookup to the application with argument 0.
 */
#include "app/UnboundedMasters.h"

#include "app/App.h"

std::shared_ptr<Node> UnboundedMasters::RefMasterMgrWithin(int /*timeout_ms*/) {
  return app_.RefMasterMgr(0);
}
