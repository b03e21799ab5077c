// The mirrored time record in its two formats, and the borrowed record
// field: what is sent, and what decoding fills and points at.
#include "net/messages/records/MirroredTimestamps.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/HexBytes.h"
#include "net/msg/NetMessageEncDec.h"
#include "support/MessageChecks.h"

namespace {

// Carries one time record in the format its feature flag 0x1 selects.
class TimesCarrierMsg : public NetMessageEncDec<TimesCarrierMsg> {
 public:
  TimesCarrierMsg() : NetMessageEncDec(1) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // The format is chosen while the fields are walked, so feature_flags must already hold the
    // right value by then, for decoding as well as for encoding.
    ctx % WithFmt(MirroredTimestamps::FormatFor(obj->feature_flags & 0x1), obj->times);
  }
  MirroredTimestamps times;
};

TEST(MirroredTimestampsTest, BothFormats) {
  TimesCarrierMsg msg;
  // Seconds run from 1 to 4 and nanoseconds from 0x10 to 0x13, so each value can be recognized in
  // the bytes.
  for (int i = 0; i < 4; ++i) msg.times.times[i] = {i + 1, 0x10 + i};
  // With the flag clear, only the four 64-bit seconds are sent: 32 bytes, and the nanoseconds that
  // were set are dropped.
  EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(msg)),
            msgcheck::Hex(HexBytes("0100000000000000 0200000000000000 0300000000000000 0400000000000000")));
  // The same message now takes 64 bytes, each second followed at once by its nanoseconds.
  msg.feature_flags = 0x1;
  EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(msg)),
            msgcheck::Hex(HexBytes("0100000000000000 1000000000000000 0200000000000000 1100000000000000 "
                                   "0300000000000000 1200000000000000 0400000000000000 1300000000000000")));
  // The flag is still set here, so this checks the longer format; a round trip in the short one
  // would lose the nanoseconds.
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
}

TEST(MirroredTimestampsTest, SecondsOnlyKeepTheNanoseconds) {
  TimesCarrierMsg sent;
  for (int i = 0; i < 4; ++i) sent.times.times[i] = {i + 1, 0};
  TimesCarrierMsg got;
  // A marker value: the short format carries no nanoseconds, so whatever the receiver held before
  // must still be there afterwards.
  for (auto& time : got.times.times) time.nsec = 77;
  msgcheck::Block block;
  bool decoded = false;
  // Uses the sender's header, whose clear flag makes got read the seconds-only format.
  ASSERT_TRUE(msgcheck::DecodeInto(got, sent.Header(), msgcheck::Payload(sent), decoded, block));
  ASSERT_TRUE(decoded);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got.times.times[i], (WireTime{i + 1, 77}));
}

class EntryCarrierMsg : public NetMessageEncDec<EntryCarrierMsg> {
 public:
  EntryCarrierMsg() : NetMessageEncDec(1) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // Passes the borrowed field straight to the context, without a Rec wrapper around it.
    ctx % obj->entry;
  }
  BorrowedRecord<EntryInfo> entry;
};

TEST(BorrowedRecordTest, SendsTheCallersRecordAndDecodesIntoItsOwn) {
  EntryInfo callers;
  callers.entry_id = "e";
  callers.owner_id = 3;
  EntryCarrierMsg sent;
  // Differs from the caller's record, so sending the owned one by mistake would change the
  // payload.
  sent.entry.own.entry_id = "not sent";
  sent.entry.ref = &callers;
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  EntryCarrierMsg direct;
  // No ref is set here, so the owned record is what gets encoded, and it has to give the same
  // bytes as the borrowed one.
  direct.entry.own = callers;
  EXPECT_EQ(payload, msgcheck::Payload(direct)) << "without a ref the owned record is sent";

  EntryCarrierMsg got;
  msgcheck::Block block;
  bool decoded = false;
  ASSERT_TRUE(msgcheck::DecodeInto(got, sent.Header(), payload, decoded, block));
  ASSERT_TRUE(decoded);
  // The decoded message refers to its own record and not to callers, so it stays valid without the
  // sender.
  EXPECT_EQ(got.entry.ref, &got.entry.own);
  EXPECT_EQ(got.entry.Get(), callers);
}

}  // namespace
