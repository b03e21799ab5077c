// The pool answer in its two forms around the pool record: the aligned
// format-6 list with its padding, the older collection, and what a reader
// takes over.
#include "net/messages/pool/PoolMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Decodes hand-built pool records in both wire forms, then sends real pools through encoder and
// decoder. The record strings build on one another, so these constants must stay in this order to
// be initialised before use. The feature flag picks the form; the pool list is borrowed when
// sending and owned by the message after decoding.
const std::string kEmpty = "08000000 00000000 ";
// Pool 3 "seven-b" with every collection and the map empty: 2 + 12 + 3 x 8
// (id sets) + 8 + 8 + 4 (OSD layers) + 8 + 8 (group layers) = 74 bytes.
const std::string kFormat5 = "0300 07000000 736576656E2D6200 " + kEmpty + kEmpty + kEmpty + kEmpty + kEmpty +
                             "00000000 " + kEmpty + kEmpty;
// Format 6 adds the EC ids and EC layers: 90 bytes, padded with 6 to 96.
const std::string kFormat6 = kFormat5 + kEmpty + kEmpty;
// Six zero bytes bring the 90-byte record up to 96, the next multiple of 8.
const std::string kPadding = "000000000000";

TEST(PoolMsgsTest, DecodesBothForms) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::string hex;
    bool decoded;
    size_t pools;
  };
  const Case cases[] = {
      {"aligned list without pools: count and reserved word", GetPoolRespMsg::kAlignedRecords, "00000000 00000000",
       true, 0},
      {"aligned record padded to 96", GetPoolRespMsg::kAlignedRecords,
       "01000000 00000000 " + kFormat6 + kPadding, true, 1},
      {"aligned record without its padding", GetPoolRespMsg::kAlignedRecords,
       "01000000 00000000 " + kFormat6 + "0000000000", false, 0},
      {"more pools announced than present", GetPoolRespMsg::kAlignedRecords,
       "02000000 00000000 " + kFormat6 + kPadding, false, 1},
      // Head 8 + 74: total 82.
      {"older records in a collection", 0, "52000000 01000000 " + kFormat5, true, 1},
      {"older records with a wrong total", 0, "53000000 01000000 " + kFormat5 + "00", false, 1},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    GetPoolRespMsg msg;
    // A leftover pool shows that decoding replaces the list: it must be gone afterwards, even in
    // the cases where decoding fails.
    msg.pools.push_back(std::make_shared<Pool>(9, "stale"));
    EXPECT_EQ(decode(msg, c.flags, c.hex), c.decoded) << c.what;
    EXPECT_EQ(msg.pools_ref, &msg.pools) << c.what;
    // A failed decode keeps the pools it had completed. Two announced but one present leaves one,
    // and so does a wrong collection total, since its record was readable. A record lacking part
    // of its padding is not kept, so that case leaves none.
    ASSERT_EQ(msg.pools.size(), c.pools) << c.what;
    if (c.pools != 0) {
      EXPECT_EQ(msg.pools[0]->GetId(), 3) << c.what;
      EXPECT_EQ(msg.pools[0]->description(), "seven-b") << c.what;
    }
  }
}

TEST(PoolMsgsTest, SendersPoolsRoundTripInBothForms) {
  PoolVector pools = {std::make_shared<Pool>(1, "a"), std::make_shared<Pool>(2, "bcd")};
  pools[0]->AddOsd(4, 70);
  pools[0]->AddECGroup(6);
  pools[1]->AddGroup(8);
  for (uint16_t flags : {uint16_t{0}, GetPoolRespMsg::kAlignedRecords}) {
    GetPoolRespMsg sent;
    sent.feature_flags = flags;
    // The message borrows the vector, which therefore has to outlive it.
    sent.pools_ref = &pools;
    EXPECT_TRUE(msgcheck::CheckMessage(sent)) << "flags " << flags;
    if (flags & GetPoolRespMsg::kAlignedRecords) {
      // The 8 bytes taken off are the count and the reserved word; what remains are padded
      // records, so it must divide by 8.
      EXPECT_EQ((msgcheck::Payload(sent).size() - 8) % 8, 0u);
    }
    GetPoolRespMsg got;
    msgcheck::Block block;
    ASSERT_TRUE(DecodeOwnPayload(sent, got, block));
    ASSERT_EQ(got.pools.size(), 2u);
    EXPECT_TRUE(got.pools[0]->HasOsd(4));
    EXPECT_EQ(got.pools[0]->HasECGroup(6), flags == GetPoolRespMsg::kAlignedRecords)
        << "EC groups travel in format 6 only";
    EXPECT_TRUE(got.pools[1]->HasGroup(8));
  }
}

TEST(PoolMsgsTest, AddPoolAnswer) {
  AddPoolRespMsg msg;
  msg.result = 7;
  msg.pool_id = 0x0102;
  // A 4-byte result and a 2-byte id with the low byte first, 6 bytes in total with no reserved
  // bytes after them.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("07000000 0201"));
}

}  // namespace
