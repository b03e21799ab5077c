#include "nodes/NodeUdpSend.h"

#include "common/toolkit/Log.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/OpCodes.h"
#include "net/udp/PeerVersionGate.h"
#include "nodes/Node.h"

namespace {
constexpr int kDefaultPassPauseMs = 750;
}

namespace NodesTk {

void SendBufToNode(AbstractUDPServer& server, Node& node, const char* buf, size_t len) {
  NicAddressList nics = node.conn_pool()->nic_list();
  server.SendBufToNics(nics, node.udp_port(), buf, len, UdpSendTarget{node.num_id, node.name, node.node_type});
}

void SendMsgToNode(AbstractUDPServer& server, Node& node, NetMessage* msg) {
  NodeType type = node.node_type;
  if (type < NODETYPE_Meta || type > NODETYPE_Mgmt)
    LOG(GENERAL, WARN, "Failed to send msg because of unknown node type. msg_type={}, node_type={}",
        OpCodes::ToStr(msg->msg_type), NodeTypeToStr(type));
  ApplyStripping(msg, StrippingForPeer(type, {node.HasFeature(1), node.HasFeature(2), node.HasFeature(4)}));
  NodeMsgPreProcess(msg, node.version_text());
  std::vector<char> buf = MsgLib::CreateMsgBuf(*msg);
  SendBufToNode(server, node, buf.data(), buf.size());
}

void SendToNodes(AbstractUDPServer& server, const std::vector<NodeRef>& nodes, NetMessage* msg, int retries,
                 int pause_ms) {
  int passes = retries + 1;
  int pause = pause_ms == 0 ? kDefaultPassPauseMs : pause_ms;
  if (nodes.empty() || passes <= 0) return;
  for (int pass = 1;; ++pass) {
    if (server.IsTerminating()) return;
    for (const NodeRef& node : nodes) {
      if (NodeSupport(msg, node->version_text(), node->node_type)) SendMsgToNode(server, *node, msg);
    }
    server.UdpSockIdxInc("");
    if (pass >= passes) return;
    if (server.WaitBetweenPasses(pause)) return;
  }
}

}  // namespace NodesTk
