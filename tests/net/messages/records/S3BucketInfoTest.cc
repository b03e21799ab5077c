// The bucket pair's 10 bytes and its log form's state names; a Borrowed
// field's reference across copies.
#include "net/messages/records/S3BucketInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/records/Borrowed.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

// Checks the bucket pair through its encoded bytes and its log text, then how a Borrowed field
// behaves when copied. RecordCarrierMsg makes the pair a whole payload, so its ten bytes appear
// with nothing around them. The Borrowed part separates a pointer to the caller's record from a
// record held inside the object.
TEST(S3BucketInfoTest, TenBytesInOrder) {
  S3BucketInfo info;
  info.bucket_id = 1;
  info.backup_bucket_id = 2;
  info.bucket_state = S3BucketInfo::kDown;
  info.sync_state = 1;
  EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(RecordCarrierMsg<S3BucketInfo>(info))),
            msgcheck::Hex(HexBytes("01000000 02000000 04 01")));
}

TEST(S3BucketInfoTest, LogFormStateNames) {
  struct Case {
    uint8_t bucket_state;
    uint8_t sync_state;
    const char* text;
  };
  // State 0 and sync state 4 lie outside the named values and print as unknown, while sync states
  // 1 and 2 share the name rebuild.
  const Case cases[] = {
      {1, 0, "(7=ManuallyUp/clean 8)"}, {2, 1, "(7=ManuallyDown/rebuild 8)"}, {3, 2, "(7=up/rebuild 8)"},
      {4, 3, "(7=down/warning 8)"},     {0, 4, "(7=unknown/unknown 8)"},
  };
  for (const Case& c : cases) {
    S3BucketInfo info;
    info.bucket_id = 7;
    info.backup_bucket_id = 8;
    info.bucket_state = c.bucket_state;
    info.sync_state = c.sync_state;
    EXPECT_EQ(info.str(), c.text);
  }
  EXPECT_EQ(S3BucketInfo().str(), "(0=up/clean 0)") << "a fresh pair is up and clean";
}

TEST(BorrowedTest, CopyKeepsTheCallersObjectOrItsOwnCopy) {
  S3BucketInfo callers;
  callers.bucket_id = 5;
  Borrowed<S3BucketInfo> lent;
  lent.ref = &callers;
  Borrowed<S3BucketInfo> lent_copy = lent;
  EXPECT_EQ(lent_copy.Ptr(), &callers);

  Borrowed<S3BucketInfo> owned;
  Use(owned).bucket_id = 6;
  Borrowed<S3BucketInfo> owned_copy;
  // Assignment must point the target at its own record; a pointer copied as it stands would still
  // refer to the record inside owned.
  owned_copy = owned;
  EXPECT_EQ(owned_copy.Ptr(), &owned_copy.own) << "not the original's record";
  EXPECT_EQ(owned_copy.Get().bucket_id, 6u);
  EXPECT_EQ(Borrowed<S3BucketInfo>().Ptr(), nullptr);
}

}  // namespace
