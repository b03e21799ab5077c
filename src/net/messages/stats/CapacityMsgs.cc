/*
 * Flattens the pools of all keys into one id list per class, keeping duplicates and following key
 * order.
 */
#include "net/messages/stats/CapacityMsgs.h"

std::array<std::list<uint16_t>, GetNodeCapacityPoolsRespMsg::kClassCount> GetNodeCapacityPoolsRespMsg::JoinByClass()
    const {
  std::array<std::list<uint16_t>, kClassCount> joined;
  for (const auto& [key, entry] : pools.Get()) {
    // Classes past kClassCount are dropped: of six, indexes 4 and 5.
    for (size_t i = 0; i < kClassCount && i < entry.classes.size(); ++i) {
      const std::list<uint16_t>& ids = entry.classes[i].ids;
      joined[i].insert(joined[i].end(), ids.begin(), ids.end());
    }
  }
  return joined;
}
