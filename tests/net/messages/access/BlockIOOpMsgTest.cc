// The block-IO operation on the wire: its three words, the extra word in
// front under compat flag 0x02, and a short payload.
#include "net/messages/access/BlockIOOpMsg.h"

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"

namespace {

// Checks the block-IO operation's fields in both directions, comparing an encoded message with
// golden little-endian bytes and decoding payloads given as hex. Whether an extra word is read
// before the operation depends on the flag set in the receiving message before the decode.
TEST(BlockIOOpMsgTest, ThreeWordsBehindTheOptionalExtraWord) {
  BlockIOOpMsg msg;
  msg.op = BlockIOOpMsg::kOpDelete;
  msg.block_type = BlockIOOpMsg::kBlockExport;
  msg.link_id = 0x01020304;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("01000000 01000000 04030201"));
  EXPECT_EQ(msg.compat_flags, NetMessage::kCompatFlagDefault);
  EXPECT_EQ(msg.msg_flags, 0);
  EXPECT_EQ(msg.user_id, NetMessage::kUserIdNone);

  GoldenDecode decode;
  BlockIOOpMsg extra;
  extra.compat_flags |= NetMessage::kCompatFlagExtra;
  // The words are the extra value 9, operation 0 for add, block type 1 and link id 7.
  ASSERT_TRUE(decode(extra, 0, "09000000 00000000 01000000 07000000"));
  EXPECT_EQ(extra.compat_extra, 9u);
  EXPECT_EQ(extra.op, BlockIOOpMsg::kOpAdd);
  EXPECT_EQ(extra.block_type, BlockIOOpMsg::kBlockExport);
  EXPECT_EQ(extra.link_id, 7u);
}

TEST(BlockIOOpMsgTest, ShortPayloadFailsWithTheMissingFieldsZero) {
  struct Case {
    const char* hex;
    uint32_t op;
    uint32_t block_type;
  };
  const Case cases[] = {
      {"02000000 01000000", 2, 1},
      {"01000000 010000", 1, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    BlockIOOpMsg msg;
    // Stale values show that a failed decode overwrites what it could not read. In the second case
    // the block type lacks one byte and becomes 0, not 1.
    msg.link_id = 99;
    msg.block_type = 5;
    EXPECT_FALSE(decode(msg, 0, c.hex)) << c.hex;
    EXPECT_EQ(msg.op, c.op) << c.hex;
    EXPECT_EQ(msg.block_type, c.block_type) << c.hex;
    EXPECT_EQ(msg.link_id, 0u) << c.hex;
  }
}

}  // namespace
