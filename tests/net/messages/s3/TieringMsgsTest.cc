// The tiering requests and answers: what each op and feature flag puts on
// the wire, the borrowed configuration and entry, the log forms, and the
// answers' optional parts.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/s3/TieringStatMsgs.h"

namespace {

using namespace wirehex;

// The policy, the spare word and the bucket states keep their construction values, which CfgHex
// spells out as an empty text, 0, and the bytes 3 and 0.
S3TieringCfg Cfg() {
  S3TieringCfg cfg;
  cfg.tid = 7;
  cfg.eid = "e1";
  cfg.path = "/t";
  cfg.buckets.bucket_id = 1;
  cfg.buckets.backup_bucket_id = 2;
  cfg.cold = 3600;
  cfg.timer = "02:00";
  cfg.nr_threads_s3_put = 4;
  cfg.nr_threads_s3_scan = 5;
  return cfg;
}

std::string CfgHex() {
  return U32(0) + U32(7) + Str4("e1") + Str4("/t") + U32(1) + U32(2) + U8(3) + U8(0) + U64(3600) + Str4("02:00") +
         Str4("") + U32(4) + U32(5);
}

TEST(S3TieringInfoMsgTest, OpSelectsConfigurationOrId) {
  S3TieringCfg cfg = Cfg();
  // Ops 1 and 3 carry the configuration. The rest, including the negative and the unknown op,
  // carry the id, so the receiver can still read which tiering was meant.
  for (int32_t op : {0, 1, 2, 3, 4, 5, -1, 7}) {
    S3TieringInfoMsg msg;
    msg.op = op;
    msg.tiering_id = 99;
    // The message borrows cfg through ref and does not own it, so cfg is declared outside the loop
    // and outlives each message.
    msg.tcfg.ref = &cfg;
    std::string want = U32(static_cast<uint32_t>(op)) + ((op == 1 || op == 3) ? CfgHex() : U32(99));
    EXPECT_EQ(PayloadHex(msg), GoldenHex(want)) << op;
  }
}

TEST(S3TieringInfoMsgTest, DecodedRequestRefersToItsOwnRecord) {
  GoldenDecode decode;
  S3TieringInfoMsg got;
  ASSERT_TRUE(decode(got, 0, U32(1) + CfgHex()));
  // After decoding, ref points into the message itself and no longer depends on anything of the
  // sender's.
  EXPECT_EQ(got.tcfg.ref, &got.tcfg.own);
  EXPECT_EQ(got.tcfg.own.timer, "02:00");
  // The tiering_id is 0 because op 1 sends the configuration in its place. The id to use for this
  // op is the tid inside the record, 7.
  EXPECT_EQ(got.ToStr(),
            "op=1 tiering_id=0 tcfg=(tid=7 default=1 backup=2 eid=e1 path=/t buckets=(1=up/clean 2) cold=3600 "
            "timer=02:00 policy= nr_threads_s3_put=4 nr_threads_s3_scan=5)");
}

TEST(S3TieringInfoMsgTest, ListRequestLogsConstructionValues) {
  S3TieringInfoMsg msg;
  msg.op = S3TieringInfoMsg::kOpList;
  msg.tiering_id = 12;
  // Without a borrowed configuration the text falls back to a fresh record's values, so a log line
  // with tid=0 does not mean the request named tiering 0.
  EXPECT_EQ(msg.ToStr(),
            "op=4 tiering_id=12 tcfg=(tid=0 default=0 backup=0 eid= path= buckets=(0=up/clean 0) cold=0 timer= "
            "policy= nr_threads_s3_put=0 nr_threads_s3_scan=0)");
}

TEST(S3TieringInfoRespMsgTest, FlagsSelectTheParts) {
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  // The record is 70 bytes: the 66 of empty strings and 4 more for the timer.
  const std::string cfgs = U32(8 + 70) + U32(1) + CfgHex();
  const std::string aux = U32(8 + 2) + U32(1) + "7800" + U32(1) + U32(1) + U64(2) + U64(3);
  // Bit 0x2 adds the id, 0x1 the configurations and 0x4 the auxiliary part, in that wire order, so
  // the id precedes the configurations although its bit is higher. With no flags the answer is the
  // bare result, here 8.
  const Case cases[] = {
      {0, U32(8)},
      {0x2, U32(0) + U32(77)},
      {0x3, U32(0) + U32(77) + cfgs},
      {0x4, U32(0) + aux},
      {0x7, U32(0) + U32(77) + cfgs + aux},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    S3TieringInfoRespMsg got;
    ASSERT_TRUE(decode(got, c.flags, c.hex)) << c.flags;
    EXPECT_EQ(got.tiering_id, (c.flags & 0x2) ? 77u : 0u) << c.flags;
    EXPECT_EQ(got.tiering_cfgs.size(), (c.flags & 0x1) ? 1u : 0u) << c.flags;
    EXPECT_EQ(got.aux_records.size(), (c.flags & 0x4) ? 1u : 0u) << c.flags;
    // The decoded message is encoded again and must give the same bytes, which also requires it to
    // have kept the flags it was decoded with.
    EXPECT_EQ(PayloadHex(got), GoldenHex(c.hex)) << c.flags;
  }
}

TEST(SetDirTieringMsgTest, ClearFlagLeavesPayloadAlone) {
  EntryInfo dir;
  dir.owner_id = 5;
  dir.parent_entry_id = "root";
  dir.entry_id = "1-2-3";
  dir.file_name = "d";
  dir.entry_type = EntryInfo::kTypeDirectory;
  SetDirTieringMsg set;
  set.tiering_id = 7;
  // The directory entry is borrowed, so dir must live until the last use of set.
  set.entry_info.ref = &dir;
  std::string want =
      U32(7) + U32(0) + U8(1) + U32(1) + U32(0) + Str4("root") + Str4("1-2-3") + Str4("d") + U32(5) + Zeros(2);
  EXPECT_EQ(PayloadHex(set), GoldenHex(want));
  set.feature_flags = SetDirTieringMsg::kClear;
  // kClear lives in the feature flags alone. A receiver that looks at the payload cannot tell a
  // clear from a set, and the log text does not show it either.
  EXPECT_EQ(PayloadHex(set), GoldenHex(want));
  EXPECT_EQ(set.ToStr(), "ei=" + dir.str() + " tiering_id=7 link=0 mode=1");

  GoldenDecode decode;
  SetDirTieringMsg got;
  ASSERT_TRUE(decode(got, 0, want));
  // Get reads the entry through the message, giving the decoded record here and the borrowed one
  // on the sending side.
  EXPECT_EQ(got.entry_info.Get(), dir);
  EXPECT_EQ(got.ToStr(), set.ToStr());
}

TEST(TieringControlMsgsTest, FlagBoundFields) {
  AbortTieringMsg abort;
  abort.tiering_id = 3;
  abort.all = true;
  // The member all is true, yet without kAll it is not written. Setting the member and forgetting
  // the flag sends a plain abort of tiering 3.
  EXPECT_EQ(PayloadHex(abort), GoldenHex(U32(3)));
  abort.feature_flags = AbortTieringMsg::kAll;
  EXPECT_EQ(PayloadHex(abort), GoldenHex(U32(3) + U8(1)));

  S3FlushTieringCfgMsg flush;
  flush.tiering_id = 3;
  EXPECT_EQ(PayloadHex(flush), GoldenHex(U32(3)));
  flush.feature_flags = S3FlushTieringCfgMsg::kFlushArg;
  // The flag adds one word, which is zero for an untouched message. The log text below is the same
  // with or without it.
  EXPECT_EQ(PayloadHex(flush), GoldenHex(U32(3) + U32(0)));
  EXPECT_EQ(flush.ToStr(), "tiering_id=3");

  S3RecoverTieringMsg recover;
  recover.tiering_id = 3;
  recover.full_recover = true;
  // full_recover travels with no flag set, unlike the abort's all byte, so the payload is 5 bytes.
  EXPECT_EQ(PayloadHex(recover), GoldenHex(U32(3) + U8(1)));

  S3TieringStatMsg stat;
  stat.op = S3TieringStatMsg::kOpHistory;
  stat.tiering_id = 3;
  EXPECT_EQ(PayloadHex(stat), GoldenHex(U32(2) + U32(3)));

  ListTieringFileStatisticMsg files;
  files.tiering_id = 3;
  EXPECT_EQ(PayloadHex(files), GoldenHex(U32(3)));
  ListS3TieringRecoverStatMsg recovery;
  recovery.tiering_id = 3;
  EXPECT_EQ(PayloadHex(recovery), GoldenHex(U32(3)));
}

TEST(TieringControlMsgsTest, AbortAllIsRequiredOnlyWithItsFlag) {
  GoldenDecode with_flag;
  AbortTieringMsg got;
  // The flag promises a byte after the id, and its absence is an error rather than a false.
  EXPECT_FALSE(with_flag(got, AbortTieringMsg::kAll, U32(3)));
  GoldenDecode without_flag;
  AbortTieringMsg plain;
  // Without the flag the extra byte is left unread and does not fail the decoding, so all stays
  // false although a 1 was sent.
  EXPECT_TRUE(without_flag(plain, 0, U32(3) + U8(1)));
  EXPECT_FALSE(plain.all);
}

TEST(S3TieringStatRespMsgTest, RecordsInWireOrder) {
  auto record = [](uint32_t id, uint8_t status) {
    // One record is 4 + 4 + 8 + 8 + 1 + 5 * 8 = 65 bytes, with the status byte in the middle and
    // five counters after it.
    return U32(id) + U32(0) + U64(10) + U64(20) + U8(status) + U64(1) + U64(2) + U64(3) + U64(4) + U64(5);
  };
  // Two records: total 8 + 2 * 65 = 138; status bytes 0 and 9 are carried.
  std::string hex = U32(0) + U32(138) + U32(2) + record(4, 0) + record(5, 9);
  GoldenDecode decode;
  S3TieringStatRespMsg got;
  ASSERT_TRUE(decode(got, 0, hex));
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0]->tiering_id, 4u);
  // Status 9 is kept as received, so code that switches on the status needs a branch for codes it
  // does not know.
  EXPECT_EQ(got.records[1]->status, 9);
  EXPECT_EQ(got.records[1]->beused, 5u);

  GoldenDecode cut;
  S3TieringStatRespMsg partial;
  // The second record ends after its id. Decoding fails, but the first record, read whole, remains
  // in the message.
  EXPECT_FALSE(cut(partial, 0, U32(0) + U32(138) + U32(2) + record(4, 1) + U32(5)));
  EXPECT_EQ(partial.records.size(), 1u);
}

TEST(TieringStatMsgsTest, FileStatisticFlags) {
  ListTieringFileStatisticRespMsg msg;
  msg.result = 0;
  msg.local_files = {{1, 60, 0, 5}, {1, 120, 1 << 20, 6}};
  msg.s3_files = {{1, 60, 0, 7}};
  // Both lists hold records, but with no flags the answer is the result word alone.
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(0)));
  msg.feature_flags = ListTieringFileStatisticRespMsg::kWithLocal | ListTieringFileStatisticRespMsg::kWithS3;
  // Two records take a collection of total 8 + 2 * 28 = 64.
  std::string local = U32(64) + U32(2) + U32(1) + U64(60) + U64(0) + U64(5) + U32(1) + U64(120) + U64(1 << 20) + U64(6);
  std::string s3 = U32(36) + U32(1) + U32(1) + U64(60) + U64(0) + U64(7);
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(0) + local + s3));
}

TEST(TieringStatMsgsTest, RecoverStatRecordOnlyOnSuccess) {
  std::string record = U32(1) + U64(2) + U64(3) + U8(2) + U32(7) + U32(4) + U64(5) + U64(6) + U64(7);
  GoldenDecode decode;
  ListS3TieringRecoverStatRespMsg ok;
  ASSERT_TRUE(decode(ok, 0, U32(0) + record));
  // The result word and the 53-byte resync record make 57. Its status 7 has no name and is still
  // carried unchanged.
  EXPECT_EQ(msgcheck::Payload(ok).size(), 57u);
  EXPECT_TRUE(ok.stat_info.full_recover);
  EXPECT_EQ(ok.stat_info.status, 7u);

  GoldenDecode failed;
  ListS3TieringRecoverStatRespMsg error;
  // With result 8 the two bytes that follow are not taken for a record, so decoding succeeds and
  // stat_info keeps its construction values. Encoding this message again gives the result alone.
  ASSERT_TRUE(failed(error, 0, U32(8) + "FFFF"));
  EXPECT_EQ(msgcheck::Payload(error).size(), 4u);
  EXPECT_EQ(error.stat_info.epoch, 0u);

  GoldenDecode too_short;
  ListS3TieringRecoverStatRespMsg none;
  // Three bytes cannot hold the result word, which is required whether or not a record follows.
  EXPECT_FALSE(too_short(none, 0, "000000"));
}

TEST(TieringStatMsgsTest, ResyncDataAndCheckClean) {
  GetS3TieringResyncDataRespMsg data;
  data.resync_infos.emplace_back();
  std::string payload = PayloadHex(data);
  // The comparison stops after the result, the collection's total of 8 + 53 = 61 and its count of
  // 1; the record's own bytes are checked with the records.
  EXPECT_EQ(payload.substr(0, GoldenHex(U32(0) + U32(61) + U32(1)).size()), GoldenHex(U32(0) + U32(61) + U32(1)));

  GoldenDecode decode;
  TieringCheckCleanRespMsg clean;
  // The flag byte is 2 and reads as true, so a nonzero value other than 1 is accepted.
  ASSERT_TRUE(decode(clean, 0, U32(0) + U8(2)));
  EXPECT_TRUE(clean.clean);
}

}  // namespace
