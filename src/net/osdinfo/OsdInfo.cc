/*
 * Builds one request, sends it through MsgLib and passes both the exchange's error and the typed
 * answer to TakeStatOsdPathAnswer.
 */
#include "net/osdinfo/OsdInfo.h"

#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/OsdPathStats.h"
#include "net/rpc/MsgLib.h"

LormErr OsdInfo::StatOsdPath(Node& node, uint16_t osd_id, int64_t* free_space, int64_t* total_space,
                             int64_t* free_inodes, int64_t* total_inodes, bool flag, RpcTimeoutCfg timeout) {
  StatOsdPathMsg req;
  req.uint16_value = osd_id;
  req.feature_flags = flag ? 0x1 : 0;
  MsgLib::RpcCtx rpc = MsgLib::SendReq(node, &req, StatOsdPathRespMsg::kType, timeout);
  // The cast gives null for a missing response or one of another type.
  const auto* answer = dynamic_cast<const StatOsdPathRespMsg*>(rpc.resp_msg);
  return TakeStatOsdPathAnswer(rpc.err, answer, free_space, total_space, free_inodes, total_inodes);
}
