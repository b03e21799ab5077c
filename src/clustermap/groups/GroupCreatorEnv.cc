#include "clustermap/groups/GroupCreatorEnv.h"

#include "net/messages/osd/OsdMapMsgs.h"
#include "net/osdinfo/OsdInfo.h"
#include "net/rpc/MsgLib.h"

LormErr GroupCreatorEnv::OsdSize(Node& node, uint16_t osd_id, int64_t* size) const {
  if (osd_size) return osd_size(node, osd_id, size);
  int64_t free_space = 0, free_inodes = 0, total_inodes = 0;
  return OsdInfo::StatOsdPath(node, osd_id, &free_space, size, &free_inodes, &total_inodes, false,
                              RpcTimeoutCfg{0, true, false});
}

LormErr GroupCreatorEnv::StoreGroup(Node& mgr, NetMessage& request, uint16_t resp_type, uint16_t group_id,
                                    uint16_t* used_id) {
  MsgLib::RpcCtx rpc = MsgLib::SendReq(mgr, &request, resp_type, RpcTimeoutCfg{0, true, false});
  const auto* resp = dynamic_cast<const GroupSetRespMsg*>(rpc.resp_msg);
  if (rpc.err != LormErr_OK || !resp) return LormErr_RpcSendFailed;
  *used_id = group_id != 0 ? group_id : resp->group_id;
  return static_cast<LormErr>(resp->result);
}

bool GroupCreatorEnv::MayStore(LormErr result, bool force, bool preview) {
  const bool warned = result == LormErr_InvalidArgument;
  return !preview && (result == LormErr_OK || (warned && force));
}

std::string GroupCreatorEnv::RefusalReason(LormErr code, std::string_view in_use, std::string_view exists,
                                           std::string_view other) {
  switch (code) {
    case LormErr_InUse:
      return std::string(in_use);
    case LormErr_UknownNode:
    case LormErr_UnknownOsd:
      return LormErrToStr(code);
    case LormErr_AlreadyExist:
      return std::string(exists);
    default:
      return std::string(other);
  }
}
