#include "tiering/AbortTieringWork.h"

#include <map>

#include "clustermap/MirrorMapper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

void AbortTieringWork::Run() {
  *err_ = LormErr_OK;
  if ((tiering_id_ != 0) == all_) {
    *err_ = LormErr_InvalidArgument;
    return;
  }
  std::map<uint16_t, uint16_t> master_to_group;
  std::map<uint16_t, uint16_t> slave_to_group;
  if (env_.meta_mirror) env_.meta_mirror->getMappingAsMap(master_to_group, slave_to_group);
  // The map's keys: every master once, ascending.
  for (const auto& [master_id, group] : master_to_group) {
    NodeRef node = env_.meta_nodes ? env_.meta_nodes->RefNode(master_id) : nullptr;
    if (!node) {
      // A master the agent cannot address did not get the abort.
      NoteFailure(LormErr_RpcSendFailed);
      continue;
    }
    AbortTieringMsg msg;
    // The flag makes the payload carry the all byte.
    msg.feature_flags = AbortTieringMsg::kAll;
    msg.tiering_id = tiering_id_;
    msg.all = all_;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &msg, AbortTieringRespMsg::kType, kDefaultRpcTimeout);
    const auto* resp = dynamic_cast<const AbortTieringRespMsg*>(ctx.resp_msg);
    if (ctx.err != LormErr_OK || !resp) {
      NoteFailure(LormErr_RpcSendFailed);
    } else if (resp->int_value != LormErr_OK) {
      // A refused abort is a failure too, not an answered "OK".
      NoteFailure(static_cast<LormErr>(resp->int_value));
    }
  }
}
