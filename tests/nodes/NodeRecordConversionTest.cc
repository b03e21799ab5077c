/*
 * Encodes nodes into wire records, decodes them and compares both ends. EncodeList writes a list
 * head and the records, and Node::DecodeVec reads them back with the same NodeRecordSwitches,
 * which decide the parts a record has. The first test takes one fully filled node through the
 * layouts and encodes the result again to compare the bytes. The others fix record sizes and the
 * type byte, and show what is left in the output vector when the input is cut short.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/Node.h"
#include "nodes/NodesTestSupport.h"

namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;

// The NICs as the layout can carry them: address and type, and the state
// only where the layout writes it.
std::vector<std::string> NicTexts(const NicAddressList& nics, bool with_state) {
  // With the state left out on both sides, a layout that does not carry it can still be compared
  // with the original, where one NIC is down.
  std::vector<std::string> out;
  for (const NicAddress& nic : nics) {
    std::string text = nic.ip.ToStr() + "/" + nic.TypeToStr();
    if (with_state) text += "/" + std::to_string(nic.state.load());
    out.push_back(text);
  }
  return out;
}

// Keeps the order of the list, since the result is compared with the decoded NICs position by
// position.
NicAddressList Ipv4Only(const NicAddressList& nics) {
  NicAddressList out;
  for (const NicAddress& nic : nics) {
    if (nic.ip.type == IPADDR_IPV4) out.push_back(nic);
  }
  return out;
}

// Fills the fields with values that differ from an empty node's, so one lost on the way shows. The
// NICs mix IPv4, IPv6 and a down state, and the sync list shares no address with the main list, so
// a mix-up of the two would show as well.
std::shared_ptr<Node> FullNode(NodeEnv& env) {
  const std::array<uint8_t, 16> v6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  NicAddressList nics{TcpNic(IpAddr::V4(10, 1, 0, 5)), TcpNic(IpAddr::V6(v6.data())),
                      TcpNic(IpAddr::V4(10, 2, 0, 5), 1)};
  NicAddressList sync{TcpNic(IpAddr::V4(10, 9, 0, 5), 1)};
  auto node = std::make_shared<Node>(env, "oss-b", 7, 8003, 8004, nics, &sync);
  node->node_type = NODETYPE_Storage;
  node->SetVersion(0x04070300, "7.3.0.1.20260101.abc1234");
  BitStore bits;
  // The size is set first and both bits lie below it. Bits 1 and 40 fall into different 32-bit
  // halves, so the loss of either half would be noticed.
  bits.SetSize(64);
  bits.SetBit(1, true);
  bits.SetBit(40, true);
  node->SetFeatureFlags(&bits);
  node->mount_path = "/mnt/lorm";
  node->mount_time = "1700000000";
  node->mount_src_path = "/src";
  node->SetClientIdentity({42, "c0ffee"});
  return node;
}

std::string EncodeList(const std::vector<std::shared_ptr<Node>>& nodes, const NodeRecordSwitches& sw) {
  // The buffer has a fixed size; a list that outgrows it fails at the Fits check below.
  std::vector<char> buf(8192);
  Encoder enc(buf.data(), static_cast<uint32_t>(buf.size()));
  // The head is two 32-bit words, the node count and a zero, which makes 8 bytes.
  enc.Put(static_cast<uint32_t>(nodes.size()));
  enc.Put(uint32_t{0});
  for (const auto& node : nodes) Node::EncodeNode(*node, sw, enc);
  // An EXPECT, because gtest's ASSERT macros can only be used in functions that return void.
  EXPECT_TRUE(enc.Fits());
  return std::string(buf.data(), enc.Length());
}

// Works on its own copy of the switches and hands that back.
NodeRecordSwitches Marker(NodeRecordSwitches sw) {
  sw.marker_nic_layout = true;
  return sw;
}

// Every layout the node-list and version answers select: what the layout
// carries arrives unchanged, what it leaves out arrives empty.
TEST(NodeRecordConversionTest, NodeSurvivesEveryAnswerLayout) {
  struct Case {
    const char* what;
    NodeRecordSwitches sw;
  } cases[] = {
      {"node list, nothing optional", NodeRecordSwitches::ForNodeList(0)},
      {"node list as the agent asks for it", NodeRecordSwitches::ForNodeList(0x0087)},
      {"node list with every optional part", NodeRecordSwitches::ForNodeList(0x03c7)},
      {"node list without NICs", NodeRecordSwitches::ForNodeList(0x0027)},
      {"node list of clients", NodeRecordSwitches::ForNodeList(0x0240)},
      {"node list, IPv4 only with sync NICs", NodeRecordSwitches::ForNodeList(0x0006)},
      {"version answer", NodeRecordSwitches::ForVersionList(0x0007)},
      {"version answer, nothing optional", NodeRecordSwitches::ForVersionList(0)},
      {"marker layout", Marker(NodeRecordSwitches::ForNodeList(0x0083))},
      {"marker layout carries IPv6 NICs even without ipv6", Marker(NodeRecordSwitches::ForNodeList(0x0080))},
  };
  FakeNodeEnv env;
  auto original = FullNode(env);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NodeRecordSwitches& sw = c.sw;
    const std::string wire = EncodeList({original}, sw);
    Decoder dec(wire.data(), wire.size());
    std::vector<std::shared_ptr<Node>> nodes;
    Node::DecodeVec(env, nodes, sw, dec);
    ASSERT_TRUE(dec.Ok());
    // Bytes left over would mean that writer and reader disagree on the record's length, even if
    // the fields look right.
    EXPECT_EQ(dec.Remaining(), 0u);
    ASSERT_EQ(nodes.size(), 1u);
    Node& got = *nodes[0];

    EXPECT_EQ(got.name, "oss-b");
    EXPECT_EQ(got.num_id, 7u);
    EXPECT_EQ(got.udp_port(), 8003);
    EXPECT_EQ(got.port_tcp(), 8004);
    EXPECT_EQ(got.node_type, NODETYPE_Storage);
    EXPECT_EQ(got.version_code(), 0x04070300u);
    EXPECT_EQ(got.version_text(), sw.version_info ? "7.3.0.1.20260101.abc1234" : "");
    EXPECT_TRUE(got.GetFeatureFlags() == original->GetFeatureFlags());
    EXPECT_TRUE(got.HasFeature(40));

    // The marker layout takes IPv6 NICs whatever the ipv6 switch says. Of the node's three NICs, a
    // layout without IPv6 sends two.
    const bool ipv6 = sw.ipv6 || sw.marker_nic_layout;
    const NicAddressList all = original->conn_pool()->nic_list();
    const NicAddressList sent = sw.no_nics ? NicAddressList{} : (ipv6 ? all : Ipv4Only(all));
    EXPECT_EQ(NicTexts(got.conn_pool()->nic_list(), sw.nic_state), NicTexts(sent, sw.nic_state));
    // A record without sync NICs gives the decoded sync pool the main NICs. With them, the sync
    // list needs no IPv4 filter here, because its one NIC is IPv4.
    NicAddressList sync_expected = sent;
    if (sw.with_sync_nics) sync_expected = sw.no_nics ? NicAddressList{} : original->sync_pool()->nic_list();
    EXPECT_EQ(NicTexts(got.sync_pool()->nic_list(), sw.nic_state), NicTexts(sync_expected, sw.nic_state));

    EXPECT_EQ(got.mount_path, sw.extra_info ? "/mnt/lorm" : "");
    EXPECT_EQ(got.mount_time, sw.extra_info ? "1700000000" : "");
    EXPECT_EQ(got.mount_src_path, sw.ext_info ? "/src" : "");
    EXPECT_EQ(got.client_identity().vpc_id, sw.ext_info ? 42u : 0u);
    EXPECT_EQ(got.client_identity().uuid, sw.ext_info ? "c0ffee" : "");

    // The decoded node writes the same record again.
    EXPECT_EQ(EncodeList({nodes[0]}, sw), wire);
  }
}

TEST(NodeRecordConversionTest, RecordSizesAndTypeByte) {
  FakeNodeEnv env;
  auto node = std::make_shared<Node>(env, "a", 5, 7002, 7002, NicAddressList{}, nullptr);
  node->node_type = NODETYPE_Storage;
  NodeRecordSwitches none;
  NodeRecordSwitches no_nics;
  no_nics.no_nics = true;
  // The list head takes 8 bytes before the record.
  EXPECT_EQ(EncodeList({node}, none).size(), 8u + 48u);
  // An empty NIC list still takes 8 bytes: 48 with the NIC part, 40 without it.
  EXPECT_EQ(EncodeList({node}, no_nics).size(), 8u + 40u);

  // The type travels as one byte, at offset 40 of the record after the 8-byte head. -1 is written
  // as 0xFF and must come back as -1, not 255.
  node->node_type = static_cast<NodeType>(-1);
  const std::string wire = EncodeList({node}, none);
  EXPECT_EQ(static_cast<uint8_t>(wire[8 + 40]), 0xFF);
  Decoder dec(wire.data(), wire.size());
  std::vector<std::shared_ptr<Node>> nodes;
  Node::DecodeVec(env, nodes, none, dec);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(nodes[0]->node_type), -1);
  // A type without a name is printed as its number.
  EXPECT_EQ(nodes[0]->ToStr(), "-1.a.5");
}

TEST(NodeRecordConversionTest, BrokenListsKeepWhatWasWhole) {
  FakeNodeEnv env;
  const NodeRecordSwitches sw = NodeRecordSwitches::ForNodeList(0x0087);
  auto first = FullNode(env);
  auto second = std::make_shared<Node>(env, "mds-c", 9, 1, 2, NicAddressList{}, nullptr);
  const std::string both = EncodeList({first, second}, sw);
  const std::string one = EncodeList({first}, sw);
  // Stands in the output vector before each decode, which shows whether DecodeVec emptied it.
  auto previous = std::make_shared<Node>(env, "old", 3, 0, 0, NicAddressList{}, nullptr);

  // A head that is read whole clears the vector, and records that are whole are kept even when a
  // later one fails. With a count of 2 and one record, "oss-b" stays and the decoder reports
  // failure. With 4 of the 8 head bytes, the vector keeps "old".
  struct Case {
    const char* what;
    // Built with explicit lengths in the table, since the bytes contain zeros that would end a
    // plain C string.
    std::string wire;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {"second record cut short", both.substr(0, both.size() - 4), false, {"oss-b"}},
      {"count beyond the records", std::string("\x02\0\0\0\0\0\0\0", 8) + one.substr(8), false, {"oss-b"}},
      {"empty list", std::string(8, '\0'), true, {}},
      {"head cut short", std::string("\x01\0\0\0", 4), false, {"old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::shared_ptr<Node>> nodes{previous};
    Decoder dec(c.wire.data(), c.wire.size());
    Node::DecodeVec(env, nodes, sw, dec);
    EXPECT_EQ(dec.Ok(), c.ok);
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(node->name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
