// The client statistics request with and without its resume CIDR, and the
// answer's lists by feature flags.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/stats/ClientStatsMsgs.h"

namespace {

TEST(GetClientStatsMsgTest, ResumeCidrUnderItsFlag) {
  GetClientStatsMsg msg;
  msg.resume_ip = "1.2.3.4";
  msg.resume_cidr = "net";
  // "1.2.3.4": 4 + 7 + 1, no padding; "net": 4 + 3 + 1.
  const std::string kIp = "07000000 312E322E332E3400 ";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kIp));
  // Only the CIDR's flag adds bytes to the request. The one for UUIDs is set as well and leaves
  // the payload as it would be without it.
  msg.feature_flags = GetClientStatsMsg::kWithResumeCidr | GetClientStatsMsg::kWithUuids;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kIp + "03000000 6E657400"));

  GoldenDecode decode;
  GetClientStatsMsg got;
  // The CIDR's bytes are present but unannounced, and decoding still succeeds with those eight
  // bytes left over.
  ASSERT_TRUE(decode(got, 0, kIp + "03000000 6E657400"));
  EXPECT_EQ(got.resume_ip, "1.2.3.4");
  EXPECT_EQ(got.resume_cidr, "") << "without the flag the CIDR is not read";
}

TEST(GetClientStatsRespMsgTest, ListsByFlags) {
  // N 2, no more data, version 1: three elements.
  const std::string kStats = "20000000 03000000 0200000000000000 0000000000000000 0100000000000000 ";
  const std::string kIps = "0C000000 01000000 31004100 ";  // two strings, one counted
  struct Case {
    const char* what;
    uint16_t flags;
    std::string lists;
    size_t ips;
    size_t cidrs;
    size_t uuids;
  };
  const std::string kOne = "0A000000 01000000 6100 ";
  // The flags 0x6 are 0x7 without the key-lists bit. In that row no list follows the vector and
  // decoding still succeeds, so the CIDR and UUID bits count only together with that bit. Each
  // list's total of 0x0A is 8 for its two words and 2 for "a".
  const Case cases[] = {
      {"legacy: the vector only", 0, "", 0, 0, 0},
      {"IPs only", GetClientStatsRespMsg::kKeyLists, kOne, 1, 0, 0},
      {"all three lists", 0x7, kOne + kOne + kOne, 1, 1, 1},
      {"CIDRs and UUIDs need the key lists", 0x6, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    GetClientStatsRespMsg msg;
    ASSERT_TRUE(decode(msg, c.flags, kStats + c.lists)) << c.what;
    EXPECT_EQ(msg.stats.Get(), (std::vector<uint64_t>{2, 0, 1})) << c.what;
    EXPECT_EQ(msg.ips.Get().size(), c.ips) << c.what;
    EXPECT_EQ(msg.cidrs.Get().size(), c.cidrs) << c.what;
    EXPECT_EQ(msg.uuids.Get().size(), c.uuids) << c.what;
  }
  GoldenDecode decode;
  GetClientStatsRespMsg msg;
  // The total of 12 does match the eight bytes of words plus the two short strings. Only the count
  // of 1 disagrees, so both have to be checked against the data.
  EXPECT_FALSE(decode(msg, GetClientStatsRespMsg::kKeyLists, kStats + kIps)) << "two strings where one is counted";
  // 0x28 is 40, but three elements need 8 + 3 * 8 = 32.
  EXPECT_FALSE(decode(msg, 0, "28000000 03000000 0200000000000000 0000000000000000 0100000000000000"))
      << "total does not match the count";
}

// The message points at the caller's containers instead of copying them, so both must stay alive
// and unchanged until the payload has been written.
TEST(GetClientStatsRespMsgTest, SendsTheCallersContainers) {
  std::vector<uint64_t> stats = {1, 0, 1, 0, 0, 0, 0, 0, 9};
  std::vector<std::string> ips = {"10.0.0.1"};
  GetClientStatsRespMsg msg;
  // Only the IPs are announced. The CIDR and UUID lists are given no container here, and without
  // their flags they are not part of the answer.
  msg.feature_flags = GetClientStatsRespMsg::kKeyLists;
  msg.stats.ref = &stats;
  msg.ips.ref = &ips;
  msgcheck::Block block;
  GetClientStatsRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  // Get on the receiver gives the decoded values, so the same accessor serves there although only
  // the sender had ref set by hand.
  EXPECT_EQ(got.stats.Get(), stats);
  EXPECT_EQ(got.ips.Get(), ips);
  EXPECT_TRUE(msg.stats.own.empty()) << "the sender's message holds no copy";
}

}  // namespace
