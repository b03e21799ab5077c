/*
 * Takes an OSD's size from the injected function if one is set, else from StatOsdPath, whose
 * free-space and inode figures are dropped.
 */
#include "clustermap/groups/GroupCreatorEnv.h"

#include "net/osdinfo/OsdInfo.h"

LormErr GroupCreatorEnv::OsdSize(Node& node, uint16_t osd_id, int64_t* size) const {
  if (osd_size) return osd_size(node, osd_id, size);
  int64_t free_space = 0, free_inodes = 0, total_inodes = 0;
  return OsdInfo::StatOsdPath(node, osd_id, &free_space, size, &free_inodes, &total_inodes, false,
                              RpcTimeoutCfg{0, true, false});
}
