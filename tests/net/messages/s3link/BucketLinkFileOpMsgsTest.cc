// The bucket-link file request with and without the file's own record, the
// answer's optional record, and where the records travel from and to.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/messages/s3link/S3LinkTestRecords.h"

namespace s3link {
namespace {

TEST(BucketLinkFileOpMsgTest, FileRecordFollowsUnderItsFlag) {
  // Parent and file differ only in the owner, 3 against 0x11, so the bytes show which record was
  // written in which place.
  EntryInfo parent = SampleEntry();
  EntryInfo file = SampleEntry();
  file.owner_id = 0x11;
  // op 2, redirected, "n" padded to 8, then the records.
  const std::string kHead = "02000000 01 01000000 6E00 0000 " + kSampleEntryHex;
  // The same 38 bytes as the sample entry except for the owner word. The record starts straight
  // after the parent's two reserved bytes, with no padding between them.
  const std::string kFile = "02000000 00000000 01000000 7000 0000 01000000 6500 0000 01000000 6600 0000 11000000 0000";
  // The braces give the zero the type uint16_t. A plain 0 would be an int, and the list's element
  // type could not be deduced from mixed types.
  for (uint16_t flags : {uint16_t{0}, BucketLinkFileOpMsg::kWithFileInfo}) {
    BucketLinkFileOpMsg msg;
    msg.op = BucketLinkFileOpMsg::kCheckFileUnused;
    msg.redirected = true;
    msg.name = "n";
    msg.feature_flags = flags;
    msg.parent_info.ref = &parent;
    // Set in both rounds, so the flag alone decides whether the file record is written.
    msg.file_info.ref = &file;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(flags ? kHead + kFile : kHead)) << "flags " << flags;

    msgcheck::Block block;
    BucketLinkFileOpMsg got;
    ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
    EXPECT_EQ(got.parent_info.ref, &got.parent_info.own) << "decoded into the message's own record";
    EXPECT_EQ(got.parent_info.own, parent);
    if (flags) {
      EXPECT_EQ(got.file_info.ref, &got.file_info.own);
      EXPECT_EQ(got.file_info.own.owner_id, 0x11u);
    } else {
      // Without the flag ref stays null, which is how a receiver can tell that no file record
      // came.
      EXPECT_EQ(got.file_info.ref, nullptr);
    }
    // The text is the same in both rounds. Its last field is the request's name "n", not the file
    // record's "f".
    EXPECT_EQ(got.ToStr(), "(pei=(owner=3 peid=p eid=e f=f type=2) f=n)");
  }
}

TEST(BucketLinkFileOpRespMsgTest, RecordOnlyUnderItsFlag) {
  {
    BucketLinkFileOpRespMsg msg;
    msg.result = 55;
    EXPECT_EQ(PayloadHex(msg), GoldenHex("37000000")) << "4 bytes without the flag";
    // The extra word goes in front of the result, so a reader that missed the compat flag would
    // take the 1 for the error code. 55 is 0x37.
    msg.compat_flags |= NetMessage::kCompatFlagExtra;
    msg.compat_extra = 1;
    EXPECT_EQ(PayloadHex(msg), GoldenHex("01000000 37000000"));
  }
  {
    GoldenDecode decode;
    BucketLinkFileOpRespMsg msg;
    ASSERT_TRUE(decode(msg, 0, "37000000"));
    EXPECT_EQ(msg.entry_info.ref, nullptr);
    EXPECT_EQ(msg.ToStr(), "(err=55 msg=)");
  }
  {
    GoldenDecode decode;
    BucketLinkFileOpRespMsg msg;
    // The flag is passed beside the payload, since no byte in the payload itself says that a
    // record follows the result.
    ASSERT_TRUE(decode(msg, BucketLinkFileOpRespMsg::kWithEntryInfo, "37000000" + kSampleEntryHex));
    // Must stop the test when null, because the next check dereferences the pointer.
    ASSERT_NE(msg.entry_info.ref, nullptr);
    EXPECT_EQ(*msg.entry_info.ref, SampleEntry());
  }
}

}  // namespace
}  // namespace s3link
