/*
 * Checks, table by table, how a peer's version, node type and features decide what it may be sent.
 * The version comparison comes first, then the send gate that refuses a message, the preprocessing
 * that adds flags, and the stripping that takes parts out. The calls work on plain values and
 * message objects, so no server or socket is needed.
 */
#include "net/udp/PeerVersionGate.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char* peer;
  const char* required;
  bool expected;
};

TEST(PeerVersionGateTest, VersionComparisonDropsTheBuildFields) {
  const VersionCase cases[] = {
      {"7.3.0.1.20240101.abc", "7.2.0", true},
      {"7.2.0.2.1.1", "7.2.0.2", true},
      {"7.2.0.1.1.1", "7.2.0.2", false},
      {"7.2.0.1.1", "7.2.0.2", false},  // keeps 7.2.0: fewer fields
      {"7.2.0", "7.2.0", false},        // keeps only 7
      {"7.2", "7.2.0", false},          // nothing left
      {"", "7.2.0", false},
      {"8", "7.3.0.0", true},  // a single field is kept
      {"7..3..0.1.b.c", "7.3.0", true},
      {"7.1.9.0.1.1", "7.2.0", false},
      {"7.x.0.1.1", "7.2.0", false},          // unreadable field
      {"7.99999999999.0.1.1", "7.2.0", false},  // out of range
      {" 7.+3.0.1.1.1", "7.3.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NodesTk::VerionSupport(c.peer, c.required), c.expected) << c.peer << " vs " << c.required;
}

struct GateCase {
  uint16_t type;
  uint16_t features;
  uint8_t compat;
  NodeType peer_type;
  const char* peer_version;
  bool expected;
};

// Neighbouring rows isolate one input. For 1019, 0x1D and 0x0D differ only in bit 0x10, and that
// bit turns an empty version from accepted to refused. For 2157 the peer type decides whether the
// version counts at all.
TEST(PeerVersionGateTest, SendGateTable) {
  const char* kNew = "7.3.0.1.1.1";
  const char* kOld = "7.1.0.0.1.1";
  const GateCase cases[] = {
      {1019, 0x1D, 1, NODETYPE_Mgmt, "", false},
      {1019, 0x0D, 1, NODETYPE_Mgmt, "", true},
      {1019, 0x1D, 1, NODETYPE_Mgmt, kNew, true},
      {1019, 0x20, 1, NODETYPE_Mgmt, kOld, false},
      {1052, 0, 1, NODETYPE_Storage, kOld, false},
      {1052, 0, 1, NODETYPE_Storage, kNew, true},
      {1105, 0x01, 1, NODETYPE_Meta, "7.2.9.9.1.1", false},
      {1105, 0x00, 1, NODETYPE_Meta, "", true},
      {2157, 0, 1, NODETYPE_Meta, "7.2.0.1.1.1", false},
      {2157, 0, 1, NODETYPE_Storage, "", true},
      {2157, 0x02, 1, NODETYPE_Storage, "7.2.0.1.1.1", false},
      {2157, 0x02, 1, NODETYPE_Client, "", true},
      {3019, 0, 0x03, NODETYPE_Storage, kOld, false},
      {3019, 0, 0x01, NODETYPE_Storage, "", true},
      {1020, 0xff, 1, NODETYPE_Storage, "", true},
  };
  for (const auto& c : cases) {
    SimpleMsg msg(c.type);
    msg.feature_flags = c.features;
    msg.compat_flags = c.compat;
    EXPECT_EQ(NodesTk::NodeSupport(&msg, c.peer_version, c.peer_type), c.expected)
        << c.type << " features " << c.features << " to " << c.peer_version;
  }
}

// The added bits are 0x60, so 0x01 becomes 0x61. Type 1019 keeps its flags even for a recent peer.
TEST(PeerVersionGateTest, HeartbeatGetsExtendedNicBitsOnlyForRecentPeers) {
  struct Case {
    uint16_t type;
    const char* version;
    uint16_t expected;
  } cases[] = {
      {1020, "7.2.0.0.1.1", 0x61},
      {1020, "7.1.9.0.1.1", 0x01},
      {1019, "7.3.0.0.1.1", 0x01},
  };
  for (const auto& c : cases) {
    SimpleMsg msg(c.type);
    msg.feature_flags = 0x01;
    NodesTk::NodeMsgPreProcess(&msg, c.version);
    EXPECT_EQ(msg.feature_flags, c.expected) << c.type << " " << c.version;
  }
}

TEST(PeerVersionGateTest, StrippingByNodeTypeAndFeatures) {
  // In the Meta, Storage and Mgmt rows each expected flag is the inverse of the feature in the
  // same position. Client rows do not follow that, and Agent or an unknown type is stripped of
  // everything whatever its features.
  struct Case {
    NodeType type;
    PeerFeatures features;
    PeerStripping expected;
  } cases[] = {
      {NODETYPE_Meta, {true, true, true}, {false, false, false}},
      {NODETYPE_Storage, {false, true, false}, {true, false, true}},
      {NODETYPE_Mgmt, {true, false, true}, {false, true, false}},
      {NODETYPE_Client, {true, true, false}, {false, true, false}},
      {NODETYPE_Client, {false, false, true}, {true, true, true}},
      {NODETYPE_Agent, {true, true, true}, {true, true, true}},
      {static_cast<NodeType>(77), {true, true, true}, {true, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(StrippingForPeer(c.type, c.features), c.expected) << NodeTypeToStr(c.type);
}

// Records which removal operations ran.
class StrippableMsg : public SimpleMsg {
 public:
  // 0x1D is 0x10, 0x08, 0x04 and 0x01 together. Each removal clears its own bit, so the value left
  // tells which ones ran.
  StrippableMsg() : SimpleMsg(1019) { feature_flags = 0x1D; }
  void RemoveIpv6Flag() override { feature_flags &= ~0x01; }
  void RemoveSyncNicFlag() override { feature_flags &= ~0x04; }
  void RemoveVersionInfo() override { feature_flags &= ~0x08; }
};

TEST(PeerVersionGateTest, ApplyStrippingRunsTheMessagesOwnRemovals) {
  StrippableMsg msg;
  ApplyStripping(&msg, {true, false, true});
  EXPECT_EQ(msg.feature_flags, 0x14);
  // Works on what the first call left: 0x14 without 0x04 is 0x10.
  ApplyStripping(&msg, {false, true, false});
  EXPECT_EQ(msg.feature_flags, 0x10);
}

}  // namespace
