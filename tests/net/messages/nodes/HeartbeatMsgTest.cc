// Heartbeat payloads under their feature flags: NIC layouts, optional parts,
// the acknowledgement id and the IPv4-only list of a peer without IPv6.
#include "net/messages/nodes/HeartbeatMsg.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Builds heartbeats from one small sample, varies the feature flags and compares the payload with
// golden bytes or with what a second message decodes from it. The flags decide which optional
// parts follow and how a NIC is laid out, so the receiver must get the sender's flags to find its
// way through the bytes. The sample fills its optional texts whatever the flags are, so a part
// that is missing from the payload was left out by its flag.
NicAddress Nic(IpAddr ip, const char* name) {
  NicAddress nic;
  nic.ip = ip;
  nic.SetName(name);
  return nic;
}

NicAddress V6Nic() {
  // The documentation address 2001:db8::1, in network byte order.
  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return Nic(IpAddr::V6(bytes), "ib0");
}

// A heartbeat with everything before the NIC lists fixed and small.
HeartbeatMsg Sample(uint16_t flags) {
  HeartbeatMsg msg;
  msg.feature_flags = flags;
  // One bit is asked for, but the store rounds up to 32, which is the 0x20 at the start of the
  // golden head.
  msg.feature_bits.SetSize(1);
  msg.node_type = 4;
  msg.version_word = 3;
  msg.version_text = "v";
  msg.node_name = "m";
  msg.node_id = 2;
  msg.is_master = true;
  msg.udp_port = 0x1B5B;
  msg.tcp_port = 0x1B58;
  msg.nic_list.push_back(Nic(IpAddr::V4(10, 0, 0, 1), "eth0"));
  msg.further_text1 = "a";
  msg.further_text2 = "b";
  msg.third_text = "c";
  msg.third_word = 9;
  return msg;
}

// Feature bits (32 bits, padded to two words), the two values, type 4, version word 3.
const std::string kHead =
    "20000000 00000000 00000000 00000000 0000000000000000 0000000000000000 04000000 03000000 ";
// Name "m", empty ack id (8 bytes), node id 2, root 0, not mirrored, master,
// ports 7003 and 7000.
const std::string kIdentity = "01000000 6D00 00000000 00 000000 02000000 00000000 00 01 5B1B 581B ";

TEST(HeartbeatMsgTest, GoldenPayloads) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::string hex;
  };
  const std::string kName = "6574683000000000 0000000000000000";
  // The address goes out in network order, 0A 00 00 01, unlike the little-endian integers around
  // it. With 16 name bytes, one more byte and 3 of padding an entry has 24 bytes.
  const std::string kV4Legacy = "0A000001 " + kName + " 00 000000";
  // The IPv6-capable layout widens the address field to 16 bytes, and the IPv4 address fills the
  // first four. Eight more bytes stand in front, so an entry has 44 bytes.
  const std::string kV4Marked = "00000000 00 000000 0A000001 000000000000000000000000 " + kName + " 00 000000";
  const Case cases[] = {
      {"no flags: no version, no sync list, legacy NICs", 0, kHead + kIdentity + "01000000 " + kV4Legacy},
      {"version text", HeartbeatMsg::kWithVersion,
       "20000000 00000000 00000000 00000000 0000000000000000 0000000000000000 04000000 03000000 01000000 7600 " + kIdentity +
           "01000000 " + kV4Legacy},
      {"IPv6-capable NIC layout", HeartbeatMsg::kIpv6Nics, kHead + kIdentity + "01000000 " + kV4Marked},
      {"empty sync list is one word", HeartbeatMsg::kWithSyncNics,
       kHead + kIdentity + "01000000 " + kV4Legacy + " 00000000"},
      {"state and trailing words", HeartbeatMsg::kNicStateWord | HeartbeatMsg::kNicTrailingWord,
       kHead + kIdentity + "01000000 " + kV4Legacy + " 00000000 00000000"},
      {"further texts then the third text and word",
       HeartbeatMsg::kWithFurtherTexts | HeartbeatMsg::kWithThirdText,
       kHead + kIdentity + "01000000 " + kV4Legacy + " 01000000 6100 01000000 6200 01000000 6300 09000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadHex(Sample(c.flags)), GoldenHex(c.hex)) << c.what;
}

TEST(HeartbeatMsgTest, PeerWithoutIpv6GetsOnlyIpv4Nics) {
  HeartbeatMsg msg = Sample(HeartbeatMsg::kIpv6Nics);
  // The IPv6 entry is put in front, so the encoder has to skip it and still write the IPv4 entry
  // behind it. The count must cover only the entries written, or the receiver would read past the
  // list.
  msg.nic_list.push_front(V6Nic());
  msg.RemoveIpv6Flag();
  HeartbeatMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  ASSERT_EQ(got.nic_list.size(), 1u);
  EXPECT_EQ(got.nic_list.front().ip.ToStr(), "10.0.0.1");
  EXPECT_STREQ(got.nic_list.front().name, "eth0");
}

TEST(HeartbeatMsgTest, SyncListKeepsIpv6AndDecodesIntoOwnBits) {
  HeartbeatMsg msg = Sample(HeartbeatMsg::kWithSyncNics);
  msg.sync_nic_list.push_back(V6Nic());
  BitStore other;
  other.SetSize(64);
  other.SetBit(40, true);
  // The message's own store is only one bit wide when asked for, so bit 40 on the receiving side
  // can only come from the store behind the reference. The receiver ends up with the bits in its
  // own store and its reference pointing there.
  msg.feature_bits_ref = &other;
  HeartbeatMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  ASSERT_EQ(got.sync_nic_list.size(), 1u);
  EXPECT_EQ(got.sync_nic_list.front().ip.type, IPADDR_IPV6);
  EXPECT_EQ(got.feature_bits_ref, &got.feature_bits);
  EXPECT_TRUE(got.feature_bits.GetBit(40));
}

// An empty id takes a 4-byte length, a terminator and 3 padding bytes. Three characters fill
// exactly the room of that padding, 4 + 3 + 1 = 8, so the fields behind the id do not move.
TEST(HeartbeatMsgTest, AckIdTakesEightBytes) {
  for (const char* id : {"", "abc"}) {
    HeartbeatMsg with_id = Sample(0);
    with_id.ack_id = id;
    HeartbeatMsg none = Sample(0);
    none.ack_id = "";
    EXPECT_EQ(msgcheck::Payload(with_id).size(), msgcheck::Payload(none).size()) << '"' << id << '"';
  }
}

TEST(HeartbeatMsgTest, PayloadEndingAfterNicListFailsWhenMoreIsFlagged) {
  msgcheck::Bytes payload = msgcheck::Payload(Sample(0));
  HeartbeatMsg got;
  NetMessageHeader header = got.Header();
  // The payload was built without flags, and only the header claims further texts. The decoder
  // follows the header, runs out of bytes behind the NIC list and fails, but keeps the NIC it has
  // read.
  header.feature_flags = HeartbeatMsg::kWithFurtherTexts | HeartbeatMsg::kWithThirdText;
  bool decoded = true;
  msgcheck::Block block;
  ASSERT_TRUE(msgcheck::DecodeInto(got, header, payload, decoded, block));
  EXPECT_FALSE(decoded);
  EXPECT_EQ(got.nic_list.size(), 1u);
}

TEST(HeartbeatMsgTest, FlagRemovalsClearTheirOwnBits) {
  HeartbeatMsg msg;
  msg.feature_flags = 0xFF;
  msg.RemoveIpv6Flag();
  // The removals build on one another: 0xFF loses 0x02, then 0x04, then 0x08, and the other bits
  // must stay set.
  EXPECT_EQ(msg.feature_flags, 0xFD);
  msg.RemoveSyncNicFlag();
  EXPECT_EQ(msg.feature_flags, 0xF9);
  msg.RemoveVersionInfo();
  EXPECT_EQ(msg.feature_flags, 0xF1);
}

}  // namespace
