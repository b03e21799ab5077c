// CommonMapRefresh: the refresh that works run before they read the cluster
// map (App::InitCommon): the OSD mapping, the standby groups, the EC groups
// and the pools, downloaded from the master management node in that order.
//
// A failed download is logged at WARN and ends the refresh: the holders it
// did not reach keep what they held, those before it keep the new content.
// Nothing is reported to the caller.
//
// Threading: any thread, several at once; each holder's sync guards itself.
#pragma once

#include <functional>

#include "nodes/AbstractNodeMap.h"

class ECMapper;
class OsdMapper;
class PoolStore;
class StandbyMapper;

namespace synctk {

struct CommonMapTargets {
  OsdMapper* osd_mapper = nullptr;
  StandbyMapper* standby_mapper = nullptr;
  ECMapper* ec_mapper = nullptr;
  PoolStore* pool_store = nullptr;
};

// `ref_master` gives the master management node or null; it bounds its own
// wait.
void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master);

}  // namespace synctk
