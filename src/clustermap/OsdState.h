// The state of one OSD or metadata node: whether the agent may reach it and
// whether its data is consistent.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Values outside 0..3 are stored as they come and print as "err".
enum OsdReachState : uint32_t {
  OsdReachState_Up = 0,
  OsdReachState_Pend = 1,
  OsdReachState_Down = 2,
  OsdReachState_Maint = 3,
};

// 1 and 3 are both dirty states and are treated alike by the consumers.
enum OsdConsistencyState : uint32_t {
  OsdConsistencyState_Clean = 0,
  OsdConsistencyState_Dirty = 1,
  OsdConsistencyState_Warning = 2,
  OsdConsistencyState_Dirty2 = 3,
};

struct CombinedOsdState {
  OsdReachState reach_state = OsdReachState_Down;
  // Per network (a CIDR text, compared as a plain string).
  std::map<std::string, OsdReachState> network_states;
  OsdConsistencyState consistency_state = OsdConsistencyState_Clean;
  std::string text;
};
