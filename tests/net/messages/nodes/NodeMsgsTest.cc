// The node list and version answers around their node records, the node
// information answer's word order and the NIC status answer.
#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/nodes/DumpNicStatusRespMsg.h"
#include "net/messages/nodes/NodeInfoMsgs.h"
#include "net/messages/nodes/NodeListMsgs.h"

namespace {

// The list form is an 8-byte empty list head, the root id and the root flag, and bit 0x10 adds the
// end-reached byte. Bit 0x08 replaces all of that with the 4-byte count, so 0x9F, which holds both
// bits, still yields only the count after the extra word.
TEST(NodeListMsgsTest, EmptyNodeListLengths) {
  struct Case {
    const char* what;
    uint16_t flags;
    bool extra_word;
    std::string hex;
  };
  const Case cases[] = {
      {"list head, root id, root flag", 0x87, false, "00000000 00000000 07000000 01"},
      {"after the extra word", 0x87, true, "55000000 00000000 00000000 07000000 01"},
      {"with the end-reached byte", 0x97, false, "00000000 00000000 07000000 01 01"},
      {"count-only: the count alone", 0x08, false, "03000000"},
      {"count-only whatever the other bits", 0x9F, true, "55000000 03000000"},
  };
  for (const Case& c : cases) {
    GetNodesRespMsg msg;
    msg.feature_flags = c.flags;
    // Set although the node list stays empty, so the list-form rows would change if this count
    // leaked into them.
    msg.node_count = 3;
    msg.root_node_id = 7;
    msg.root_is_mirrored = true;
    msg.end_reached = true;
    if (c.extra_word) {
      msg.compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
      msg.compat_extra = 0x55;
    }
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }
}

// The decoder does not switch on 0x08: the 4-byte count payload is too short for the 8-byte list
// head and fails. In the first row the last byte stays unread and the decode still succeeds.
TEST(NodeListMsgsTest, DecodingReadsTheListFormWhateverTheFlags) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::string hex;
    bool decoded;
    bool end_reached;
  };
  const Case cases[] = {
      {"end reached absent without 0x10", 0x87, "00000000 00000000 07000000 01 01", true, false},
      {"end reached read under 0x10", 0x97, "00000000 00000000 07000000 01 01", true, true},
      {"a count-only answer is a list with its records missing", 0x08, "01000000", false, false},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    GetNodesRespMsg msg;
    EXPECT_EQ(decode(msg, c.flags, c.hex), c.decoded) << c.what;
    EXPECT_EQ(msg.end_reached, c.end_reached) << c.what;
  }
}

// The id feeds the name, the number and the last address byte, so Node(2) is "oss2" at
// 192.168.0.2. The cast keeps only the low 8 bits, so ids above 255 would repeat addresses.
NodeRecord Node(uint32_t id) {
  NodeRecord node;
  node.feature_bits.SetSize(8);
  node.name = "oss" + std::to_string(id);
  node.num_id = id;
  node.node_type = 2;
  node.version_text = "1.2";
  NicAddress nic;
  nic.ip = IpAddr::V4(192, 168, 0, static_cast<uint8_t>(id));
  nic.SetName("eth1");
  node.nics.push_back(nic);
  node.sync_nics.push_back(nic);
  return node;
}

TEST(NodeListMsgsTest, RecordsRoundTripUnderTheFlagsTheAgentAsksFor) {
  for (uint16_t flags : {uint16_t{0x87}, uint16_t{0x17}, uint16_t{0x37}, uint16_t{0x257}}) {
    GetNodesRespMsg msg;
    msg.feature_flags = flags;
    msg.nodes = {Node(1), Node(2)};
    msg.root_node_id = 1;
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << "flags 0x" << std::hex << flags;
    GetNodesRespMsg got;
    msgcheck::Block block;
    ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
    ASSERT_EQ(got.nodes.size(), 2u);
    EXPECT_EQ(got.nodes[1].name, "oss2");
    EXPECT_EQ(got.nodes[1].num_id, 2u);
    // Of the four flag sets only 0x37 contains 0x20, the bit that leaves the nics out of the
    // record.
    EXPECT_EQ(got.nodes[1].nics.size(), (flags & 0x20) ? 0u : 1u);
  }
}

TEST(NodeListMsgsTest, VersionListFlagsAndRemovals) {
  GetVersionRespMsg msg;
  msg.feature_flags = 0x7;
  msg.nodes = {Node(3)};
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  // Taken before the removals, which together clear all three bits of 0x7; the shorter payload
  // afterwards shows that the flags govern real bytes.
  size_t full = msgcheck::Payload(msg).size();
  msg.RemoveVersionInfo();
  msg.RemoveSyncNicFlag();
  msg.RemoveIpv6Flag();
  EXPECT_EQ(msg.feature_flags, 0);
  EXPECT_LT(msgcheck::Payload(msg).size(), full);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
}

TEST(NodeInfoMsgsTest, MiddleWordsTravelReversed) {
  GoldenDecode decode;
  GetNodeInfoRespMsg msg;
  // The wire holds 1, 2, 3, 4 in that order: the first lands in info_word2, the second in
  // info_word1, and the last two keep their order. Distinct values are what make a swap visible.
  ASSERT_TRUE(decode(msg, 0,
                     "01000000 7800 05000000 02000000 6869 00 01000000 02000000 03000000 04000000 01000000 7900"));
  EXPECT_EQ(msg.info_text, "hi");
  EXPECT_EQ(msg.info_word1, 2u);
  EXPECT_EQ(msg.info_word2, 1u);
  EXPECT_EQ(msg.info_word3, 3u);
  EXPECT_EQ(msg.info_word4, 4u);
  EXPECT_EQ(msg.second_info_text, "y");
}

TEST(DumpNicStatusRespMsgTest, EmptyAnswerAndStatusRecords) {
  DumpNicStatusRespMsg empty;
  EXPECT_EQ(PayloadHex(empty),
            GoldenHex("00000000 00000000 00000000 08000000 00000000 08000000 00000000 08000000 00000000"));

  DumpNicStatusRespMsg msg;
  DumpNicStatusData data;
  data.node_id = 0x0102;
  data.sync_nic = true;
  data.nic_type = 1;
  data.address = "1.2.3.4";
  data.unreachable.push_back(NicReachability{"5.6.7.8", 30});
  msg.second_status.push_back(data);
  // Record: 2 + 1 + 1 + 12 + reachability collection (8 + 12 + 8 = 28): 44.
  const std::string kRecord =
      "0201 01 01 07000000 312E322E332E3400 1C000000 01000000 07000000 352E362E372E3800 1E00000000000000";
  // A collection states its total bytes, its own 8-byte head included, then its count. One 44-byte
  // record therefore gives 52, or 0x34.
  const std::string kEmpty = "08000000 00000000 ";
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 00000000 00000000 " + kEmpty + "34000000 01000000 " + kRecord +
                                       " " + kEmpty));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));

  GoldenDecode decode;
  DumpNicStatusRespMsg bad;
  std::string bad_record = kRecord;
  // The inner total now claims 29 bytes instead of 28. The added 00 byte and the outer total 0x35
  // keep the outer collection consistent, so the refusal comes from the inner entry ending one
  // byte before its stated total.
  bad_record.replace(bad_record.find("1C000000"), 8, "1D000000");
  EXPECT_FALSE(decode(bad, 0, "00000000 00000000 00000000 " + kEmpty + "35000000 01000000 " + bad_record + " 00 " + kEmpty))
      << "the reachability total does not match";
}

}  // namespace
