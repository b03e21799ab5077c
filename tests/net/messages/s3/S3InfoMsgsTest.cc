// The S3 configuration answer in its full and short forms, and the bucket
// answer with its optional collection and map.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/s3/S3InfoMsgs.h"

namespace {

using namespace wirehex;

// The first word is the collection's total size, which counts itself and the count word, hence 8
// for no elements.
const std::string kEmptyColl = U32(8) + U32(0);

// The remaining fields keep their construction values, because the short form sends nothing of a
// link but these two ids.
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
  // Five empty collections of 8 bytes make 40. The short form leaves out the two bucket
  // collections, which gives 24.
  EXPECT_EQ(msgcheck::Payload(full).size(), 40u);
  EXPECT_EQ(msgcheck::Payload(brief).size(), 24u);
}

TEST(GetS3InfoRespMsgTest, FullFormOrderAndLinkRecord) {
  GetS3InfoRespMsg msg;
  // In the full form the bucket ids and bucket configurations come first, then tiering ids,
  // tiering configurations and links. One id makes a total of 8 + 4 = 12.
  msg.tiering_ids = {4};
  S3LinkCfg link = Link(2, 3);
  // number_b is the first field of the record and number_a comes after the bucket pair, so the
  // assignment order here is not the wire order.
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
  // store_mark is not part of the link record, so the decoded link holds its construction value.
  EXPECT_FALSE(got.link_cfgs.front().store_mark);
}

TEST(GetS3InfoRespMsgTest, ShortFormCarriesLinkPairsThatDecodingDrops) {
  GetS3InfoRespMsg msg;
  msg.feature_flags = GetS3InfoRespMsg::kShortForm;
  msg.link_cfgs = {Link(7, 9), Link(8, 10)};
  msg.bucket_ids = {1};  // not part of the short form
  // The total is 8 + 2 * 8 = 24, but the count word is 4: it counts single ids, two for each link,
  // and not links. Code that reads it as a number of links would run past the end.
  std::string want = kEmptyColl + kEmptyColl + U32(24) + U32(4) + U32(7) + U32(9) + U32(8) + U32(10);
  EXPECT_EQ(PayloadHex(msg), GoldenHex(want));

  GoldenDecode decode;
  GetS3InfoRespMsg got;
  // The pairs are consumed for the collection to parse, yet no link is built from them. A reader
  // of a short answer cannot tell from link_cfgs whether the sender had links.
  ASSERT_TRUE(decode(got, GetS3InfoRespMsg::kShortForm, want));
  EXPECT_TRUE(got.link_cfgs.empty());
  EXPECT_TRUE(got.bucket_ids.empty());
  EXPECT_TRUE(got.bucket_cfgs.empty());
}

TEST(GetS3InfoRespMsgTest, ShortFormTieringRecordLeavesUncarriedValuesZero) {
  // The record starts at the tiering id. Its size is 4 + 8 + 8 + 10 + 8 + 12 + 8 = 58, where
  // "01:00" takes 12: a length word, five letters, a NUL and two bytes of padding.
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
  // The short form has no spare word and no thread counts, so a zero here means not sent and must
  // not be taken for a configured value.
  EXPECT_EQ(cfg.spare, 0u);
  EXPECT_EQ(cfg.nr_threads_s3_put, 0u);
  EXPECT_EQ(cfg.nr_threads_s3_scan, 0u);
  EXPECT_TRUE(cfg.store_flag);
  // Re-encoding writes the bytes it was read from.
  EXPECT_EQ(PayloadHex(got), GoldenHex(want));
}

TEST(GetS3InfoRespMsgTest, IdAndConfigurationCountsAreNotPaired) {
  GetS3InfoRespMsg msg;
  // Three ids travel with a single configuration and both sizes survive, so code that walks the
  // two lists by a shared index must check each length.
  msg.bucket_ids = {1, 2, 3};
  msg.bucket_cfgs.emplace_back();
  msgcheck::Block block;
  GetS3InfoRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_EQ(got.bucket_ids.size(), 3u);
  EXPECT_EQ(got.bucket_cfgs.size(), 1u);
}

TEST(GetS3InfoRespMsgTest, CollectionTotalMustMatch) {
  // The right total for one id is 12. A total one byte short or one byte long is refused, although
  // the count and the id themselves are readable.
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
  // With no flags set, just the result is written, however full the two parts are.
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(8)));

  msg.feature_flags = S3BucketInfoRespMsg::kWithDownNodes;
  // Count, key, then the string list in ascending order: total 8 + 4.
  std::string map = U32(1) + U32(5) + U32(12) + U32(2) + "6100 6200";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(8) + map));

  msg.feature_flags = S3BucketInfoRespMsg::kWithBucketCfgs | S3BucketInfoRespMsg::kWithDownNodes;
  std::string payload = PayloadHex(msg);
  // 78 is the size of an unfilled bucket configuration record, so the collection's total is 86.
  std::string collection_head = msgcheck::Hex(HexBytes(U32(8 + 78) + U32(1)));
  // The opening 12 characters of the hex text are the result word. The check covers the result and
  // the collection's head, and the next one the map at the end, which fixes the order of the two
  // parts.
  EXPECT_EQ(payload.substr(0, 12 + collection_head.size()), GoldenHex(U32(8)) + collection_head);
  EXPECT_EQ(payload.substr(payload.size() - GoldenHex(map).size()), GoldenHex(map));
}

TEST(S3BucketInfoRespMsgTest, DownNodesCollapseRepeats) {
  // Bucket 5 twice: the later list counts; "a" twice in it is one address.
  std::string map = U32(2) + U32(5) + U32(10) + U32(1) + "7A00" + U32(5) + U32(12) + U32(2) + "6100 6100";
  GoldenDecode decode;
  S3BucketInfoRespMsg got;
  // The first list is 8 + 2 bytes for "z" and the second 8 + 4 for "a" twice. The list total
  // counts the repeated text, although the set keeps one.
  ASSERT_TRUE(decode(got, S3BucketInfoRespMsg::kWithDownNodes, U32(0) + map));
  ASSERT_EQ(got.down_nodes.size(), 1u);
  EXPECT_EQ(got.down_nodes[5], (std::set<std::string>{"a"}));
}

}  // namespace

namespace {

// A record with every field set, and its wire form.
S3BucketCfg FullCfg() {
  S3BucketCfg cfg;
  cfg.ver = 2;
  cfg.bucket_id = 9;
  cfg.host = "h:9000";
  cfg.bucket_name = "bk";
  cfg.protocol = 1;
  cfg.uri = 1;
  cfg.access = "AK";
  cfg.secret = "SECRET";
  cfg.token = "TOKEN";
  cfg.region = "r";
  cfg.type = 2;
  cfg.link_num = 3;
  cfg.tiering_num = 4;
  // This value has no counterpart in FullCfgHex; the decoding test relies on it differing from a
  // fresh record's 3.
  cfg.state = 4;
  return cfg;
}

std::string FullCfgHex() {
  // The texts are unpadded and together hold 22 letters, which is what this record adds to a fresh
  // one's 78 bytes. The run of zeros stands for fields that FullCfg leaves alone, and the last two
  // words are link_num and tiering_num.
  return U32(2) + U32(9) + StrNoPad("h:9000") + StrNoPad("bk") + U8(1) + U8(1) + StrNoPad("AK") +
         StrNoPad("SECRET") + StrNoPad("TOKEN") + StrNoPad("r") + U8(2) + U8(0) + U64(0) + U32(0) + U64(0) + U32(0) +
         U32(0) + U32(3) + U32(4);
}

TEST(S3BucketInfoMsgTest, OpSelectsRecordOrBucketId) {
  const S3BucketCfg fresh;
  const S3BucketCfg full = FullCfg();
  struct Case {
    uint32_t op;
    const S3BucketCfg* cfg;
    std::string hex;
    size_t size;
  };
  // A new record is 78 bytes on the wire: 8 of ids, 6 empty strings of 5,
  // 4 one-byte fields, 2 u64 and 5 u32.
  const std::string fresh_hex = U32(0) + U32(0) + StrNoPad("") + StrNoPad("") + U8(255) + U8(255) + StrNoPad("") +
                                StrNoPad("") + StrNoPad("") + StrNoPad("") + U8(255) + U8(0) + U64(0) + U32(0) +
                                U64(0) + U32(0) + U32(0) + U32(0) + U32(0);
  // Ops 0 and 2 send the record and drop the 77, so the bucket id on the wire is the record's own.
  // The other ops send the 77 and ignore the record, which is why op 4 can pass no record at all.
  const Case cases[] = {
      {0, &fresh, U32(0) + fresh_hex, 4 + 78},
      {2, &full, U32(2) + FullCfgHex(), 4 + 78 + 22},
      {1, &full, U32(1) + U32(77), 8},
      {3, &full, U32(3) + U32(77), 8},
      {4, nullptr, U32(4) + U32(77), 8},
      // An unknown op carries the id as well.
      {9, &full, U32(9) + U32(77), 8},
  };
  for (const Case& c : cases) {
    S3BucketInfoMsg msg(c.op, 77, c.cfg);
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.op;
    EXPECT_EQ(msgcheck::Payload(msg).size(), c.size) << c.op;
    EXPECT_EQ(msg.compat_flags, NetMessage::kCompatFlagDefault);
  }
}

TEST(S3BucketInfoMsgTest, DecodedRequestHoldsItsOwnRecordUp) {
  GoldenDecode decode;
  S3BucketInfoMsg got;
  ASSERT_TRUE(decode(got, 0, U32(2) + FullCfgHex()));
  // A sender's ref points to a record owned elsewhere. Decoding fills own and aims ref at it, so
  // code that reads through ref works on both sides.
  EXPECT_EQ(got.cfg.ref, &got.cfg.own);
  S3BucketCfg want = FullCfg();
  // The two are equal although want.state is 4 and the decoded state is 3, so comparing records
  // leaves state out. A difference in state has to be checked by itself, as below.
  EXPECT_EQ(got.cfg.own, want);
  EXPECT_EQ(got.cfg.own.secret, "SECRET");
  // The sender's state does not travel.
  EXPECT_EQ(got.cfg.own.state, 3);

  GoldenDecode short_decode;
  S3BucketInfoMsg cut;
  EXPECT_FALSE(short_decode(cut, 0, U32(1))) << "a delete without its id";
  GoldenDecode no_nul;
  S3BucketInfoMsg bad;
  // The host text claims one letter and the payload ends right after it, where its NUL should be.
  EXPECT_FALSE(no_nul(bad, 0, U32(0) + U32(0) + U32(0) + U32(1) + "41")) << "a string without its NUL";
}

TEST(S3BucketInfoMsgTest, TextMasksSecretAndToken) {
  const S3BucketCfg full = FullCfg();
  S3BucketInfoMsg update(S3BucketInfoMsg::kOpUpdate, 0, &full);
  const std::string text = update.ToStr();
  // The bucket prints as id and name joined by a dot, 9.bk. The bucket_id ahead of the record is
  // the message's own and stays 0 for an update.
  EXPECT_EQ(text,
            "op=2 bucket_id=0 cfg=(host=h:9000 bucket=9.bk protocol=1 uri=1 access=AK secret=*** token=*** region=r "
            "type=2 state=4 ver=2)");
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("TOKEN"), std::string::npos);
  // No record is given here, so the text shows the construction values, with 255 for protocol, uri
  // and type. The masks appear for empty texts too and do not reveal whether a value is set.
  S3BucketInfoMsg list(S3BucketInfoMsg::kOpList, 5);
  EXPECT_EQ(list.ToStr(),
            "op=3 bucket_id=5 cfg=(host= bucket=0. protocol=255 uri=255 access= secret=*** token=*** region= type=255 "
            "state=3 ver=0)");
}

}  // namespace
