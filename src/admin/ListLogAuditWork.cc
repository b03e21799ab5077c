/*
 * Collects audit settings by asking the metadata servers one after another. FillResponse adds an
 * entry and sets answered_ for a server that replies, and Run judges the whole list by that flag,
 * so some silent servers still give a success with fewer entries.
 */
#include "admin/ListLogAuditWork.h"

#include "admin/LogAuditEvents.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {


}  // namespace

void ListLogAuditWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list log audit");
  // Only required to exist: the servers are asked directly.
  if (!env_.RefMasterMgr()) {
    LOG(GENERAL, WARN, "Failed to list log audit because cannot ref master mgr");
    return SetResult(LormErr_RpcSendFailed, "Failed to reference master mgr");
  }
  std::vector<NodeRef> servers;
  // Without a metadata store the list stays empty, answered_ stays false and the call ends as if
  // no server had replied.
  if (env_.meta_nodes) servers = env_.meta_nodes->RefAllNodes();
  for (const NodeRef& mds : servers) FillResponse(*mds);
  if (!answered_) return SetResult(LormErr_RpcSendFailed, "Communication with all node failed");
  SetResult(LormErr_OK, "List log audit successfully");
}

void ListLogAuditWork::FillResponse(Node& mds) {
  ListLogAuditInfoMsg ask;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(mds, &ask, ListLogAuditInfoRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for a missing message as well as for one of another type, so a single test
  // covers both.
  const auto* answer = dynamic_cast<const ListLogAuditInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Communication with node={} failed", mds.ToStr());
    return;
  }
  answered_ = true;
  PaskAgent::LogAuditInfo* info = response_->add_info();
  info->set_node_id(StringTk::UIntToStr(mds.num_id));
  info->set_path(answer->path);
  for (PaskAgent::EventType event : LogAuditEventsOf(answer->events)) info->add_event(event);
}
