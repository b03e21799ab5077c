// OsdInfo: asks the storage server that holds an OSD for the OSD's size and
// inode figures (StatOsdPathMsg, answered by StatOsdPathRespMsg). The OSD
// listing shows the figures; the group creators compare OSD sizes with them.
//
// Threading: no state; any number of threads. The caller keeps `node` alive
// for the whole call.
#pragma once

#include <cstdint>

#include "common/toolkit/LormErr.h"
#include "net/msg/RpcTimeoutCfg.h"

class Node;

class OsdInfo {
 public:
  // Sends the request for `osd_id` to `node` (feature flag 0x1 when `flag`)
  // and waits for the answer within `timeout`. RpcSendFailed when the
  // exchange fails; otherwise the answer's result. The four figures are
  // stored only when that result is OK; otherwise the out-values keep what
  // they held.
  [[nodiscard]] static LormErr StatOsdPath(Node& node, uint16_t osd_id, int64_t* free_space, int64_t* total_space,
                                           int64_t* free_inodes, int64_t* total_inodes, bool flag,
                                           RpcTimeoutCfg timeout);
};
