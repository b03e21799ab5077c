/*
 * Checks how nodes are marked up or down from a fixed table of OSD states. Storage nodes are
 * judged through a mapping from OSD id to node, metadata nodes by their own id.
 */
#include "nodes/sync/UpMarks.h"

#include <gtest/gtest.h>

namespace synctk {
namespace {

// Copies the map into the lambda, so the lookup outlives the argument it was built from. An id
// without an entry gives nullopt, which differs from a known Down state.
ReachLookup From(std::map<uint16_t, OsdReachState> states) {
  return [states](uint16_t id) -> std::optional<OsdReachState> {
    auto it = states.find(id);
    if (it == states.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UpMarksTest, StorageNodeIsUpWithOneLiveOsd) {
  struct Case {
    const char* what;
    std::map<uint16_t, OsdReachState> states;
    bool up;
  };
  const Case cases[] = {
      {"one down, one pending", {{5, OsdReachState_Down}, {6, OsdReachState_Pend}}, true},
      {"both down", {{5, OsdReachState_Down}, {6, OsdReachState_Down}}, false},
      {"maintenance counts as up", {{5, OsdReachState_Down}, {6, OsdReachState_Maint}}, true},
      {"no states known", {}, false},
  };
  // Node 21 holds OSDs 5 and 6, node 22 holds none, and OSD 7 sits on node 99, which is not in the
  // list asked for.
  const std::map<uint16_t, uint32_t> mapping = {{5, 21}, {6, 21}, {7, 99}};
  for (const Case& c : cases) {
    auto marks = StorageUpMarks({21, 22}, mapping, From(c.states));
    EXPECT_EQ(marks.at(21), c.up) << c.what;
    EXPECT_FALSE(marks.at(22)) << c.what << ": a node without OSDs is down";
    EXPECT_EQ(marks.count(99), 0u) << c.what << ": nodes outside the list are not marked";
  }
}

TEST(UpMarksTest, MetaNodeWithoutStateIsDown) {
  auto marks = MetaUpMarks({11, 12, 13}, From({{11, OsdReachState_Up}, {12, OsdReachState_Down}}));
  EXPECT_EQ(marks, (std::vector<std::pair<uint32_t, bool>>{{11, true}, {12, false}, {13, false}}));
}

}  // namespace
}  // namespace synctk
