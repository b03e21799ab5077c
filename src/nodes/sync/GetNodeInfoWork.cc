/*
 * Fetches one server's general information: Process finds the node in the store for its type,
 * SendMsg does the exchange, and set_info receives the result. An unknown type or id, or a failed
 * exchange, ends the work with a log line and without a retry here.
 */
#include "nodes/sync/GetNodeInfoWork.h"

#include "common/toolkit/Log.h"
#include "net/messages/nodes/NodeInfoMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

NodeStoreServers* RefreshTargets::ServerStore(NodeType type) const {
  switch (type) {
    case NODETYPE_Meta:
      return meta_nodes;
    case NODETYPE_Storage:
      return storage_nodes;
    case NODETYPE_Mgmt:
      return mgr_nodes;
    // Any other type gives null, so callers have to test the result, as Process does.
    default:
      return nullptr;
  }
}

void GetNodeInfoWork::Process(char*, unsigned, char*, unsigned) {
  LOG(STATES, DBG, "GetNodeInfoWork process");
  NodeStoreServers* store = targets_.ServerStore(type_);
  if (!store) {
    LOG(STATES, WARN, "Invalid node type. node_type={}", NodeTypeToStr(type_));
    return;
  }
  NodeRef node = store->RefNode(node_id_);
  if (!node) {
    LOG(STATES, WARN, "Unknown node id. node_id={}", node_id_);
    return;
  }
  GeneralNodeInfo info;
  if (SendMsg(node.get(), &info) && targets_.set_info) targets_.set_info(type_, node_id_, info);
}

bool GetNodeInfoWork::SendMsg(Node* node, GeneralNodeInfo* out) {
  GetNodeInfoMsg req;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &req, GetNodeInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<GetNodeInfoRespMsg*>(ctx.resp_msg);
  // The dynamic_cast gives null for a missing answer as well as for one of another type, so this
  // test covers both.
  if (ctx.err != LormErr_OK || !resp) {
    LOG(STATES, WARN, "Failed to comm with node. node_name_with_type={}", node->ToStr());
    return false;
  }
  out->info_text = resp->info_text;
  out->info_values = {resp->info_word1, resp->info_word2, resp->info_word3, resp->info_word4};
  out->log_file_path = resp->second_info_text;
  return true;
}
