// Node-list request payloads with and without paging, and the decoding of a
// paged request that is cut short.
#include "net/messages/sync/SyncReqMsgs.h"

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageFactory.h"

namespace {

TEST(SyncReqMsgsTest, GetNodesPayloads) {
  struct Case {
    const char* what;
    uint32_t type, offset, max;
    uint16_t flags;
    const char* hex;
  };
  // Paging depends on the flags, not on the values: the first page sends its offset although it is
  // 0. Among these flags only 0x10 is set in both paged rows and clear in the other. 5000 is
  // 0x1388, hence 88130000.
  const Case cases[] = {
      {"storage list, no paging", 2, 0, 0, 0x87, "02000000"},
      {"first client page", 3, 0, 5000, 0x17, "03000000 00000000 88130000"},
      {"later client page", 3, 0x01020304, 5000, 0x257, "03000000 04030201 88130000"},
  };
  for (const Case& c : cases) {
    GetNodesMsg msg;
    msg.feature_flags = c.flags;
    msg.node_type = c.type;
    msg.offset = c.offset;
    msg.max_count = c.max;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }
}

TEST(SyncReqMsgsTest, PagedRequestCutShortFails) {
  GetNodesMsg msg;
  GoldenDecode decode;
  // The type and the offset are there, but the page size is missing. It reads as zero, and the
  // request is refused.
  EXPECT_FALSE(decode(msg, GetNodesMsg::kPaging, "03000000 10000000"));
  EXPECT_EQ(msg.max_count, 0u);

  GetNodesMsg plain;
  EXPECT_TRUE(decode(plain, 0, "01000000 ffffffff"));
  EXPECT_EQ(plain.node_type, 1u);
  EXPECT_EQ(plain.offset, 0u) << "bytes after the last present field are ignored";
}

// The feature flags a received management request may carry: a frame
// holding every bit of its class's mask is taken by the factory, one with
// any further bit is refused.
template <typename T>
testing::AssertionResult TakesExactlyItsMask(uint16_t mask) {
  T msg;
  // The expected mask is compared first, since the two checks after it are only meaningful for the
  // mask the class really has.
  if (msg.GetFeatureMask() != mask)
    return testing::AssertionFailure() << "mask 0x" << std::hex << msg.GetFeatureMask() << ", not 0x" << mask;
  msg.feature_flags = mask;
  msgcheck::Bytes frame = MsgLib::CreateMsgBuf(msg);
  NetMessageFactory factory(&msgcheck::CreateOnly<T>);
  // A refused frame still yields a message object, only with another type, so the type is compared
  // and not the pointer.
  if (factory.CreateMessage(frame.data(), frame.size())->msg_type != T::kType)
    return testing::AssertionFailure() << "a frame with flags 0x" << std::hex << mask << " is refused";
  // The frame above covered the permitted bits together; this covers the bits outside the mask.
  return msgcheck::CheckFeatureMask<T>();
}

// A class that gains a feature flag needs its mask and its line here changed together. With a mask
// of 0 a request that has any flag set is refused.
TEST(SyncReqMsgsTest, ReceiveMasks) {
  EXPECT_TRUE(TakesExactlyItsMask<GetNodesMsg>(0x3FF));
  EXPECT_TRUE(TakesExactlyItsMask<GetStatesAndMirrorGroupsMsg>(0x3));
  EXPECT_TRUE(TakesExactlyItsMask<GetPoolMsg>(0x1));
  EXPECT_TRUE(TakesExactlyItsMask<GetECGroupsMsg>(0x1));
  EXPECT_TRUE(TakesExactlyItsMask<GetS3InfoMsg>(0x3F));
  EXPECT_TRUE(TakesExactlyItsMask<GetOsdMappingsMsg>(0));
  EXPECT_TRUE(TakesExactlyItsMask<GetMirrorGroupsMsg>(0));
  EXPECT_TRUE(TakesExactlyItsMask<GetStandbyGroupsMsg>(0));
  EXPECT_TRUE(TakesExactlyItsMask<GetOsdStatesMsg>(0));
  EXPECT_TRUE(TakesExactlyItsMask<GetGroupsSnapshotMsg>(0));
}

}  // namespace
