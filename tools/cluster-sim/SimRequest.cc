/*
 * Turns roles into short texts and back; parsing compares against the same function that prints,
 * so the two directions share one spelling.
 */
#include "cluster-sim/SimRequest.h"

namespace sim {

const char* SimRoleToStr(SimRole role) {
  switch (role) {
    case SimRole::kMgr:
      return "mgr";
    case SimRole::kMds:
      return "mds";
    case SimRole::kOss:
      return "oss";
  }
  return "mgr";
}

std::optional<SimRole> SimRoleFromStr(std::string_view text) {
  for (SimRole role : kAllRoles)
    if (text == SimRoleToStr(role)) return role;
  return std::nullopt;
}

}  // namespace sim
