// The S3 and tiering records: their wire sizes and golden bytes, the
// configuration's two forms and log form, construction values, the state
// names, and collections that end inside an element.
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/messages/s3/records/S3LinkCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/s3/records/TieringRecord.h"
#include "net/messages/s3/records/TieringStatRecords.h"

namespace {

using namespace wirehex;

// The carrier adds nothing to the payload, so the result is the record's own bytes and can be
// compared with its golden form directly.
template <typename R>
std::string RecordHex(const R& record) {
  return PayloadHex(RecordCarrierMsg<R>(record));
}

// A collection of R in its own carrier, for decoding collections by hand.
template <typename R>
struct ListCarrier : NetMessageEncDec<ListCarrier<R>> {
  ListCarrier() : NetMessageEncDec<ListCarrier<R>>(1) {}
  // Encode is the one field list this carrier has, and the collection test decodes through it as
  // well, so both directions follow the same order.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->items);
  }
  std::list<R> items;
};

// A configuration in its short form.
struct ShortCfgCarrier : NetMessageEncDec<ShortCfgCarrier> {
  ShortCfgCarrier() : NetMessageEncDec(1) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // The form argument picks the short layout; RecordHex goes through the plain carrier and gives
    // the full one.
    ctx % WithFmt(S3TieringCfgForm{true}, obj->cfg);
  }
  S3TieringCfg cfg;
};

// The texts have lengths 3, 5, 11 and 5, which exercise the padding differently: "abc" with its
// NUL needs none, while "/tier" needs two bytes. The negative cold value checks that the sign
// survives.
S3TieringCfg SampleCfg() {
  S3TieringCfg cfg;
  cfg.spare = 9;
  cfg.tid = 7;
  cfg.eid = "abc";
  cfg.path = "/tier";
  cfg.buckets = S3BucketInfo{1, 2, S3BucketInfo::kManuallyDown, S3BucketInfo::kWarning};
  cfg.cold = -5;
  cfg.timer = "01:30,23:59";
  cfg.policy = "1M:60";
  cfg.nr_threads_s3_put = 4;
  cfg.nr_threads_s3_scan = 8;
  return cfg;
}

TEST(S3RecordsTest, BucketInfoBytesAndDefaults) {
  EXPECT_EQ(RecordHex(S3BucketInfo{1, 2, 3, 4}), GoldenHex(U32(1) + U32(2) + U8(3) + U8(4)));
  S3BucketInfo fresh;
  // A fresh pair counts as up and clean, codes 3 and 0, so the bucket state of an untouched record
  // is not zero on the wire.
  EXPECT_EQ(fresh.bucket_state, S3BucketInfo::kUp);
  EXPECT_EQ(fresh.sync_state, S3BucketInfo::kClean);
}

TEST(S3RecordsTest, BucketStateTexts) {
  struct Case {
    uint8_t bucket_state;
    uint8_t sync_state;
    const char* text;
  };
  // Sync codes 1 and 2 share the text rebuild, so the text cannot be turned back into a code.
  // Bucket codes are named from 1 to 4, and 0 is unknown rather than a default.
  const Case cases[] = {
      {1, 0, "ManuallyUp/clean"}, {2, 1, "ManuallyDown/rebuild"}, {3, 2, "up/rebuild"},
      {4, 3, "down/warning"},     {0, 4, "unknown/unknown"},      {5, 255, "unknown/unknown"},
  };
  for (const Case& c : cases) {
    S3BucketInfo info{1, 2, c.bucket_state, c.sync_state};
    EXPECT_EQ(info.StateStr(), c.text);
  }
}

TEST(S3RecordsTest, TieringCfgForms) {
  // Empty strings: 4 + 4 + 8 + 8 + 10 + 8 + 8 + 8 + 4 + 4 = 66 bytes.
  S3TieringCfg empty;
  std::string empty_hex = U32(0) + U32(0) + Str4("") + Str4("") + U32(0) + U32(0) + U8(3) + U8(0) + U64(0) + Str4("") +
                          Str4("") + U32(0) + U32(0);
  EXPECT_EQ(RecordHex(empty), GoldenHex(empty_hex));
  EXPECT_EQ(HexBytes(empty_hex).size(), 66u);

  // Padding counts from each string's own length word: "abc" takes 8 bytes,
  // "/tier" 12, and the fields after the 10-byte bucket pair stay unaligned.
  S3TieringCfg cfg = SampleCfg();
  // The cold value -5 is sent as its 64-bit two's complement pattern, hence the cast.
  // "01:30,23:59" takes 4 + 12 = 16 bytes with no padding and "1M:60" takes 12.
  std::string full = U32(9) + U32(7) + "03000000 61626300" + "05000000 2F74696572 00 0000" + U32(1) + U32(2) + U8(2) +
                     U8(3) + U64(static_cast<uint64_t>(-5)) + Str4("01:30,23:59") + Str4("1M:60") + U32(4) + U32(8);
  EXPECT_EQ(RecordHex(cfg), GoldenHex(full));

  ShortCfgCarrier brief;
  brief.cfg = cfg;
  // The short form drops the leading spare word and the two thread counts at the end, 12 bytes
  // less than the full form. The fields between keep their order and padding.
  std::string short_hex = U32(7) + Str4("abc") + Str4("/tier") + U32(1) + U32(2) + U8(2) + U8(3) +
                          U64(static_cast<uint64_t>(-5)) + Str4("01:30,23:59") + Str4("1M:60");
  EXPECT_EQ(PayloadHex(brief), GoldenHex(short_hex));
  EXPECT_TRUE(msgcheck::CheckMessage(brief));
}

TEST(S3RecordsTest, TieringCfgConstructionAndLogForm) {
  S3TieringCfg fresh;
  EXPECT_FALSE(fresh.store_mark);
  EXPECT_TRUE(fresh.store_flag);
  EXPECT_EQ(fresh.buckets.bucket_state, S3BucketInfo::kUp);
  EXPECT_EQ(fresh.str(),
            "(tid=0 default=0 backup=0 eid= path= buckets=(0=up/clean 0) cold=0 timer= policy= nr_threads_s3_put=0 "
            "nr_threads_s3_scan=0)");
  // The two bucket ids are printed twice, as default and backup and again inside buckets with the
  // states between them. The spare value 9 is not printed.
  EXPECT_EQ(SampleCfg().str(),
            "(tid=7 default=1 backup=2 eid=abc path=/tier buckets=(1=ManuallyDown/warning 2) cold=-5 "
            "timer=01:30,23:59 policy=1M:60 nr_threads_s3_put=4 nr_threads_s3_scan=8)");
}

TEST(S3RecordsTest, TieringCfgCollectionKeepsWholeElements) {
  ListCarrier<S3TieringCfg> list;
  list.items = {SampleCfg(), SampleCfg()};
  msgcheck::Bytes bytes = msgcheck::Payload(list);
  // The missing byte belongs to the last field of the second element, so all of its other fields
  // could still be read.
  bytes.pop_back();  // the last element is cut short
  ListCarrier<S3TieringCfg> got;
  msgcheck::Block block;
  bool decoded = true;
  // The return value and decoded answer different questions: the call itself succeeds while
  // decoded reports that the payload did not parse.
  ASSERT_TRUE(msgcheck::DecodeInto(got, got.Header(), bytes, decoded, block));
  EXPECT_FALSE(decoded);
  // The element that was cut short is not left in the list half filled. The whole one before it
  // stays, so a caller must look at the decode result and not at whether the list has elements.
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items.front().policy, "1M:60");
}

TEST(S3RecordsTest, LinkCfgBytes) {
  S3LinkCfg link;
  link.number_a = 1;
  link.text = "t";
  link.number_b = 2;
  link.link_id = 3;
  link.bucket.bucket_id = 4;
  link.flag = true;
  // The order is number_b, link id, bucket pair, number_a, text, flag. The U8(3) and U8(0) are the
  // pair's construction states, up and clean.
  EXPECT_EQ(RecordHex(link), GoldenHex(U64(2) + U32(3) + U32(4) + U32(0) + U8(3) + U8(0) + U64(1) + Str4("t") + U8(1)));
}

TEST(S3RecordsTest, FixedRecordSizes) {
  // kWireSize is stated by hand beside the field list. Comparing it with the encoded length
  // catches a field added to one and not to the other.
  EXPECT_EQ(msgcheck::Payload(RecordCarrierMsg<S3BucketInfo>()).size(), S3BucketInfo::kWireSize);
  EXPECT_EQ(msgcheck::Payload(RecordCarrierMsg<TieringRecord>()).size(), TieringRecord::kWireSize);
  EXPECT_EQ(msgcheck::Payload(RecordCarrierMsg<TieringFileStatisticCfg>()).size(), TieringFileStatisticCfg::kWireSize);
  EXPECT_EQ(msgcheck::Payload(RecordCarrierMsg<S3TieringResyncInfo>()).size(), S3TieringResyncInfo::kWireSize);
}

TEST(S3RecordsTest, ResyncInfoBytesAndStatusTexts) {
  S3TieringResyncInfo info;
  info.tiering_id = 1;
  info.start_time = 2;
  info.end_time = 3;
  info.full_recover = true;
  info.status = TieringResyncStatus::kRunning;
  info.epoch = 4;
  info.total_work = 5;
  info.error_work = 6;
  info.success_work = 7;
  // The fields add up to 4 + 8 + 8 + 1 + 4 + 4 + 24 = 53 bytes. Running is code 2, and the
  // one-byte flag leaves the words after it unaligned.
  EXPECT_EQ(RecordHex(info), GoldenHex(U32(1) + U64(2) + U64(3) + U8(1) + U32(2) + U32(4) + U64(5) + U64(6) + U64(7)));

  // The named codes run from 0 to 4; 7 stands for those outside the range.
  const std::pair<uint32_t, const char*> texts[] = {{0, "Not-running"}, {1, "Finished"}, {2, "Running"},
                                                    {3, "Interrupted"}, {4, "Error"},    {7, "Unknown"}};
  for (const auto& [status, text] : texts) EXPECT_STREQ(TieringResyncStatus::ToStr(status), text) << status;
}

}  // namespace
