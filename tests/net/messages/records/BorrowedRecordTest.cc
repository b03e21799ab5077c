// Which record a borrowed record field writes, and what a copy refers to.
#include <gtest/gtest.h>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/RecordCarrier.h"
#include "support/MessageChecks.h"

namespace {

// Carrier whose whole payload is one borrowed record, so its bytes can be compared directly with
// those of RecordCarrierMsg<EntryInfo>.
struct EntryCarrier : NetMessageEncDec<EntryCarrier> {
  EntryCarrier() : NetMessageEncDec(1) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->entry);
  }
  BorrowedRecord<EntryInfo> entry;
};

EntryInfo Named(const char* name) {
  EntryInfo e;
  e.file_name = name;
  return e;
}

TEST(BorrowedRecordTest, WritesTheBorrowedRecordAndDecodesIntoItsOwn) {
  EntryInfo borrowed = Named("lent");
  EntryCarrier sent;
  // With ref unset the owned, still default record is written.
  EXPECT_EQ(msgcheck::Payload(sent), msgcheck::Payload(RecordCarrierMsg<EntryInfo>(EntryInfo{})));
  // The field keeps only this address, so borrowed has to stay alive for as long as sent may be
  // encoded.
  sent.entry.ref = &borrowed;
  msgcheck::Bytes bytes = msgcheck::Payload(sent);
  EXPECT_EQ(bytes, msgcheck::Payload(RecordCarrierMsg<EntryInfo>(borrowed)));

  EntryCarrier got;
  msgcheck::Block block;
  bool decoded = false;
  ASSERT_TRUE(msgcheck::DecodeInto(got, got.Header(), bytes, decoded, block));
  ASSERT_TRUE(decoded);
  // Decoding fills own and points ref at it, so the result no longer depends on the sender's
  // record.
  EXPECT_EQ(got.entry.ref, &got.entry.own);
  EXPECT_EQ(got.entry.Get().file_name, "lent");
}

TEST(BorrowedRecordTest, CopiesReferToTheirOwnRecordOrTheSameBorrowedOne) {
  BorrowedRecord<EntryInfo> owning;
  owning.own = Named("own");
  owning.ref = &owning.own;
  BorrowedRecord<EntryInfo> copy = owning;
  // A memberwise copy would leave ref pointing into owning; the copy has to be redirected to its
  // own record.
  EXPECT_EQ(copy.ref, &copy.own);
  EXPECT_EQ(copy.Get().file_name, "own");

  EntryInfo borrowed = Named("lent");
  BorrowedRecord<EntryInfo> lending;
  lending.ref = &borrowed;
  // Until here copy.ref pointed at copy.own, so the assignment must replace it with the lent
  // address.
  copy = lending;
  EXPECT_EQ(copy.ref, &borrowed);
}

}  // namespace
