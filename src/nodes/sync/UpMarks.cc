/*
 * Turns reach states into up marks: metadata ids are judged one by one, storage nodes by the count
 * of their live OSDs.
 */
#include "nodes/sync/UpMarks.h"

namespace synctk {

namespace {
bool Up(const std::optional<OsdReachState>& state) { return state && *state != OsdReachState_Down; }
}  // namespace

std::vector<std::pair<uint32_t, bool>> MetaUpMarks(const std::vector<uint16_t>& ids, const ReachLookup& reach) {
  std::vector<std::pair<uint32_t, bool>> marks;
  marks.reserve(ids.size());
  for (uint16_t id : ids) marks.emplace_back(id, Up(reach(id)));
  return marks;
}

std::map<uint32_t, bool> StorageUpMarks(const std::vector<uint32_t>& node_ids,
                                        const std::map<uint16_t, uint32_t>& osd_to_node, const ReachLookup& reach) {
  std::map<uint32_t, unsigned> live;
  // Every listed node starts at zero, so one without any mapped OSD still gets a mark, false, and
  // a node listed twice gets one.
  for (uint32_t id : node_ids) live[id] = 0;
  for (const auto& [osd, node] : osd_to_node) {
    auto it = live.find(node);
    if (it != live.end() && Up(reach(osd))) ++it->second;
  }
  std::map<uint32_t, bool> marks;
  for (const auto& [id, count] : live) marks[id] = count != 0;
  return marks;
}

}  // namespace synctk
