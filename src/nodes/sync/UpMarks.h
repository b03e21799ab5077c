// Which servers count as up after a state download. A metadata node is up
// when the state store holds a state for it that is not down; a storage node
// is up when at least one OSD mapped to it has such a state. Pending and
// maintenance count as up; an unknown state counts as down.
//
// Threading: plain functions; the lookup takes the state store's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "clustermap/OsdState.h"

namespace synctk {

// The reach state of an id, or none when the store holds no state for it.
using ReachLookup = std::function<std::optional<OsdReachState>(uint16_t id)>;

// One (id, up) mark per listed metadata id, in list order.
std::vector<std::pair<uint32_t, bool>> MetaUpMarks(const std::vector<uint16_t>& ids, const ReachLookup& reach);

// One mark per listed storage node; OSDs of nodes outside the list are
// ignored.
std::map<uint32_t, bool> StorageUpMarks(const std::vector<uint32_t>& node_ids,
                                        const std::map<uint16_t, uint32_t>& osd_to_node, const ReachLookup& reach);

}  // namespace synctk
