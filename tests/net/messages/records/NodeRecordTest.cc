// The node record: golden records, the switches each
// answer derives from its flags, the NIC formats, and the list reader's
// handling of short and broken lists.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/records/NodeRecord.h"
#include "net/msg/HexBytes.h"
#include "net/msg/NetMessageEncDec.h"
#include "support/MessageChecks.h"

namespace {

// Checks the node record's wire form against hand-written hex, the switches derived from an
// answer's flags, and whole lists sent through a message and back. RecordBytes encodes one record
// under chosen switches, while BasicNodeListMsg carries a list and derives the switches from its
// own feature flags for writing and reading alike. Those flags are not in the payload, so a
// receiving message needs the sender's flags set before DecodePayload. For round trips AsRead
// predicts which parts survive the switches, and SameNode compares that prediction with what was
// read, ignoring NIC details the format does not carry.
NicAddress Nic(IpAddr ip, uint32_t mark, const char* name, uint32_t state, uint32_t protocol) {
  NicAddress nic;
  nic.ip = ip;
  nic.mark = mark;
  nic.SetName(name);
  nic.state = state;
  nic.protocol = protocol;
  return nic;
}

// The address fd00::9. Its first and last bytes are nonzero, so losing either end of the 16 bytes
// shows up in a comparison.
const uint8_t kV6Bytes[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

using Record = BasicNodeRecord<NicAddress, NicAddressFormat>;

// A list of records as the answers carry it, the switches taken from the
// message's own feature flags (node-list form, or version form), so the
// generic message checks run over every form.
template <bool kVersionForm>
class BasicNodeListMsg : public NetMessageEncDec<BasicNodeListMsg<kVersionForm>> {
 public:
  BasicNodeListMsg() : NetMessageEncDec<BasicNodeListMsg<kVersionForm>>(1) {}
  BasicNodeListMsg(uint16_t flags, std::vector<Record> r) : BasicNodeListMsg() {
    // The base class depends on the template parameter, so the inherited flags are only found
    // through this->.
    this->feature_flags = flags;
    records = std::move(r);
  }
  static NodeRecordSwitches Switches(uint16_t flags) {
    return kVersionForm ? NodeRecordSwitches::ForVersionList(flags) : NodeRecordSwitches::ForNodeList(flags);
  }
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // The writer and the reader accept different context types, and if constexpr keeps the call
    // that does not fit from being instantiated. Both branches derive the switches from the
    // message's own flags, so the two sides agree on the layout only when their flags do.
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      EncodeNodeRecords(ctx, obj->records, Switches(obj->feature_flags));
    } else {
      DecodeNodeRecords(ctx, obj->records, Switches(obj->feature_flags));
    }
  }
  std::vector<Record> records;
};
using NodeListMsg = BasicNodeListMsg<false>;
using VersionListMsg = BasicNodeListMsg<true>;

// The smallest useful record: no NICs, texts or version, so each nonzero byte after the bit map in
// its golden form can be traced to one of these assignments.
Record StorageNode() {
  Record r;
  r.name = "a";
  r.num_id = 5;
  r.udp_port = 7002;
  r.tcp_port = 7002;
  r.node_type = 2;
  return r;
}

// Encodes the bare record including its trailing padding, but without the 8-byte head that a list
// puts in front.
msgcheck::Bytes RecordBytes(const Record& r, const NodeRecordSwitches& sw) {
  return EncodeBytes([&](Encoder& enc) { Record::EncodeFmt(sw, &r, enc); });
}

constexpr const char* kBits = "20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
constexpr const char* kZeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
// The nine bytes that end a record before its padding: the id 5, the UDP and TCP ports, and the
// type in a single byte. Port 7002 is 0x1B5A, hence 5A 1B in little-endian order.
constexpr const char* kTail = "05 00 00 00  5A 1B  5A 1B  02";

TEST(NodeRecordTest, GoldenRecords) {
  NodeRecordSwitches plain;
  NodeRecordSwitches no_nics;
  no_nics.no_nics = true;
  // Set together with no_nics to show that no_nics wins: neither list leaves even a count on the
  // wire.
  no_nics.with_sync_nics = true;
  Record v4 = StorageNode();
  v4.nics.push_back(Nic(IpAddr::V4(10, 0, 0, 1), 1, "", 0, 0));
  // One NIC of each family, so the same record shows what a layout without IPv6 leaves out.
  v4.nics.push_back(Nic(IpAddr::V6(kV6Bytes), 2, "", 0, 0));
  NodeRecordSwitches stateful;
  stateful.ipv6 = true;
  stateful.nic_state = true;
  stateful.version_info = true;
  Record versioned = v4;
  // Drops the IPv6 NIC from the copy only, so v4 still holds both for its own case.
  versioned.nics.pop_back();
  versioned.nics.front().state = 1;
  versioned.nics.front().SetName("eth0");
  versioned.version_code = 3;
  versioned.version_text = "v1";
  Record four = StorageNode();
  four.name = "abcd";
  struct Case {
    const char* what;
    Record record;
    NodeRecordSwitches sw;
    std::string hex;
  };
  // The version code is written under all these switches, while its text needs version_info. A
  // record is padded to a multiple of 8: the IPv4 case has 16 + 8 + 4 + 24 + 4 + 9 = 65 bytes and
  // gets 7 more, making 72. The four-byte name gives 16 + 12 + 4 + 9 = 41 bytes, padded to 48.
  const Case cases[] = {
      // 16 + 8 + 4 + 4 + 9 = 41, padded to 48.
      {"every switch clear", StorageNode(), plain,
       std::string(kBits) + "01 00 00 00 61 00 00 00  00 00 00 00  00 00 00 00" + kTail + "00 00 00 00 00 00 00"},
      // 37, padded to 40; the sync list is gone with the NIC list.
      {"no NICs", StorageNode(), no_nics,
       std::string(kBits) + "01 00 00 00 61 00 00 00  00 00 00 00" + kTail + "00 00 00"},
      // A 4-byte name takes 12 bytes.
      {"four-byte name", four, no_nics,
       std::string(kBits) + "04 00 00 00 61 62 63 64 00 00 00 00  00 00 00 00" + kTail + "00 00 00 00 00 00 00"},
      // Without ipv6 the legacy layout drops the IPv6 NIC: count 1.
      {"IPv4 NICs only", v4, plain,
       std::string(kBits) + "01 00 00 00 61 00 00 00  01 00 00 00  0A 00 00 01" + kZeros16 +
           "00 00 00 00  00 00 00 00" + kTail + "00 00 00 00 00 00 00"},
      // 16 + 8 + 4 + 48 + 4 + 7 + 9 = 96: no padding.
      {"state words and version text", versioned, stateful,
       std::string(kBits) + "01 00 00 00 61 00 00 00  01 00 00 00  01 00 00 00 00 00 00 00  0A 00 00 01" +
           "00 00 00 00 00 00 00 00 00 00 00 00  65 74 68 30 00 00 00 00 00 00 00 00 00 00 00 00  00 00 00 00" +
           "01 00 00 00  03 00 00 00  02 00 00 00 76 31 00" + kTail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msgcheck::Hex(RecordBytes(c.record, c.sw)), msgcheck::Hex(HexBytes(c.hex))) << c.what;
  }
}

TEST(NodeRecordTest, SwitchesFromTheAnswersFlags) {
  struct Case {
    const char* what;
    NodeRecordSwitches got;
    NodeRecordSwitches want;
  };
  // The flag 0x87 has bits 0, 1, 2 and 7 set and turns on four switches. Bits 3 and 4, which make
  // up 0x18, turn on none, so the ten bits of 0x3FF yield only eight switches. The marker layout
  // stays off in every case here, as neither function sets it from these flags.
  const Case cases[] = {
      {"node list as the agent asks for servers",
       NodeRecordSwitches::ForNodeList(0x87),
       {false, true, true, true, false, false, true, false, false}},
      {"node list payload bits select nothing", NodeRecordSwitches::ForNodeList(0x18), {}},
      {"node list, every record bit",
       NodeRecordSwitches::ForNodeList(0x3FF),
       {false, true, true, true, true, true, true, true, true}},
      {"node list, client texts",
       NodeRecordSwitches::ForNodeList(0x260),
       {false, false, false, false, true, true, false, false, true}},
      {"version list", NodeRecordSwitches::ForVersionList(0x7), {false, true, true, true}},
      {"version list ignores node-list bits", NodeRecordSwitches::ForVersionList(0x3F8), {}},
  };
  // Flattens the switches in the order the braced initializers above use. A switch added to the
  // struct must be added here as well, or a difference in it would pass unnoticed.
  auto bits = [](const NodeRecordSwitches& s) {
    return std::vector<bool>{s.marker_nic_layout, s.ipv6,      s.with_sync_nics, s.version_info, s.extra_info,
                             s.no_nics,           s.nic_state, s.nic_trailer,    s.ext_info};
  };
  for (const Case& c : cases) EXPECT_EQ(bits(c.got), bits(c.want)) << c.what;
}

TEST(NodeRecordTest, NicFormats) {
  struct Case {
    NodeRecordSwitches sw;
    uint32_t main;
    uint32_t sync;
  };
  // The main format gains 0x1 from ipv6, 0x4 from the marker layout and 0x8 from the trailer; the
  // remaining 0x2 comes from the NIC state. The sync format has 0x1 even with ipv6 off and does
  // not take the marker bit, so the fourth case gives 0xF for the main list but 0xB for the sync
  // list.
  const Case cases[] = {
      {{}, 0x0, 0x1},
      {{false, true}, 0x1, 0x1},
      {{true, false}, 0x4, 0x1},
      {{true, true, false, false, false, false, true, true}, 0xF, 0xB},
      {{false, false, false, false, false, false, false, true}, 0x8, 0x9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sw.NicFormat(), c.main);
    EXPECT_EQ(c.sw.SyncNicFormat(), c.sync);
  }
}

Record FullNode(uint32_t id) {
  Record r = StorageNode();
  r.num_id = id;
  r.feature_bits.SetSize(64);
  // Bit 40 lies beyond the first 32 bits, so a bit map cut to a single 32-bit word would not
  // compare equal.
  r.feature_bits.SetBit(40, true);
  r.nics.push_back(Nic(IpAddr::V4(10, 0, 0, 1), 1, "eth0", 1, 2));
  r.nics.push_back(Nic(IpAddr::V6(kV6Bytes), 2, "ib0", 0, 1));
  // An IPv6 address in the sync list still has to arrive when ipv6 is off, because the sync format
  // does not depend on that switch.
  r.sync_nics.push_back(Nic(IpAddr::V6(kV6Bytes), 3, "eth1", 1, 0));
  r.version_code = 9;
  r.version_text = "7.1";
  r.mount_path = "/mnt";
  r.mount_time = "t";
  r.mount_src_path = "/src";
  r.vpc_id = 12;
  r.client_uuid = "u";
  return r;
}

// A NIC as text, with what `bits` leaves off the wire blanked; a legacy
// format drops IPv6 NICs.
std::vector<std::string> NicTexts(const NicAddressList& nics, uint32_t bits) {
  NicAddressFormat f{bits};
  std::vector<std::string> out;
  for (const NicAddress& nic : nics) {
    // The reader never sees such a NIC, so the sender's list must skip it too before the two can
    // match.
    if (f.IsLegacy() && nic.ip.type != IPADDR_IPV4) continue;
    // The explicit length matters: addresses contain zero bytes, at which a plain C-string
    // conversion would stop.
    std::string text(reinterpret_cast<const char*>(nic.ip.addr), 16);
    text += std::string(nic.name) + "/" + std::to_string(nic.type) + "/" + std::to_string(nic.ip.type);
    // The mark is compared only when the format has kMark without kMarked; otherwise a difference
    // in it is tolerated.
    if (f.Has(NicAddressFormat::kMark) && !f.Has(NicAddressFormat::kMarked)) text += "/m" + std::to_string(nic.mark);
    if (f.Has(NicAddressFormat::kState)) text += "/s" + std::to_string(nic.state.load());
    if (f.Has(NicAddressFormat::kProtocol)) text += "/p" + std::to_string(nic.protocol.load());
    out.push_back(text);
  }
  return out;
}

// Plain fields are compared directly whatever the switches say, so the expected record must first
// go through AsRead. Only the two NIC lists are filtered here, each by its own format.
bool SameNode(const Record& a, const Record& b, const NodeRecordSwitches& sw) {
  return a.feature_bits == b.feature_bits && a.name == b.name &&
         NicTexts(a.nics, sw.NicFormat()) == NicTexts(b.nics, sw.NicFormat()) &&
         NicTexts(a.sync_nics, sw.SyncNicFormat()) == NicTexts(b.sync_nics, sw.SyncNicFormat()) &&
         a.version_code == b.version_code && a.version_text == b.version_text && a.num_id == b.num_id &&
         a.udp_port == b.udp_port && a.tcp_port == b.tcp_port && a.node_type == b.node_type &&
         a.mount_path == b.mount_path && a.mount_time == b.mount_time && a.mount_src_path == b.mount_src_path &&
         a.vpc_id == b.vpc_id && a.client_uuid == b.client_uuid;
}

// What a reader gets back of `r` written with `sw`: the parts the switches
// leave out are empty (NIC details are compared through NicTexts).
Record AsRead(Record r, const NodeRecordSwitches& sw) {
  // Works on a by-value copy, so the sent record stays intact. The version code is deliberately
  // kept, since it travels even when version_info is off and only the text disappears.
  if (sw.no_nics) r.nics.clear();
  if (sw.no_nics || !sw.with_sync_nics) r.sync_nics.clear();
  if (!sw.version_info) r.version_text.clear();
  if (!sw.extra_info) r.mount_path.clear(), r.mount_time.clear();
  if (!sw.ext_info) r.mount_src_path.clear(), r.vpc_id = 0, r.client_uuid.clear();
  return r;
}

TEST(NodeRecordTest, ListsRoundTripUnderEveryAnswerForm) {
  // The values cover no switches at all, NIC lists present and absent, and the optional texts in
  // several combinations. For instance, 0x3E7 includes no_nics, while 0x1FF sets every bit below
  // the last one that selects something.
  const uint16_t node_list_flags[] = {0x0, 0x87, 0x17, 0x37, 0x57, 0x217, 0x3E7, 0x1FF};
  for (uint16_t flags : node_list_flags) {
    NodeRecordSwitches sw = NodeRecordSwitches::ForNodeList(flags);
    NodeListMsg msg(flags, {FullNode(1), FullNode(2)});
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << std::hex << flags;
    msgcheck::Bytes bytes = msgcheck::Payload(msg);
    NodeListMsg back;
    back.feature_flags = flags;
    ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
    ASSERT_EQ(back.records.size(), 2u);
    // The second record is the stronger check: it reads correctly only if the first one consumed
    // exactly its own bytes, padding included.
    Record want = AsRead(msg.records[1], sw);
    EXPECT_TRUE(SameNode(back.records[1], want, sw)) << std::hex << flags;
  }
  for (uint16_t flags : {0x0, 0x7}) {
    VersionListMsg msg(flags, {FullNode(4)});
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << std::hex << flags;
  }
}

TEST(NodeRecordTest, TypeByteIsSigned) {
  Record r = StorageNode();
  // The field is wider than the single byte on the wire. 0xFF is written as FF, and the reader
  // extends its sign, giving -1 rather than 255.
  r.node_type = 0xFF;
  NodeListMsg msg(0, {r});
  msgcheck::Bytes bytes = msgcheck::Payload(msg);
  NodeListMsg back;
  ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
  EXPECT_EQ(back.records.at(0).node_type, -1);
}

TEST(NodeRecordTest, ShortAndBrokenLists) {
  NodeRecordSwitches sw = NodeRecordSwitches::ForNodeList(0x87);
  msgcheck::Bytes two = msgcheck::Payload(NodeListMsg(0x87, {FullNode(1), FullNode(2)}));
  msgcheck::Bytes one_record = RecordBytes(FullNode(1), sw);
  struct Case {
    const char* what;
    msgcheck::Bytes bytes;
    bool decodes;
    size_t nodes;  // kept in the list afterwards
  };
  // The list starts with three records, a number no other case ends with, so a list left alone
  // differs from one emptied or partly filled.
  const size_t kUntouched = 3;
  const Case cases[] = {
      {"second record cut short", msgcheck::Bytes(two.begin(), two.end() - 3), false, 1},
      {"second record's padding missing", msgcheck::Bytes(two.begin(), two.end() - 1), false, 1},
      {"count 0 empties the list", HexBytes("00 00 00 00 00 00 00 00"), true, 0},
      {"count beyond the records present",
       [&] {
         msgcheck::Bytes b = two;
         // Raises the little-endian count from 2 to 3 with no third record behind it. The reader
         // keeps the two complete records and still reports failure.
         b[0] = 3;
         return b;
       }(),
       false, 2},
      {"head cut short leaves the list", HexBytes("02 00 00 00 00 00"), false, kUntouched},
  };
  // Confirms the 8-byte head and that records follow one another without a gap, which the cuts at
  // the end of the buffer rely on to hit only the second record.
  ASSERT_EQ(two.size(), 8 + 2 * one_record.size());
  for (const Case& c : cases) {
    NodeListMsg back;
    back.feature_flags = 0x87;
    back.records.assign(kUntouched, StorageNode());
    EXPECT_EQ(back.DecodePayload(c.bytes.data(), c.bytes.size()), c.decodes) << c.what;
    EXPECT_EQ(back.records.size(), c.nodes) << c.what;
    if (c.nodes == 1) {
      // A failure in the second record must not spoil the first, which has already been read in
      // full.
      EXPECT_TRUE(SameNode(back.records[0], AsRead(FullNode(1), sw), sw)) << c.what;
    }
  }
}

}  // namespace
