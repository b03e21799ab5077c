#include "nodes/sync/ClusterMapRemoval.h"

#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"

ClusterMapRemoval ClusterMapRemoval::ForStorage(OsdMapper& osd_map) {
  return ClusterMapRemoval([&osd_map](uint32_t id) { (void)osd_map.UnmapByNodeID(id); });
}

ClusterMapRemoval ClusterMapRemoval::ForMeta(OsdStateStore& meta_states) {
  // Metadata nodes are keyed by their 16-bit node id there.
  return ClusterMapRemoval([&meta_states](uint32_t id) { meta_states.RmOsd(static_cast<uint16_t>(id)); });
}
