// The resync job records' sizes and flags, the resync requests, the capacity
// report and the capacity pools answer.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/stats/CapacityMsgs.h"
#include "net/messages/stats/ResyncStatsMsgs.h"

namespace {

// Default-constructed answers are enough here because these records have a fixed size. The first
// is 4 bytes of job state, 41 figures of 8 bytes and three one-byte flags: 4 + 328 + 3 = 335, with
// no padding around the flags.
TEST(ResyncStatsTest, RecordSizes) {
  EXPECT_EQ(msgcheck::Payload(GetMdsResyncStatsRespMsg()).size(), 335u);
  EXPECT_EQ(msgcheck::Payload(GetOssResyncStatsRespMsg()).size(), 117u);
  EXPECT_EQ(msgcheck::Payload(GetOssECResyncStatsRespMsg()).size(), 93u);
  EXPECT_TRUE(msgcheck::Payload(GetMdsResyncStatsMsg()).empty());
}

// Each probed figure holds its index plus 2, so a figure written to the wrong slot shows up as a
// wrong value.
TEST(ResyncStatsTest, MdsRecordFieldOrderAndFlags) {
  GetMdsResyncStatsRespMsg sent;
  MdsResyncJobStats stats;
  stats.job_state = kResyncJobRunning;
  stats.figures[0] = 2;
  stats.figures[34] = 36;
  stats.figures[35] = 37;
  stats.figures[40] = 42;
  stats.flag_1 = stats.flag_2 = stats.flag_3 = true;
  // The message only points at the record here, so stats has to stay alive until the payload is
  // built.
  sent.job_stats.ref = &stats;
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  // job state, two figures, flag 1 at 20, 33 figures, flag 2 at 285, two
  // figures, flag 3 at 302, four figures.
  EXPECT_EQ(payload[4], 2);
  EXPECT_EQ(payload[20], 1);
  // The second run holds figures 2 to 34 and starts at 21, right after flag 1. Figure 34 is
  // therefore 32 places in, at 21 + 256 = 277, and its low byte comes first.
  EXPECT_EQ(payload[21 + 32 * 8], 36);
  EXPECT_EQ(payload[285], 1);
  EXPECT_EQ(payload[286], 37);
  EXPECT_EQ(payload[302], 1);
  EXPECT_EQ(payload[335 - 8], 42);

  payload[20] = 0x7F;  // any non-zero flag byte is true
  // Clearing only the middle flag shows that each flag is read from its own byte.
  payload[285] = 0;
  msgcheck::Block block;
  GetMdsResyncStatsRespMsg got;
  bool decoded = false;
  // Two results come back: the return value, and decoded, which tells whether the payload itself
  // was accepted. Both are needed before the fields mean anything.
  ASSERT_TRUE(msgcheck::DecodeInto(got, sent.Header(), payload, decoded, block));
  ASSERT_TRUE(decoded);
  const MdsResyncJobStats& back = got.job_stats.Get();
  // After decoding, the reference points at the message's own record, not at one supplied by the
  // caller.
  EXPECT_EQ(got.job_stats.ref, &got.job_stats.own);
  EXPECT_EQ(back.job_state, kResyncJobRunning);
  EXPECT_TRUE(back.flag_1);
  EXPECT_FALSE(back.flag_2);
  EXPECT_EQ(back.figures[40], 42u);
}

// Ids travel as two-byte little-endian values, the asked one before the inspected one. Different
// values make a swap visible.
TEST(ResyncStatsTest, EcRequestGoldenPayload) {
  GetOssECResyncStatsMsg msg;
  msg.asked_osd_id = 1;
  msg.inspected_osd_id = 2;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("0100 0200"));
  GetOssResyncStatsMsg mirror;
  mirror.uint16_value = 7;
  EXPECT_EQ(PayloadHex(mirror), GoldenHex("0700"));
}

TEST(CapacityReportTest, GoldenPayloads) {
  GetOsdCapacityReportMsg req;
  req.feature_flags = GetOsdCapacityReportMsg::kTotals;
  req.report_type = GetOsdCapacityReportMsg::kStorageTargets;
  EXPECT_EQ(PayloadHex(req), GoldenHex("02000000 0000"));

  GoldenDecode decode;
  GetOsdCapacityReportRespMsg resp;
  // Four 8-byte values with no count before them. Checking the first and the last pins both ends
  // of the record.
  ASSERT_TRUE(decode(resp, 0, "0100000000000000 0200000000000000 0300000000000000 0400000000000000"));
  EXPECT_EQ(resp.report.Get().space_total, 1u);
  EXPECT_EQ(resp.report.Get().inodes_free, 4u);
}

// An entry: key, then the outer collection of inner uint16 collections.
std::string Entry(const std::string& key, const std::string& classes) {
  return key + " " + classes;
}

// Each collection's total counts its own 8-byte head. In kFour the inner ones take 12 + 10 + 8 +
// 10 = 40 bytes, so the outer total is 48 (0x30). The map around the entries has a count but no
// total.
TEST(CapacityPoolsTest, EntriesJoinClassByClass) {
  // Key 1: Normal {1, 2}, Low {3}, Emergency {}, Abnormal {4}.
  const std::string kFour =
      "30000000 04000000 0C000000 02000000 0100 0200 0A000000 01000000 0300 08000000 00000000 "
      "0A000000 01000000 0400";
  // Key 2: Normal {5} only.
  const std::string kOne = "12000000 01000000 0A000000 01000000 0500";
  GoldenDecode decode;
  GetNodeCapacityPoolsRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "02000000 " + Entry("0100", kFour) + " " + Entry("0200", kOne)));
  EXPECT_EQ(msg.pools.Get().size(), 2u);
  // Joining appends the pools' lists in key order, class by class. Key 2 has only the first class
  // and so adds nothing to the other three.
  auto joined = msg.JoinByClass();
  EXPECT_EQ(joined[0], (std::list<uint16_t>{1, 2, 5}));
  EXPECT_EQ(joined[1], (std::list<uint16_t>{3}));
  EXPECT_TRUE(joined[2].empty());
  EXPECT_EQ(joined[3], (std::list<uint16_t>{4}));
}

// Both entries are read and the later one wins whole: the result is {9}, not {5, 9}, and the map
// ends up with one key although the count says 2.
TEST(CapacityPoolsTest, RepeatedKeyReplacesTheClasses) {
  const std::string kOne = "12000000 01000000 0A000000 01000000 0500";
  const std::string kOther = "12000000 01000000 0A000000 01000000 0900";
  GoldenDecode decode;
  GetNodeCapacityPoolsRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "02000000 " + Entry("0100", kOne) + " " + Entry("0100", kOther)));
  ASSERT_EQ(msg.pools.Get().size(), 1u);
  EXPECT_EQ(msg.JoinByClass()[0], (std::list<uint16_t>{9}));
}

// The right total is 18 (0x12): the outer head of 8 plus an inner collection of 10. One less and
// one more are both refused, though the bytes that follow are unchanged.
TEST(CapacityPoolsTest, OuterTotalMustMatch) {
  for (const char* total : {"11000000", "13000000"}) {
    GoldenDecode decode;
    GetNodeCapacityPoolsRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, "01000000 0100 " + std::string(total) + " 01000000 0A000000 01000000 0500")) << total;
  }
}

}  // namespace
