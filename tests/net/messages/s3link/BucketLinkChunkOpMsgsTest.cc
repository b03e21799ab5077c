// The chunk request's golden bytes with and without the project id, the
// fresh S3 information, the doubled label of its log form, and the answer's
// part list.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"

namespace s3link {
namespace {

// Expects a freshly built message: the etag, the upload id and s3_size are left at their defaults,
// and the expected bytes and log text below count on that. Only the address of path is kept, so
// the caller's PathInfo must outlive each encoding and logging of msg.
void FillImport(BucketLinkChunkOpMsg& msg, const PathInfo& path) {
  msg.op = BucketLinkChunkOpMsg::kImport;
  msg.feature_flags = BucketLinkChunkOpMsg::kImportChunk;
  msg.s3_info.buckets.bucket_id = 5;
  msg.s3_info.on_s3 = 1;
  msg.s3_info.bucket_link_id = 7;
  msg.s3_info.strip_size = 0x100000;
  msg.s3_info.s3_key = "k";
  msg.s3_info.s3_offset = 0x200000;
  msg.stripe_index = 2;
  msg.target_count = 4;
  msg.file_size = 0x1000;
  msg.osd_id = 9;
  msg.entry_id = "e1";
  msg.path_info.ref = &path;
  msg.put_bucket_id = 6;
  msg.part_number = 10;
  msg.part_target_count = 4;
  msg.object_key = "o";
  msg.project_id = 77;
  msg.ec_block_size = 0x10000;
  msg.ec_word = 8;
}

// Everything before the project id; every string padded from its length
// word, the fresh s3_size as eight 0xFF bytes.
const std::string kHead =
    "01000000 "
    "05000000 00000000 03 00 01000000 07000000 00001000 01000000 6B00 0000 00000000 00 000000 "
    "FFFFFFFFFFFFFFFF 0000200000000000 "
    "00 0200000000000000 04000000 0010000000000000 0900 02000000 653100 00 "
    "03000000 01000000 7000 0000 "
    "00000000 00 000000 06000000 0A000000 0400 01000000 6F00 0000 ";
// ec_block_size 0x10000, then ec_word 8, both little-endian. They are kept apart from kHead
// because the project id, when sent, goes between the two.
const std::string kEcWords = "00000100 08000000";

// One message is encoded twice with only the flag changed. project_id is 77 both times, so the
// first comparison shows that a value alone does not put it on the wire.
TEST(BucketLinkChunkOpMsgTest, ProjectIdOnlyUnderItsFlag) {
  PathInfo path{3, "p"};
  BucketLinkChunkOpMsg msg;
  FillImport(msg, path);
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kHead + kEcWords)) << "import without project id";
  msg.feature_flags |= BucketLinkChunkOpMsg::kWithProjectId;
  // 77 is 0x4D, sent as eight little-endian bytes ahead of the EC words.
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kHead + "4D00000000000000 " + kEcWords));

  msgcheck::Block block;
  BucketLinkChunkOpMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  // Decoding fills the message's own record and points ref at it, so the result does not lean on
  // the sender's local path.
  EXPECT_EQ(got.path_info.ref, &got.path_info.own);
  EXPECT_EQ(got.path_info.own.id, 3u);
  EXPECT_EQ(got.path_info.own.parent_entry_id, "p");
  EXPECT_EQ(got.project_id, 77u);
  // The eight 0xFF bytes read back as a signed -1, so an unknown size survives the trip.
  EXPECT_EQ(got.s3_info.s3_size, -1);
}

// The standby flag stays with the request: the bytes are those of any
// other pattern, and a decoded request has it clear. The mirror flag beside
// it does travel.
TEST(BucketLinkChunkOpMsgTest, StandbyFlagIsNotSent) {
  PathInfo path{3, "p"};
  BucketLinkChunkOpMsg msg;
  FillImport(msg, path);
  msg.is_standby_pattern = true;
  // These are the bytes expected for the import without a project id, so setting the standby flag
  // changes nothing on the wire.
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kHead + kEcWords));
  msgcheck::Block block;
  BucketLinkChunkOpMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_FALSE(got.is_standby_pattern);
  EXPECT_FALSE(got.is_mirror_pattern);

  msg.is_standby_pattern = false;
  msg.is_mirror_pattern = true;
  // A second message and block are used, so nothing left from the first decode can satisfy the
  // checks below.
  BucketLinkChunkOpMsg mirrored;
  msgcheck::Block mirrored_block;
  ASSERT_TRUE(DecodeOwnPayload(msg, mirrored, mirrored_block));
  EXPECT_TRUE(mirrored.is_mirror_pattern);
  EXPECT_FALSE(mirrored.is_standby_pattern);
}

// The label doubles because the request writes "s3i=" and then the S3 information's own str(),
// which itself starts with "s3i=(".
TEST(BucketLinkChunkOpMsgTest, LogFormRepeatsTheLabel) {
  PathInfo path{3, "p"};
  BucketLinkChunkOpMsg msg;
  FillImport(msg, path);
  // Sizes appear in decimal: 0x100000 is 1048576, 0x200000 is 2097152 and 0x1000 is 4096. The
  // project id is printed although its flag is clear, so the log can show a value that is not
  // sent.
  EXPECT_EQ(msg.ToStr(),
            "(op=1.e1 s3i=s3i=(buckets=(5=up/clean 0) ons3=1 link=7 key=k strip=1048576 etag= s3size=-1) "
            "s3off=2097152 fsize=4096 idx=2 osd=9 upload= put_bid=6 partno=10.4 project_id=77)");
}

// The pair reads as bucket id, bucket state, sync state, backup id. Sync states 1 and 2 share the
// name "rebuild", and bucket state 0 and sync state 4 come out as "unknown" rather than failing.
TEST(BucketLinkChunkOpMsgTest, BucketPairShowsItsStateNames) {
  struct Case {
    uint8_t bucket_state;
    uint8_t sync_state;
    const char* buckets;
  };
  const Case cases[] = {
      {1, 0, "(5=ManuallyUp/clean 8)"}, {2, 1, "(5=ManuallyDown/rebuild 8)"}, {3, 2, "(5=up/rebuild 8)"},
      {4, 3, "(5=down/warning 8)"},     {0, 4, "(5=unknown/unknown 8)"},
  };
  for (const Case& c : cases) {
    ChunkS3Info info;
    info.buckets.bucket_id = 5;
    info.buckets.backup_bucket_id = 8;
    info.buckets.bucket_state = c.bucket_state;
    info.buckets.sync_state = c.sync_state;
    // s3off stands outside the closing parenthesis. The fields not set here show their fresh
    // values, among them -1 for the size and the offset.
    EXPECT_EQ(info.str(),
              std::string("s3i=(buckets=") + c.buckets + " ons3=0 link=0 key= strip=0 etag= s3size=-1) s3off=-1");
  }
}

// The fresh bucket state is kUp, which is byte 03 in kHead, and not zero. Zeroing the record
// instead of constructing it would make the state print as "unknown".
TEST(BucketLinkChunkOpMsgTest, FreshS3InformationIsUnknown) {
  ChunkS3Info info;
  EXPECT_EQ(info.s3_size, -1);
  EXPECT_EQ(info.s3_offset, -1);
  EXPECT_EQ(info.buckets.bucket_state, S3BucketInfo::kUp);
  EXPECT_EQ(info.buckets.sync_state, S3BucketInfo::kClean);
}

TEST(BucketLinkChunkOpRespMsgTest, PartList) {
  // reply 1, result 0, osd 9, empty text.
  const std::string kHeadHex = "01000000 00000000 0900 00000000 00 ";
  struct Case {
    const char* what;
    std::string parts;
    bool decodes;
    size_t count;
  };
  // The first word is the list's total size in bytes, counting itself and the count word. One part
  // takes 4 for its number and 6 for the unpadded "a", so 8 + 10 = 18, or 0x12. Totals of 0x11 and
  // 0x13 over the same bytes must both be refused.
  const Case cases[] = {
      {"empty list keeps its head", "08000000 00000000", true, 0},
      {"one part", "12000000 01000000 03000000 01000000 6100", true, 1},
      {"total one short", "11000000 01000000 03000000 01000000 6100", false, 0},
      {"total one long", "13000000 01000000 03000000 01000000 6100", false, 0},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    BucketLinkChunkOpRespMsg msg;
    EXPECT_EQ(decode(msg, 0, kHeadHex + c.parts), c.decodes) << c.what;
    // After a refused decode the fields are not checked, as nothing here relies on what a failed
    // message holds.
    if (!c.decodes) continue;
    EXPECT_EQ(msg.reply_value, 1u) << c.what;
    EXPECT_EQ(msg.osd_id, 9) << c.what;
    // This has to stop the test on a mismatch, because parts[0] is read right after it.
    ASSERT_EQ(msg.parts.size(), c.count) << c.what;
    if (c.count) {
      EXPECT_EQ(msg.parts[0], (ChunkPart{3, "a"}));
    }
  }
  BucketLinkChunkOpRespMsg msg;
  msg.result = 31;
  msg.message_text = "io";
  EXPECT_EQ(msg.ToStr(), "(err=31 msg=io)");
}

}  // namespace
}  // namespace s3link
