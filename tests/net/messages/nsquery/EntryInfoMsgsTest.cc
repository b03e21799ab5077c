// The entry-information request and answer: golden payloads under their
// feature flags, the request's borrowed entry and log form, the answer's
// defaults for parts it does not carry, and its stripe pattern.
#include "net/messages/nsquery/EntryInfoMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/nsquery/Samples.h"

namespace entry_info_msgs_test {
namespace {

using namespace nsquery_samples;

FileEvent CallerEvent() {
  FileEvent event;
  // The caller bit shares the word with the event type: 0x10000 and 4 encode as 04000100. It makes
  // uid, gid and pid follow the target byte, where an event without it ends. The uid and gid
  // travel as strings, the pid as a 4-byte word.
  event.type = FileEvent::kCallerFields | FileEvent::kCreateFile;
  event.path = "/a";
  event.uid = "1";
  event.gid = "2";
  event.pid = 7;
  return event;
}
const std::string kCallerEventHex = "04000100 02000000 2F6100 00 01000000 3100 01000000 3200 00000000 00 07000000";

TEST(GetEntryInfoMsgTest, FileEventOnlyUnderItsFlag) {
  EntryInfo entry = Entry();
  GetEntryInfoMsg msg;
  msg.entry_info.ref = &entry;
  msg.file_event = CallerEvent();
  // The event is filled in before the loop, so equal bytes prove that these flags leave it out and
  // that it is not merely empty. Writing the zero as uint16_t gives the list a single element
  // type.
  for (uint16_t flags : {uint16_t{0}, GetEntryInfoMsg::kEntryDisplay, GetEntryInfoMsg::kFileDescription}) {
    msg.feature_flags = flags;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(kEntryHex)) << "flags " << flags;
  }
  msg.feature_flags = GetEntryInfoMsg::kWithFileEvent;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kEntryHex + kCallerEventHex));
}

TEST(GetEntryInfoMsgTest, SendsTheBuildersEntryAndDecodesIntoItsOwn) {
  EntryInfo entry = Entry();
  GetEntryInfoMsg sent;
  // The request keeps only a pointer, so the entry has to stay alive until encoding is done.
  sent.entry_info.ref = &entry;
  sent.feature_flags = GetEntryInfoMsg::kWithFileEvent;
  sent.file_event = CallerEvent();
  entry.file_name = "g";  // read at encoding time, not copied before
  msgcheck::Block block;
  GetEntryInfoMsg got;
  ASSERT_TRUE(DecodeOwnPayload(sent, got, block));
  EXPECT_EQ(got.entry_info.ref, &got.entry_info.own);
  EXPECT_EQ(got.entry_info.own, entry);
  EXPECT_EQ(got.file_event, sent.file_event);
}

// No feature flags are set here, yet the event is printed. The owner 0x0102 appears in decimal as
// 258.
TEST(GetEntryInfoMsgTest, LogFormShowsEntryAndEventWhateverTheFlags) {
  EntryInfo entry = Entry();
  GetEntryInfoMsg msg;
  msg.entry_info.ref = &entry;
  msg.file_event = CallerEvent();
  EXPECT_EQ(msg.ToStr(), "(ei=(owner=258 peid=root eid=1-A f=f type=2m) fe=(path=/a pid=7 uid=1 gid=2))");
}

const std::string kRespHead = "00000000 " + kPatternHex + kPathHex;

// Fills the optional parts regardless of the flags, so a part written without its bit would show
// up in the payload. The pattern is owned by the message, unlike the borrowed entry of the
// request.
void Fill(GetEntryInfoRespMsg& msg, uint16_t flags) {
  msg.feature_flags = flags;
  msg.pattern.own = Pattern();
  msg.path_info = Path();
  msg.aux_word = 0x0B0A;
  msg.has_data_location = true;
  msg.data_location = GetEntryInfoRespMsg::kMixed;
  msg.tiering_id = 5;
  msg.aux_flag = true;
  msg.project_id = 0x77;
  msg.aux_flag_2 = true;
  msg.file_size = 0x1000;
  msg.bucket_link_id = 9;
  msg.s3_key = "k";
  msg.etag = "e";
  msg.aux_value = 0x55;
  msg.aux_size = 0x66;
  msg.s3_size = 0x88;
}

TEST(GetEntryInfoRespMsgTest, GoldenPayloadsByFeatureFlags) {
  struct Case {
    uint16_t flags;
    std::string tail;
  };
  const std::string kBase = "0A0B 01 03000000 05000000 01 ";
  const std::string kS3Key = "0010000000000000 09000000 01000000 6B00 ";
  const std::string kEtag = "01000000 6500 5500000000000000 ";
  // The S3 key part is file size, link id and key. The etag part, which also carries aux_value,
  // needs 0x08 besides its own 0x20, so 0x20 alone gives the base. Bit 0x10 repeats the file size
  // after them, and 0xFE shows the full order.
  const Case cases[] = {
      {0, kBase},
      {0x20, kBase},  // the etag needs the S3 key part
      {0x02, kBase + "7700000000000000"},
      {0x04, kBase + "01"},
      {0x08, kBase + kS3Key},
      {0x28, kBase + kS3Key + kEtag},
      {0x18, kBase + kS3Key + "0010000000000000"},
      {0x40, kBase + "6600000000000000"},
      {0x80, kBase + "8800000000000000"},
      {0xFE, kBase + "7700000000000000 01" + kS3Key + kEtag +
                 "0010000000000000 6600000000000000 8800000000000000"},
  };
  for (const Case& c : cases) {
    GetEntryInfoRespMsg msg;
    Fill(msg, c.flags);
    EXPECT_EQ(PayloadHex(msg), GoldenHex(kRespHead + c.tail)) << "flags " << c.flags;
  }
}

TEST(GetEntryInfoRespMsgTest, AbsentPartsKeepTheirDefaults) {
  GoldenDecode decode;
  GetEntryInfoRespMsg msg;
  // No data location byte set: row 7 absent.
  ASSERT_TRUE(decode(msg, 0, kRespHead + "0000 00 05000000 00"));
  ASSERT_NE(msg.pattern.Get(), nullptr);
  EXPECT_EQ(msg.pattern.Get()->chunk_size(), 0x10000u);
  EXPECT_EQ(msg.pattern.Get()->ImmutableStripeOsds(), (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(msg.path_info.id, 0x0Au);
  EXPECT_EQ(msg.path_info.parent_entry_id, "p");
  EXPECT_EQ(msg.tiering_id, 5u);
  EXPECT_EQ(msg.data_location, 0u);
  EXPECT_FALSE(msg.DataOnS3());
  EXPECT_EQ(msg.project_id, 0u);
  EXPECT_EQ(msg.bucket_link_id, 0u);
  // An absent size has its own marker, so it cannot be mistaken for an empty file of size 0.
  EXPECT_EQ(msg.file_size, GetEntryInfoRespMsg::kSizeAbsent);
  EXPECT_EQ(msg.s3_size, GetEntryInfoRespMsg::kSizeAbsent);
  EXPECT_EQ(msg.s3_key, "");
  EXPECT_EQ(msg.etag, "");
}

TEST(GetEntryInfoRespMsgTest, SecondFileSizeWins) {
  GoldenDecode decode;
  GetEntryInfoRespMsg msg;
  // Bit 0x08 brings size 0x64 (100) and 0x10 brings 0xC8 (200) later in the payload; the later one
  // overwrites the first. The data location is present with value 2, which counts as being on S3.
  ASSERT_TRUE(decode(msg, 0x18,
                     kRespHead + "0000 01 02000000 00000000 00 6400000000000000 09000000 00000000 00 "
                                 "C800000000000000"));
  EXPECT_EQ(msg.file_size, 200u);
  EXPECT_EQ(msg.bucket_link_id, 9u);
  EXPECT_TRUE(msg.DataOnS3());
}

// The three records differ in one field each. In the last, the collection claims 14 bytes: 14 of
// head, 4 for the count and 14 make 32, more than the stated 30. A failed read leaves no pattern
// at all, so callers must check for null.
TEST(GetEntryInfoRespMsgTest, UnreadablePatternFailsTheAnswer) {
  // Chunk size 0, an unknown type, a content cut inside the collection.
  for (const std::string& pattern : {std::string("1E000000 01000000 00000000 0100 02000000 0C000000 02000000 0300 0400"),
                                     std::string("1E000000 09000000 00000100 0100 02000000 0C000000 02000000 0300 0400"),
                                     std::string("1E000000 01000000 00000100 0100 02000000 0E000000 02000000 0300 0400")}) {
    GoldenDecode decode;
    GetEntryInfoRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, "00000000 " + pattern + kPathHex + "0000 00 05000000 00")) << pattern;
    EXPECT_EQ(msg.pattern.Get(), nullptr) << pattern;
  }
}

TEST(GetEntryInfoRespMsgTest, ErasureCodedPatternRoundTrips) {
  GetEntryInfoRespMsg msg;
  Fill(msg, 0xFE);
  auto ec = std::make_unique<ECPattern>(0x20000, 2, 3);
  ec->MutableStripeOsds() = {1, 2, 3};
  ec->ec_data_blocks = 2;
  ec->ec_parity_blocks = 1;
  // The pattern is completed before the move, because ec is empty afterwards. This replaces the
  // pattern that Fill() installed.
  msg.pattern.own = std::move(ec);
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  msgcheck::Block block;
  GetEntryInfoRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  // The decoder chooses the class from the type stored in the record. The cast gives null for any
  // other class, so it is asserted before the block counts are read.
  auto* decoded = dynamic_cast<const ECPattern*>(got.pattern.Get());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->ec_data_blocks, 2u);
  EXPECT_EQ(decoded->ImmutableStripeOsds(), (std::vector<uint16_t>{1, 2, 3}));
}

}  // namespace
}  // namespace entry_info_msgs_test
