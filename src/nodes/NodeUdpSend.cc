/*
 * Sends messages over UDP to one node or many, either repeated blindly or until acknowledged. Each
 * message passes through SendMsgToNode, which adapts it to the receiver and builds its bytes, and
 * leaves through SendBufToNode. SendToNodesWithAck shares its wait maps with the server's ack
 * cache, so they are registered before the first send and withdrawn before the function returns.
 */
#include "nodes/NodeUdpSend.h"

#include <time.h>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/OpCodes.h"
#include "net/udp/PeerVersionGate.h"
#include "nodes/HeartbeatRequestMsg.h"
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
  // Stripping follows the peer's type and feature bits, pre-processing its version. Both must run
  // before the buffer is built, and a buffer made for one node is not reused for another.
  ApplyStripping(msg, StrippingForPeer(type, {node.HasFeature(1), node.HasFeature(2), node.HasFeature(4)}));
  NodeMsgPreProcess(msg, node.version_text());
  std::vector<char> buf = MsgLib::CreateMsgBuf(*msg);
  SendBufToNode(server, node, buf.data(), buf.size());
}

void SendToNodes(AbstractUDPServer& server, const std::vector<NodeRef>& nodes, NetMessage* msg, int retries,
                 int pause_ms) {
  // retries counts repeats after the first pass: 0 sends once, and a negative value sends nothing.
  // A pause_ms of 0 selects the default pause, not the absence of one.
  int passes = retries + 1;
  int pause = pause_ms == 0 ? kDefaultPassPauseMs : pause_ms;
  if (nodes.empty() || passes <= 0) return;
  for (int pass = 1;; ++pass) {
    if (server.IsTerminating()) return;
    for (const NodeRef& node : nodes) {
      if (NodeSupport(msg, node->version_text(), node->node_type)) SendMsgToNode(server, *node, msg);
    }
    server.UdpSockIdxInc("");
    // Tested before the wait, so no pause follows the last pass. Two retries at the default pause
    // send at about 0, 750 and 1500 ms.
    if (pass >= passes) return;
    if (server.WaitBetweenPasses(pause)) return;
  }
}

bool SendToNodesWithAck(AbstractUDPServer& server, const std::vector<NodeRef>& nodes, AcknowledgeableMsg* msg,
                        bool log_failures, int wait_ms, int passes) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string prefix = StringTk::UIntToHexStr(static_cast<uint32_t>(now.tv_sec)) + "-" +
                       StringTk::UIntToHexStr(server.IncAckCounter()) + "-dgramLis-";
  if (nodes.empty()) return true;
  AckCache* cache = server.ack_cache();
  if (!cache) return false;
  WaitAckMap waiting;
  WaitAckMap received;
  WaitAckNotification notification;
  for (const NodeRef& node : nodes) {
    // The time and counter in the prefix separate calls, and the node id separates receivers
    // within a call. Nodes sharing an id would share one entry.
    std::string id = prefix + std::to_string(node->num_id);
    waiting[id] = WaitAck{id, node.get()};
  }
  // From here the cache works with pointers to these locals, so the loop leaves by break, not
  // return, to reach UnregWaitAcks.
  cache->RegWaitAcks(&waiting, &received, &notification);
  std::string type_name = OpCodes::ToStr(msg->msg_type);
  bool result = false;
  for (int pass = 0; pass < passes; ++pass) {
    if (server.IsTerminating()) break;
    WaitAckMap to_send;
    {
      // The copy lets the sends run without the mutex while arriving acks change the map. Later
      // passes address only nodes still waiting.
      ScopedLock lock(notification.mutex);
      to_send = waiting;
    }
    for (const auto& [id, ack] : to_send) {
      // The one message is reused for all nodes, so its id must be set before SendMsgToNode builds
      // the bytes.
      msg->ack_id = id;
      LOG(WORKQUEUES, DBG, "Send msg={} to node={}.{}.{} port={} ack={} ver={}", type_name,
          NodeTypeToStr(ack.node->node_type), ack.node->name, ack.node->num_id, ack.node->udp_port(), id,
          ack.node->version_text());
      SendMsgToNode(server, *ack.node, msg);
    }
    if (cache->WaitForAckCompletion(&waiting, &notification, wait_ms)) {
      if (pass > 0) LOG(WORKQUEUES, INFO, "Send msg and retry succeed. msg_type={}", type_name);
      result = true;
      break;
    }
    server.UdpSockIdxInc("");
    bool last = pass + 1 >= passes;
    LOG(WORKQUEUES, INFO, "Send msg, msg_type={} wait_acks_timeo={}ms and {}", type_name, wait_ms,
        last ? "exit" : "retry");
    if (last && log_failures) {
      ScopedLock lock(notification.mutex);
      int named = 0;
      for (const auto& [id, ack] : waiting) {
        if (named++ == 3) break;
        LOG(WORKQUEUES, INFO, "Failed to get ack msg_type={} node_type={} node_name={} node_id={} port={}", type_name,
            NodeTypeToStr(ack.node->node_type), ack.node->name, ack.node->num_id, ack.node->udp_port());
      }
    }
  }
  msg->ack_id.clear();
  cache->UnregWaitAcks(&waiting);
  return result;
}

void SendToNodes(AbstractUDPServer& server, AbstractNodeMap* store, NetMessage* msg, int retries, int pause_ms) {
  SendToNodes(server, store->RefAllNodes(), msg, retries, pause_ms);
}

bool SendToNodesWithAck(AbstractUDPServer& server, AbstractNodeMap* store, AcknowledgeableMsg* msg, bool log_failures,
                        int wait_ms, int passes) {
  return SendToNodesWithAck(server, store->RefAllNodes(), msg, log_failures, wait_ms, passes);
}

bool SendToNodeWithAck(AbstractUDPServer& server, const NodeRef& node, AcknowledgeableMsg* msg, bool log_failures,
                       int wait_ms, int passes) {
  return SendToNodesWithAck(server, std::vector<NodeRef>{node}, msg, log_failures, wait_ms, passes);
}

bool UpdateMgrMasterNicsStates(AbstractUDPServer& server, const NodeRef& master) {
  if (!master) {
    LOG(GENERAL, WARN, "Failed to ref mgr");
    return false;
  }
  HeartbeatRequestMsg request;
  // Zero retries means a single pass. The true below says that the request was handed over for
  // sending, not that the master answered.
  SendToNodes(server, {master}, &request, 0, 0);
  return true;
}

}  // namespace NodesTk
