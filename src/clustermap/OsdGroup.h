// OsdGroup, the record of one mirror or standby group, and the group id rule
// that the mirror, standby and EC group maps share.
//
// Threading: plain values and a pure function.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

struct OsdGroup {
  uint16_t master = 0;
  uint16_t slave = 0;  // the standby member in a standby group

  bool operator==(const OsdGroup&) const = default;
};

inline constexpr uint16_t kMaxGroupId = 0xFFFF;

// A free group id for `groups` (keyed by group id): one above the highest id
// while that is below 65535, else 1 when 1 is free, else the first id above a
// taken one that is free; 0 when every id 1..65535 is taken. Gaps below the
// highest id are reused only once the highest id is 65535.
template <typename V>
uint16_t GenerateGroupId(const std::map<uint16_t, V>& groups) {
  if (groups.empty()) return 1;
  uint16_t highest = groups.rbegin()->first;
  if (highest < kMaxGroupId) return static_cast<uint16_t>(highest + 1);
  if (groups.begin()->first > 1) return 1;
  uint32_t previous = groups.begin()->first;
  for (auto it = std::next(groups.begin()); it != groups.end(); ++it) {
    if (it->first > previous + 1) return static_cast<uint16_t>(previous + 1);
    previous = it->first;
  }
  return 0;
}

// The ids of a list (duplicates collapse) as the key set GenerateGroupId takes.
using GroupIdSet = std::map<uint16_t, bool>;
inline GroupIdSet ToGroupIdSet(const std::vector<uint16_t>& ids) {
  GroupIdSet set;
  for (uint16_t id : ids) set.emplace(id, true);
  return set;
}

using OsdGroupMap = std::map<uint16_t, OsdGroup>;

// The first group, ascending by id, whose master or slave is `id`.
inline OsdGroupMap::const_iterator FindGroupByMember(const OsdGroupMap& groups, uint16_t id) {
  return std::find_if(groups.begin(), groups.end(),
                      [id](const auto& entry) { return entry.second.master == id || entry.second.slave == id; });
}

// Appends the groups in the three-list form, ascending by group id.
inline void AppendGroupLists(const OsdGroupMap& groups, std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                             std::vector<uint16_t>& slaves) {
  for (const auto& [id, group] : groups) {
    ids.push_back(id);
    masters.push_back(group.master);
    slaves.push_back(group.slave);
  }
}

// Pairs masters and slaves position by position, as many as both lists have.
inline std::vector<OsdGroup> PairGroups(const std::vector<uint16_t>& masters, const std::vector<uint16_t>& slaves) {
  std::vector<OsdGroup> groups;
  size_t count = std::min(masters.size(), slaves.size());
  groups.reserve(count);
  for (size_t i = 0; i < count; ++i) groups.push_back(OsdGroup{masters[i], slaves[i]});
  return groups;
}
