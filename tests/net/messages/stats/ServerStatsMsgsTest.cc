// The servers' statistics answers: the sample record's bytes, the NIC list
// forms, the doubled lists of the high-resolution answer and a target list
// cut short.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/messages/stats/ServerStatsMsgs.h"

namespace {

// All fields but the time are fixed and differ from one another, so two swapped fields of equal
// width cannot cancel out in a byte comparison.
HighResolutionStats Sample(uint64_t time) {
  HighResolutionStats s;
  s.stats_time = time;
  s.busy_workers = 2;
  s.queued_requests = 3;
  s.bytes_written = 4;
  s.bytes_read = 5;
  s.counter3 = 6;
  s.counter4 = 7;
  s.work_requests = 8;
  return s;
}
// These are the bytes of Sample(1): 8 + 4 + 4 + 4 * 8 + 4 = 52. The closing space lets the tests
// append further hex, and the cut-short test counts on it.
const std::string kSampleHex =
    "0100000000000000 02000000 03000000 0400000000000000 0500000000000000 0600000000000000 0700000000000000 "
    "08000000 ";

TEST(HighResolutionStatsTest, FiftyTwoBytesInFieldOrder) {
  HighResStatsSamples samples = {Sample(1)};
  GetHighResStatsRespMsg msg;
  // The list is borrowed through the pointer, so samples must outlive the encoding. With no
  // feature flags set, this list is all that the payload holds.
  msg.lists[0].ref = &samples;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("01000000 " + kSampleHex));
  EXPECT_EQ(msgcheck::Payload(msg).size(), 4u + 52u);
}

// The IPv4 entry comes first on purpose: it is the one that survives in the legacy form, and the
// test below checks the front entry in both forms.
NicAddressList TwoNics() {
  NicAddressList nics(2);
  nics.front().ip = IpAddr::V4(10, 0, 0, 1);
  nics.front().SetName("eth0");
  const uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  nics.back().ip = IpAddr::V6(v6);
  nics.back().SetName("eth1");
  return nics;
}

// The flag changes both which NICs are written and how large each record is, so a reader has to
// use the sender's flags to step over the list correctly.
TEST(RequestMetaDataRespMsgTest, NicListFormByFlag) {
  struct Case {
    uint16_t flags;
    uint32_t nics;
    size_t record_size;
  };
  // Legacy records are 24 bytes and leave the IPv6 NIC out; marked ones 44.
  const Case cases[] = {{0, 1, 24}, {RequestMetaDataRespMsg::kIpv6Nics, 2, 44}};
  for (const Case& c : cases) {
    RequestMetaDataRespMsg msg;
    msg.feature_flags = c.flags;
    msg.node_id = "m1";
    msg.node_num_id = 1;
    msg.nic_list = TwoNics();
    msg.session_count = 3;
    msgcheck::Bytes payload = msgcheck::Payload(msg);
    // id string 7 bytes, numeric id 4, then the count.
    uint32_t count;
    // Offset 11 is not aligned for a uint32_t, hence the copy. The id string takes 4 bytes of
    // length, 2 of text and a NUL, and the numeric id 4 more. The count is of the NICs written,
    // not of those in nic_list.
    memcpy(&count, payload.data() + 11, 4);
    EXPECT_EQ(count, c.nics) << "flags " << c.flags;
    // With flags 0 this gives 11 + 4 + 24 + 1 + 12 + 32 + 4 = 88 bytes, and with the IPv6 flag 11
    // + 4 + 88 + 1 + 12 + 32 + 4 = 152. The last 4 are the count of the empty sample list.
    EXPECT_EQ(payload.size(), 11 + 4 + c.nics * c.record_size + 1 + 3 * 4 + 4 * 8 + 4) << "flags " << c.flags;
    msgcheck::Block block;
    RequestMetaDataRespMsg got;
    ASSERT_TRUE(DecodeOwnPayload(msg, got, block)) << "flags " << c.flags;
    ASSERT_EQ(got.nic_list.size(), c.nics);
    EXPECT_EQ(got.nic_list.front().ip.type, IPADDR_IPV4);
    EXPECT_EQ(got.session_count, 3u);
  }
}

TEST(RequestMetaDataRespMsgTest, EmptySampleListReplacesTheDestination) {
  RequestMetaDataRespMsg msg;
  GoldenDecode decode;
  RequestMetaDataRespMsg got;
  // Samples left from earlier use must not survive a decode, even when the incoming list has no
  // elements to overwrite them.
  got.samples.own = {Sample(1), Sample(2)};
  std::string hex = PayloadHex(msg);
  ASSERT_TRUE(decode(got, 0, hex));
  EXPECT_TRUE(got.samples.Get().empty());
  // PayloadHex writes each byte as two digits and a space, so the last 12 characters are the last
  // 4 bytes.
  EXPECT_EQ(hex.substr(hex.size() - 12), "00 00 00 00 ") << "a zero count";
}

// The text's field is a 4-byte length, the character, its NUL and two bytes of padding. It starts
// at offset 2 and takes 8 bytes, so the padding follows the field's own length and not its
// position in the record. Capacities 2 and 3 stay zero, which shows that all four are sent.
TEST(RequestStorageDataRespMsgTest, TargetRecordGoldenBytes) {
  OsdTargetInfo target;
  target.osd_id = 1;
  target.text = "a";
  target.capacity_1 = 2;
  target.capacity_4 = 5;
  target.state = 6;
  EXPECT_EQ(PayloadHex(RecordCarrierMsg<OsdTargetInfo>(target)),
            GoldenHex("0100 01000000 6100 0000 0200000000000000 0000000000000000 0000000000000000 "
                      "0500000000000000 06"));
}

TEST(RequestStorageDataRespMsgTest, TargetListCutShortKeepsWholeRecords) {
  std::list<OsdTargetInfo> targets(2);
  // The empty text of the second target also fills 8 bytes, its length word plus a padded NUL, so
  // both records have the same size.
  targets.front().osd_id = 1;
  targets.front().text = "a";
  targets.back().osd_id = 2;
  targets.back().state = 1;
  RequestStorageDataRespMsg msg;
  msg.targets.ref = &targets;
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  // Each target: 2 + 8 (text) + 32 + 1 = 43 bytes; cut inside the second.
  payload.resize(payload.size() - 10);
  msgcheck::Block block;
  RequestStorageDataRespMsg got;
  // Starting from true makes sure that the false checked below was set by the decode.
  bool decoded = true;
  ASSERT_TRUE(msgcheck::DecodeInto(got, msg.Header(), payload, decoded, block));
  EXPECT_FALSE(decoded);
  // A failed decode can leave a partly filled list behind: the first target was complete and
  // stays. Callers have to look at the result before they use the targets.
  ASSERT_EQ(got.targets.own.size(), 1u);
  EXPECT_EQ(got.targets.own.front().text, "a");
}

TEST(GetHighResStatsRespMsgTest, SecondCopyOfListsReplacesTheFirst) {
  // List 0 empty; lists 1 to 3 with one sample; again, empty; list 4 with one
  // sample; the figure.
  const std::string kOne = "01000000 " + kSampleHex;
  const std::string kNone = "00000000 ";
  GoldenDecode decode;
  GetHighResStatsRespMsg msg;
  // Under these flags lists 1 to 3 arrive twice. The first copy brings one sample each and the
  // second none, so a reader that appended instead of replacing would leave one sample in each.
  // The closing 2A is 42, the figure.
  ASSERT_TRUE(decode(msg, 0x7, kNone + kOne + kOne + kOne + kNone + kNone + kNone + kOne + "2A000000"));
  for (size_t i = 1; i <= 3; ++i) EXPECT_TRUE(msg.lists[i].Get().empty()) << "list " << i;
  EXPECT_EQ(msg.lists[4].Get().size(), 1u);
  EXPECT_EQ(msg.figure, 42u);

  GetHighResStatsRespMsg only_first;
  GoldenDecode decode_first;
  // Without flags the payload ends after list 0, and this is still a complete answer.
  ASSERT_TRUE(decode_first(only_first, 0, kOne));
  EXPECT_EQ(only_first.lists[0].Get().front().work_requests, 8u);
  EXPECT_TRUE(only_first.lists[1].Get().empty()) << "a list the payload does not carry reads empty";
}

TEST(GetHighResStatsRespMsgTest, SampleCutShortFails) {
  GoldenDecode decode;
  GetHighResStatsRespMsg msg;
  std::string cut = "01000000 " + kSampleHex;
  // The last three characters are two hex digits and the closing space, so exactly one byte is
  // missing: the count promises 52 bytes and 51 follow.
  EXPECT_FALSE(decode(msg, 0, cut.substr(0, cut.size() - 3)));
}

}  // namespace

namespace {

TEST(GetHighResStatsMsgTest, CidrTextFollowsTheSinceTimeUnderItsFlag) {
  GetHighResStatsMsg with;
  with.feature_flags = GetHighResStatsMsg::kWithCidr;
  with.since_ms = 0x0102030405060708;
  with.cidr = "10.0.0.0/8";
  msgcheck::Bytes bytes = msgcheck::Payload(with);
  // 8 bytes of time, 4 of text length, 10 of text and the NUL make 23. The length at offset 8
  // leaves the NUL out, and this text is not padded.
  ASSERT_EQ(bytes.size(), 23u);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[8], 10);
  EXPECT_EQ(std::string(bytes.data() + 12, 10), "10.0.0.0/8");
  EXPECT_EQ(bytes[22], 0);
  EXPECT_EQ(with.GetFeatureMask(), 1);

  // The twins share the fields and the codec; without the flag the payload
  // is the since time alone.
  RequestMdsDataMsg mds;
  // Setting cidr does not send it. Only the flag does, and it is off in a new message.
  mds.since_ms = 5;
  mds.cidr = "ignored";
  EXPECT_EQ(mds.msg_type, 6003);
  EXPECT_EQ(mds.feature_flags, 0);
  EXPECT_EQ(msgcheck::Payload(mds).size(), 8u);
  RequestOssDataMsg oss;
  EXPECT_EQ(oss.msg_type, 6004);
  EXPECT_EQ(oss.GetFeatureMask(), 1);
}

TEST(GetHighResStatsMsgTest, DecodingChecksLengthAndNul) {
  GetHighResStatsMsg sent;
  sent.feature_flags = GetHighResStatsMsg::kWithCidr;
  sent.since_ms = 77;
  sent.cidr = "net";
  // The whole payload is 8 + 4 + 3 + 1 = 16 bytes, and the cases below are variations of it.
  const msgcheck::Bytes good = msgcheck::Payload(sent);
  struct Case {
    const char* name;
    msgcheck::Bytes bytes;
    bool ok;
  };
  msgcheck::Bytes no_nul = good;
  // The length still says 3 and no byte is missing, so only a check of the terminator itself can
  // refuse this one.
  no_nul.back() = 'x';
  msgcheck::Bytes extra = good;
  extra.push_back(9);
  const Case cases[] = {
      {"whole", good, true},
      {"trailing byte ignored", extra, true},
      {"text not ended by NUL", no_nul, false},
      {"cut in the text", msgcheck::Bytes(good.begin(), good.end() - 2), false},
      {"since time cut", msgcheck::Bytes(good.begin(), good.begin() + 7), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetHighResStatsMsg got;
    // The flags are not part of the payload, so they must be set before decoding. Without this one
    // the text would not be read at all.
    got.feature_flags = GetHighResStatsMsg::kWithCidr;
    // A failed decode has to clear the old text, even when it stops in the since time before
    // reaching the text.
    got.cidr = "stale";
    // The decoder gets a writable copy, since the case table is const. In the empty case data()
    // may be null, with a size of 0.
    std::vector<char> block(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(got.DecodePayload(block.data(), block.size()), c.ok);
    EXPECT_EQ(got.cidr, c.ok ? "net" : "");
  }
}

}  // namespace
