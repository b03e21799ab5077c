// Version gates: whether a known peer may receive a message at all, given its
// version text and node type; which optional parts of a message a peer of a
// given type and feature set understands; and the feature bits that only new
// peers get. Senders ask these right before a message is encoded for one
// peer.
//
// Threading: pure functions of their arguments; the message passed in is
// changed only by NodeMsgPreProcess and StripForPeer, on the sending thread.
#pragma once

#include <string>

#include "common/toolkit/NodeType.h"
#include "net/msg/NetMessage.h"

namespace NodesTk {

// Compares a peer's version text ("7.3.0.1.<build>.<commit>") with a required
// version ("7.2.0"). The peer's last two fields are build fields and are
// dropped (a text of one field keeps it); the rest is compared field by field
// as decimal numbers. Equal common fields pass when the peer has at least as
// many fields as required. A compared field that is not a decimal number in
// the signed 32-bit range makes the peer fail: an unreadable version is never
// taken for a new one.
bool VerionSupport(std::string peer_version, std::string required_version);

// The send gate: false when a peer of `peer_type` reporting `peer_version`
// must not be sent `msg`.
bool NodeSupport(const NetMessage* msg, std::string peer_version, NodeType peer_type);

// Adds the feature bits that only peers of a recent version read (the
// extended NIC entries of a heartbeat).
void NodeMsgPreProcess(NetMessage* msg, std::string peer_version);

}  // namespace NodesTk

// Which optional parts of a message must be removed for one peer.
struct PeerStripping {
  bool ipv6 = false;
  bool sync_nics = false;
  bool version_info = false;

  bool operator==(const PeerStripping&) const = default;
};

// The peer's node feature bits of interest: bit 1 IPv6 NIC entries, bit 2
// sync NIC list, bit 4 version information.
struct PeerFeatures {
  bool bit1 = false;
  bool bit2 = false;
  bool bit4 = false;
};

// What a peer of `type` with `features` cannot read. A type the sender does
// not know gets every optional part removed.
PeerStripping StrippingForPeer(NodeType type, PeerFeatures features);

// Applies `strip` through the message's own removal operations.
void ApplyStripping(NetMessage* msg, const PeerStripping& strip);
