// Sending protocol messages to known nodes over a UDP message server: each
// message is adapted to the peer (optional parts its feature bits or type do
// not cover are removed, version-dependent bits added), encoded once per
// node and sent to every allowed standard NIC of the node at its UDP port.
// These are the server's node-facing sends: they live in the node layer,
// above the UDP server, which knows NIC lists and addresses but not nodes or
// node stores; each turns its nodes into the server's NIC-list send.
//
// Threading: any thread. The message passed in is changed by the
// adaptation, node after node; the caller must not use it elsewhere
// meanwhile. A node's mutex is held only to read its port and version.
#pragma once

#include <memory>
#include <vector>

#include "net/msg/AcknowledgeableMsg.h"
#include "net/msg/NetMessage.h"
#include "net/udp/AbstractUDPServer.h"
#include "nodes/AbstractNodeMap.h"

class Node;

namespace NodesTk {

// Sends an encoded message to the node's NICs; failures are logged.
void SendBufToNode(AbstractUDPServer& server, Node& node, const char* buf, size_t len);
// Adapts, encodes and sends one message.
void SendMsgToNode(AbstractUDPServer& server, Node& node, NetMessage* msg);
// retries + 1 passes over every node the version gate allows, pause_ms apart
// (750 ms for 0). Returns early when the server is told to stop.
void SendToNodes(AbstractUDPServer& server, const std::vector<NodeRef>& nodes, NetMessage* msg, int retries,
                 int pause_ms);
// The same for every node the store holds when the call starts.
void SendToNodes(AbstractUDPServer& server, AbstractNodeMap* store, NetMessage* msg, int retries, int pause_ms);

// Sends `msg` to every node with an acknowledgement id of its own and resends,
// for up to `passes` passes of `wait_ms` each, to the nodes that did not
// acknowledge. True when every node acknowledged. With `log_failures` up to
// three silent nodes are named at the end.
bool SendToNodesWithAck(AbstractUDPServer& server, const std::vector<NodeRef>& nodes, AcknowledgeableMsg* msg,
                        bool log_failures, int wait_ms, int passes);
// The same for every node the store holds when the call starts.
bool SendToNodesWithAck(AbstractUDPServer& server, AbstractNodeMap* store, AcknowledgeableMsg* msg, bool log_failures,
                        int wait_ms, int passes);
// The same for one node, which must not be null.
bool SendToNodeWithAck(AbstractUDPServer& server, const NodeRef& node, AcknowledgeableMsg* msg, bool log_failures,
                       int wait_ms, int passes);

// Asks `master` (may be null) for a fresh heartbeat, so that its NICs and NIC
// states are renewed; the version gate may leave an old master unasked.
// False when there is no master.
bool UpdateMgrMasterNicsStates(AbstractUDPServer& server, const NodeRef& master);

}  // namespace NodesTk
