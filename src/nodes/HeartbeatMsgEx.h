// HeartbeatMsgEx: the agent's handler of a received heartbeat. It turns the
// heartbeat into a Node and hands it to the store of the sender's type,
// which adds it or merges it into the node it holds; it sets the root
// metadata node and acknowledges the heartbeat when asked to.
//
// Datagrams are trusted by sender: a management heartbeat is taken only from
// an address of the configured management address list and from the
// management servers' UDP port (conn_mgr_port_udp), so that no other program
// on a management host can redirect the agent; a server heartbeat only from
// an address inside the network filter (when it has entries) or from a NIC
// of a node the store already knows from the master's node list. Refused
// heartbeats change nothing and are logged, a few per second.
//
// Only heartbeats of trusted servers are acknowledged, and only when their
// acknowledgement id is at most kMaxAckIdLen bytes long: a client's, an
// agent's or an unknown type's heartbeat changes no store and gets no
// answer, so that no sender can have the agent send datagrams to an address
// it names.
//
// The stores and the trust settings come from the HeartbeatContext the
// handler is built with: the agent's message factory hands every heartbeat
// it creates the application's context (tests build theirs).
//
// Threading: Process runs on the receiving UDP server's thread; the context
// outlives every server whose factory refers to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/LogThrottle.h"
#include "common/toolkit/Required.h"
#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/sock/IpAddr.h"
#include "net/sock/NetFilter.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreServers.h"

// No field but the log throttles has a default: a context without one
// does not compile, and one given a null store, filter or address source
// throws when it is made.
struct HeartbeatContext {
  Required<NodeStoreServers*> meta_nodes;
  Required<NodeStoreServers*> storage_nodes;
  Required<NodeStoreMgmtEx*> mgr_nodes;
  // The configured management addresses (cluster_addr) as they are at the
  // moment of each check, since a management address list may replace them
  // at run time; and the UDP port their heartbeats come from
  // (conn_mgr_port_udp).
  Required<std::function<std::string()>> cluster_addr;
  Required<uint16_t> mgr_udp_port;
  // The allowed networks; empty: none configured.
  Required<const NetFilter*> net_filter;
  // Whether the agent itself has an RDMA NIC.
  Required<bool> local_rdma;
  // The refusal lines; thread-safe by themselves.
  mutable LogThrottle refused_log{"Refused heartbeat from an untrusted address"};
  mutable LogThrottle invalid_type_log{"Invalid node type"};
};

// Whether a heartbeat of `type` from `sender`:`sender_port` is trusted, by
// the rules above.
bool IsHeartbeatSenderTrusted(NodeType type, const IpAddr& sender, uint16_t sender_port, const HeartbeatContext& ctx);

class HeartbeatMsgEx : public HeartbeatMsg {
 public:
  // The longest acknowledgement id answered: the ids peers make
  // ("<hex seconds>-<hex counter>-dgramLis-<node id>") take at most 38
  // bytes.
  static constexpr size_t kMaxAckIdLen = 64;

  // `ctx` outlives the message.
  explicit HeartbeatMsgEx(const HeartbeatContext& ctx) : ctx_(ctx) {}

  bool Process(RespCtx& ctx) override;
  // The root step of Process on its own: a metadata heartbeat that names a
  // root node hands it to the metadata store, which takes it only when it
  // has no root yet or when it is mirrored and the stored one is not.
  // Heartbeats of other types and a root id of 0 change nothing. The caller
  // has already trusted the sender.
  void processRoot();

 private:
  const HeartbeatContext& ctx_;
};
