/*
 * Checks a heartbeat's source address against the trust settings before it builds a Node from the
 * message's fields and gives it to the store for its node type. StoreOf serves both halves: the
 * trust check may search the same store that the node is added to later. The order matters: a
 * refusal comes before any store is changed, the root step follows the node's addition, and the
 * acknowledgement goes out last.
 */
#include "nodes/HeartbeatMsgEx.h"

#include "common/toolkit/Log.h"
#include "net/messages/base/AckMsg.h"
#include "net/sock/SocketTk.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/NodeConnPool.h"

namespace {

// The port comes back in host byte order, so it compares directly with the configured one. A null
// address gives 0, and any family but AF_INET6 is read as IPv4.
uint16_t SenderPort(const sockaddr* from) {
  if (!from) return 0;
  if (from->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(from)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(from)->sin_port);
}

bool InClusterAddr(const IpAddr& sender, const std::string& list) {
  for (const IpAddr& addr : NodesTk::ParseAddrList(list))
    if (SocketTk::SameHostAddr(addr, sender)) return true;
  return false;
}

bool IsNicOfStoredNode(const IpAddr& sender, NodeStoreServers* store) {
  if (!store) return false;
  for (const NodeRef& node : store->RefAllNodes()) {
    for (const NicAddress& nic : node->conn_pool()->nic_list())
      if (SocketTk::SameHostAddr(nic.ip, sender)) return true;
  }
  return false;
}

// Null means that no store keeps nodes of this type, as for a client; callers must test for it.
NodeStoreServers* StoreOf(NodeType type, const HeartbeatContext& ctx) {
  switch (type) {
    case NODETYPE_Meta:
      return ctx.meta_nodes;
    case NODETYPE_Storage:
      return ctx.storage_nodes;
    case NODETYPE_Mgmt:
      return ctx.mgr_nodes;
    default:
      return nullptr;
  }
}

}  // namespace

bool IsHeartbeatSenderTrusted(NodeType type, const IpAddr& sender, uint16_t sender_port, const HeartbeatContext& ctx) {
  if (type == NODETYPE_Mgmt)
    return sender_port == ctx.mgr_udp_port.get() && InClusterAddr(sender, ctx.cluster_addr.get()());
  if (ctx.net_filter->Count() > 0 && ctx.net_filter->IsContained(SocketTk::UnmappedAddr(sender))) return true;
  return IsNicOfStoredNode(sender, StoreOf(type, ctx));
}

bool HeartbeatMsgEx::Process(RespCtx& resp) {
  LOG(GENERAL, DBG, "Received a hb. from={}", resp.peer_name());
  NodeType type = static_cast<NodeType>(node_type);
  IpAddr sender = SocketTk::SockaddrToIpAddr(resp.peer_addr);
  bool sends_to_store = type == NODETYPE_Meta || type == NODETYPE_Storage || type == NODETYPE_Mgmt;
  uint16_t sender_port = SenderPort(resp.peer_addr);
  // Types without a store skip this check, since their heartbeats change nothing and get no
  // answer.
  if (sends_to_store && !IsHeartbeatSenderTrusted(type, sender, sender_port, ctx_)) {
    if (ctx_.refused_log.Admit())
      LOG(GENERAL, WARN, "Refused heartbeat from an untrusted address. from={}, port={}, node_type={}, node_id={}",
          resp.peer_name(), sender_port, NodeTypeToStr(type), node_id);
    return true;
  }
  // Only a heartbeat the agent takes from its sender is acknowledged, and
  // only with an id of the size peers give them: an answer to anyone else,
  // or one as large as the id it echoes, would let a forged sender address
  // turn the agent into a reflector of datagrams.
  const bool acknowledge = sends_to_store && !ack_id.empty() && ack_id.size() <= kMaxAckIdLen;

  NodeStoreServers* store = StoreOf(type, ctx_);
  // Admit is asked last, so client heartbeats, which are expected here, use up none of the
  // throttle's lines.
  if (!store && type != NODETYPE_Client && ctx_.invalid_type_log.Admit()) {
    LOG(GENERAL, WARN, "Invalid node type. node_type={}, peer={}, node_id={}, udp_port={}, tcp_port={}",
        NodeTypeToStr(type), resp.peer_name(), node_id, udp_port, tcp_port);
  }
  if (store) {
    // The node goes to the store: it is built over the store's environment.
    auto node = std::make_shared<Node>(store->env(), node_name, node_id, udp_port, tcp_port, nic_list, nullptr);
    node->node_type = type;
    node->SetVersion(version_word, version_text);
    node->SetFeatureFlags(&feature_bits);
    node->is_master.store(is_master);
    node->conn_pool()->set_rdma_allowed(ctx_.local_rdma.get());
    // Taken before the store sees the node, so the log line names it as the heartbeat described
    // it.
    const std::string label = node->ToStr();
    if (store->AddNodeEx(node, nullptr)) {
      LOG(GENERAL, WARN, "New node. node_id={}, rdma_support={}, source={}", label, NicListSupportsRdma(nic_list),
          resp.peer_name());
      LOG(GENERAL, WARN, "total_number_of_nodes={}, node_type={}", store->GetSize(), NodeTypeToStr(type));
    }
    processRoot();
  }
  // Sent after the store calls, so an acknowledged heartbeat has already been handed over.
  if (acknowledge) resp.SendResponse(AckMsg(StrView::Of(ack_id)));
  return true;
}

void HeartbeatMsgEx::processRoot() {
  if (static_cast<NodeType>(node_type) != NODETYPE_Meta || root_node_id == 0) return;
  ctx_.meta_nodes->SetRootNodeID(root_node_id, false, root_is_mirrored);
}
