// HeartbeatMsgEx: the agent's handler of a received heartbeat. It turns the
// heartbeat into a Node and hands it to the store of the sender's type,
// which adds it or merges it into the node it holds; it sets the root
// metadata node and acknowledges the heartbeat when asked to.
//
// Datagrams are trusted by sender address only: a management heartbeat is
// taken only from an address of the configured management address list, a
// server heartbeat only from an address inside the network filter (when it
// has entries) or from a NIC of a node the store already knows from the
// master's node list. Refused heartbeats change nothing and are logged.
//
// The stores and the trust settings come from a HeartbeatContext installed
// by the application (tests install their own).
//
// Threading: Process runs on the receiving UDP server's thread; Install
// before the servers start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/msg/NetMessageFactory.h"
#include "net/sock/IpAddr.h"
#include "net/sock/NetFilter.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreServers.h"

struct HeartbeatContext {
  NodeStoreServers* meta_nodes = nullptr;
  NodeStoreServers* storage_nodes = nullptr;
  NodeStoreMgmtEx* mgr_nodes = nullptr;
  // The configured management addresses (cluster_addr).
  std::string cluster_addr;
  // The allowed networks; null or empty: none configured.
  const NetFilter* net_filter = nullptr;
  // Whether the agent itself has an RDMA NIC.
  bool local_rdma = false;
};

// Whether a heartbeat of `type` from `sender` is trusted, by the rules above.
bool IsHeartbeatSenderTrusted(NodeType type, const IpAddr& sender, const HeartbeatContext& ctx);

class HeartbeatMsgEx : public HeartbeatMsg {
 public:
  // Null uninstalls; heartbeats are then refused.
  static void Install(const HeartbeatContext* ctx);

  bool Process(RespCtx& ctx) override;
};

// The agent's message creator: the catalogue's, with the handler classes of
// the node registry in place of the plain received classes.
std::unique_ptr<NetMessage> CreateAgentMessage(MsgTable table, uint16_t type);
