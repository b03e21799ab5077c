/*
 * Decides from a peer's version text, node type and feature bits what it may be sent. NodeSupport
 * picks the minimum version for a message, if there is one, and VerionSupport compares it with the
 * peer's. NodeMsgPreProcess uses the same comparison to add feature bits, while StrippingForPeer
 * and ApplyStripping remove optional parts by feature bits alone.
 */
#include "net/udp/PeerVersionGate.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr uint16_t kTypeHeartbeatRequest = 1019;
constexpr uint16_t kTypeHeartbeat = 1020;
constexpr uint16_t kTypeRefreshNicsStates = 1052;
constexpr uint16_t kTypeMirrorPing = 1105;
constexpr uint16_t kTypeSetOsdBlock = 2157;
constexpr uint16_t kTypeReadChunk = 3019;

// Heartbeat bits 0x20 and 0x40 select the extended NIC entry layout.
constexpr uint16_t kHeartbeatExtendedNics = 0x60;

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    // Empty fields vanish, so "7..2" splits into 7 and 2, and an empty text gives no fields.
    if (dot > start) fields.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return fields;
}

// A field as strtol reads it (leading blanks and a sign allowed, trailing
// characters ignored); nothing when no digit was read or it overflows int32.
std::optional<int32_t> FieldValue(const std::string& field) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

namespace NodesTk {

bool VerionSupport(std::string peer_version, std::string required_version) {
  std::vector<std::string> peer = SplitFields(peer_version);
  std::vector<std::string> required = SplitFields(required_version);
  // "7.2.0.2.b.c" keeps 7, 2, 0, 2. A text of two fields keeps none and so fails a non-empty
  // requirement.
  if (peer.size() > 1) peer.resize(peer.size() - 2);
  for (size_t i = 0; i < peer.size() && i < required.size(); ++i) {
    std::optional<int32_t> have = FieldValue(peer[i]);
    std::optional<int32_t> need = FieldValue(required[i]);
    if (!have || !need) return false;
    if (*have > *need) return true;
    if (*have < *need) return false;
  }
  return peer.size() >= required.size();
}

bool NodeSupport(const NetMessage* msg, std::string peer_version, NodeType peer_type) {
  const char* required = nullptr;
  switch (msg->msg_type) {
    case kTypeHeartbeatRequest:
      if (msg->feature_flags & 0x30) required = "7.2.0";
      break;
    case kTypeRefreshNicsStates:
      required = "7.2.0";
      break;
    case kTypeMirrorPing:
      if (msg->feature_flags & 0x01) required = "7.3.0.0";
      break;
    case kTypeSetOsdBlock:
      // Meta peers are gated whatever the flags, storage peers only with flag 0x02, other types
      // not at all.
      if (peer_type == NODETYPE_Meta || (peer_type == NODETYPE_Storage && (msg->feature_flags & 0x02)))
        required = "7.2.0.2";
      break;
    case kTypeReadChunk:
      if (msg->compat_flags & NetMessage::kCompatFlagExtra) required = "7.3.0.0";
      break;
    default:
      break;
  }
  // Without a requirement the version is not parsed, so even an unreadable one passes.
  return required == nullptr || VerionSupport(std::move(peer_version), required);
}

void NodeMsgPreProcess(NetMessage* msg, std::string peer_version) {
  // Bits are only added, never cleared, so they stay on the message after this peer.
  if (msg->msg_type == kTypeHeartbeat && VerionSupport(std::move(peer_version), "7.2.0"))
    msg->feature_flags |= kHeartbeatExtendedNics;
}

}  // namespace NodesTk

PeerStripping StrippingForPeer(NodeType type, PeerFeatures features) {
  switch (type) {
    case NODETYPE_Meta:
    case NODETYPE_Storage:
    case NODETYPE_Mgmt:
      // Each value is the inverse of a feature bit, in the order ipv6, sync_nics, version_info:
      // bit1 alone gives false, true, true.
      return {!features.bit1, !features.bit2, !features.bit4};
    case NODETYPE_Client:
      // Clients never take a sync NIC list; their version information goes
      // with the sync NIC feature bit.
      return {!features.bit1, true, !features.bit2};
    default:
      return {true, true, true};
  }
}

void ApplyStripping(NetMessage* msg, const PeerStripping& strip) {
  if (strip.ipv6) msg->RemoveIpv6Flag();
  if (strip.sync_nics) msg->RemoveSyncNicFlag();
  if (strip.version_info) msg->RemoveVersionInfo();
}
