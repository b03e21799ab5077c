// The S3 configuration answer in its full and short forms, and the bucket
// answer with its optional collection and map.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/s3/S3InfoMsgs.h"

namespace {

using namespace wirehex;

const std::string kEmptyColl = U32(8) + U32(0);

S3LinkCfg Link(uint32_t id, uint32_t bucket) {
  S3LinkCfg link;
  link.link_id = id;
  link.bucket.bucket_id = bucket;
  return link;
}

TEST(GetS3InfoRespMsgTest, EmptyForms) {
  GetS3InfoRespMsg full;
  EXPECT_EQ(PayloadHex(full), GoldenHex(kEmptyColl + kEmptyColl + kEmptyColl + kEmptyColl + kEmptyColl));
  GetS3InfoRespMsg brief;
  brief.feature_flags = GetS3InfoRespMsg::kShortForm;
  EXPECT_EQ(PayloadHex(brief), GoldenHex(kEmptyColl + kEmptyColl + kEmptyColl));
  EXPECT_EQ(msgcheck::Payload(full).size(), 40u);
  EXPECT_EQ(msgcheck::Payload(brief).size(), 24u);
}

TEST(GetS3InfoRespMsgTest, FullFormOrderAndLinkRecord) {
  GetS3InfoRespMsg msg;
  msg.tiering_ids = {4};
  S3LinkCfg link = Link(2, 3);
  link.number_b = 1;
  link.bucket.backup_bucket_id = 4;
  link.bucket.bucket_state = 1;
  link.bucket.sync_state = 2;
  link.number_a = 5;
  link.flag = true;
  msg.link_cfgs = {link};
  // An empty-text link record is 8 + 4 + 10 + 8 + 8 + 1 = 39 bytes.
  std::string record = U64(1) + U32(2) + U32(3) + U32(4) + U8(1) + U8(2) + U64(5) + Str4("") + U8(1);
  std::string want = kEmptyColl + kEmptyColl + U32(12) + U32(1) + U32(4) + kEmptyColl + U32(8 + 39) + U32(1) + record;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(want));

  GoldenDecode decode;
  GetS3InfoRespMsg got;
  ASSERT_TRUE(decode(got, 0, want));
  ASSERT_EQ(got.link_cfgs.size(), 1u);
  EXPECT_EQ(got.link_cfgs.front().link_id, 2u);
  EXPECT_EQ(got.link_cfgs.front().bucket, link.bucket);
  EXPECT_TRUE(got.link_cfgs.front().flag);
  EXPECT_FALSE(got.link_cfgs.front().store_mark);
}

TEST(GetS3InfoRespMsgTest, ShortFormCarriesLinkPairsThatDecodingDrops) {
  GetS3InfoRespMsg msg;
  msg.feature_flags = GetS3InfoRespMsg::kShortForm;
  msg.link_cfgs = {Link(7, 9), Link(8, 10)};
  msg.bucket_ids = {1};  // not part of the short form
  std::string want = kEmptyColl + kEmptyColl + U32(24) + U32(4) + U32(7) + U32(9) + U32(8) + U32(10);
  EXPECT_EQ(PayloadHex(msg), GoldenHex(want));

  GoldenDecode decode;
  GetS3InfoRespMsg got;
  ASSERT_TRUE(decode(got, GetS3InfoRespMsg::kShortForm, want));
  EXPECT_TRUE(got.link_cfgs.empty());
  EXPECT_TRUE(got.bucket_ids.empty());
  EXPECT_TRUE(got.bucket_cfgs.empty());
}

TEST(GetS3InfoRespMsgTest, ShortFormTieringRecordLeavesUncarriedValuesZero) {
  std::string record =
      U32(6) + Str4("e") + Str4("/p") + U32(1) + U32(0) + U8(3) + U8(0) + U64(60) + Str4("01:00") + Str4("");
  std::string want = U32(12) + U32(1) + U32(6) + U32(8 + 58) + U32(1) + record + kEmptyColl;
  GoldenDecode decode;
  GetS3InfoRespMsg got;
  got.feature_flags = GetS3InfoRespMsg::kShortForm;
  ASSERT_TRUE(decode(got, GetS3InfoRespMsg::kShortForm, want));
  ASSERT_EQ(got.tiering_cfgs.size(), 1u);
  const S3TieringCfg& cfg = got.tiering_cfgs.front();
  EXPECT_EQ(cfg.tid, 6u);
  EXPECT_EQ(cfg.path, "/p");
  EXPECT_EQ(cfg.cold, 60);
  EXPECT_EQ(cfg.timer, "01:00");
  EXPECT_EQ(cfg.spare, 0u);
  EXPECT_EQ(cfg.nr_threads_s3_put, 0u);
  EXPECT_EQ(cfg.nr_threads_s3_scan, 0u);
  EXPECT_TRUE(cfg.store_flag);
  // Re-encoding writes the bytes it was read from.
  EXPECT_EQ(PayloadHex(got), GoldenHex(want));
}

TEST(GetS3InfoRespMsgTest, IdAndConfigurationCountsAreNotPaired) {
  GetS3InfoRespMsg msg;
  msg.bucket_ids = {1, 2, 3};
  msg.bucket_cfgs.emplace_back();
  msgcheck::Block block;
  GetS3InfoRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_EQ(got.bucket_ids.size(), 3u);
  EXPECT_EQ(got.bucket_cfgs.size(), 1u);
}

TEST(GetS3InfoRespMsgTest, CollectionTotalMustMatch) {
  for (uint32_t total : {11u, 13u}) {
    GoldenDecode decode;
    GetS3InfoRespMsg got;
    EXPECT_FALSE(decode(got, 0, U32(total) + U32(1) + U32(4) + kEmptyColl + kEmptyColl + kEmptyColl + kEmptyColl))
        << total;
  }
}

TEST(S3BucketInfoRespMsgTest, FlagsSelectTheParts) {
  S3BucketInfoRespMsg msg;
  msg.result = 8;
  msg.bucket_cfgs.emplace_back();
  msg.down_nodes[5] = {"b", "a"};
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(8)));

  msg.feature_flags = S3BucketInfoRespMsg::kWithDownNodes;
  // Count, key, then the string list in ascending order: total 8 + 4.
  std::string map = U32(1) + U32(5) + U32(12) + U32(2) + "6100 6200";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(8) + map));

  msg.feature_flags = S3BucketInfoRespMsg::kWithBucketCfgs | S3BucketInfoRespMsg::kWithDownNodes;
  std::string payload = PayloadHex(msg);
  std::string collection_head = msgcheck::Hex(HexBytes(U32(8 + 78) + U32(1)));
  EXPECT_EQ(payload.substr(0, 12 + collection_head.size()), GoldenHex(U32(8)) + collection_head);
  EXPECT_EQ(payload.substr(payload.size() - GoldenHex(map).size()), GoldenHex(map));
}

TEST(S3BucketInfoRespMsgTest, DownNodesCollapseRepeats) {
  // Bucket 5 twice: the later list counts; "a" twice in it is one address.
  std::string map = U32(2) + U32(5) + U32(10) + U32(1) + "7A00" + U32(5) + U32(12) + U32(2) + "6100 6100";
  GoldenDecode decode;
  S3BucketInfoRespMsg got;
  ASSERT_TRUE(decode(got, S3BucketInfoRespMsg::kWithDownNodes, U32(0) + map));
  ASSERT_EQ(got.down_nodes.size(), 1u);
  EXPECT_EQ(got.down_nodes[5], (std::set<std::string>{"a"}));
}

}  // namespace
