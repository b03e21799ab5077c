// StatData's wire forms and block count, and the stat and batch-stat
// answers that carry it.
#include "net/messages/nsquery/StatMsgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/messages/MessageDecode.h"

namespace stat_msgs_test {
namespace {

// Carries one StatData in form kForm as its whole payload.
template <uint32_t kForm>
class StatCarrierMsg : public NetMessageEncDec<StatCarrierMsg<kForm>> {
 public:
  StatCarrierMsg() : NetMessageEncDec<StatCarrierMsg<kForm>>(1) {}

  // One template serves both directions: This is a pointer to the message, and the context decides
  // whether the stat is written or read in the chosen form.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % WithFmt(kForm, obj->stat);
  }

  StatData stat;
};

// The fields hold distinct values, so two swapped fields show up in the golden bytes. The flags
// stay zero, which makes the block count follow from the size.
StatData Sample() {
  StatData s;
  s.word_e = 0x0E;
  s.time_a = 1;
  s.time_a_fine = 0x11;
  s.time_b = 2;
  s.time_b_fine = 0x12;
  s.time_c = 3;
  s.time_c_fine = 0x13;
  s.time_d = 4;
  s.time_d_fine = 0x14;
  s.size = 1000;
  s.word_a = 0x0A;
  s.word_b = 0x0B;
  s.word_c = 0x0C;
  s.word_d = 0x0D;
  return s;
}

const std::string kTimes = "0100000000000000 0200000000000000 0300000000000000 0400000000000000 ";
// The precise form puts each fine part directly after its time instead of collecting the fine
// parts at the end.
const std::string kFineTimes =
    "0100000000000000 1100000000000000 0200000000000000 1200000000000000 "
    "0300000000000000 1300000000000000 0400000000000000 1400000000000000 ";
// 0xE803 is the size 1000 in little-endian order. word_a and word_b belong to this group and
// disappear together with the size.
const std::string kSizeGroup = "E803000000000000 0A000000 0B000000 ";
const std::string kWordsCD = "0C000000 0D000000 ";

template <uint32_t kForm>
std::string Hex(const StatData& stat) {
  StatCarrierMsg<kForm> msg;
  msg.stat = stat;
  return PayloadHex(msg);
}

// The head is 4 bytes of flags, 4 of word_e and 8 of block count. With 32 bytes of times, 16 for
// the size group and 8 for the last two words the short form is 72 bytes; the fine times add 32
// and make it 104.
TEST(StatDataTest, GoldenForms) {
  // 1000 bytes are two 512-byte blocks.
  const std::string kHead = "00000000 0E000000 0200000000000000 ";
  EXPECT_EQ(Hex<StatDataFormat::kShort>(Sample()), GoldenHex(kHead + kTimes + kSizeGroup + kWordsCD));
  EXPECT_EQ(Hex<StatDataFormat::kPrecise>(Sample()), GoldenHex(kHead + kFineTimes + kSizeGroup + kWordsCD));
  EXPECT_EQ(msgcheck::Payload(StatCarrierMsg<StatDataFormat::kShort>()).size(), StatData::kShortSize);
  EXPECT_EQ(msgcheck::Payload(StatCarrierMsg<StatDataFormat::kPrecise>()).size(), StatData::kPreciseSize);
  // The plain form: no head, word_e last; without the size group.
  EXPECT_EQ(Hex<0>(Sample()), GoldenHex(kTimes + kSizeGroup + kWordsCD + "0E000000"));
  EXPECT_EQ(Hex<StatDataFormat::kNoSize>(Sample()), GoldenHex(kTimes + kWordsCD + "0E000000"));
}

TEST(StatDataTest, BlockCount) {
  struct Case {
    uint32_t flags;
    int64_t size;
    std::vector<uint64_t> target_blocks;
    uint64_t blocks;
  };
  // Without the flag the size is rounded up to 512-byte blocks, so 513 gives 2. With it the count
  // is the sum of the list, 3 + 4 = 7, although the size of 1 << 20 alone would give 2048; an
  // empty list then gives 0 whatever the size.
  const Case cases[] = {
      {0, 0, {}, 0},
      {0, 1, {}, 1},
      {0, 512, {}, 1},
      {0, 513, {}, 2},
      {0, 1, {3, 4}, 1},  // the list counts only under its flag
      {StatData::kWithTargetBlocks, 1 << 20, {3, 4}, 7},
      {StatData::kWithTargetBlocks, 1 << 20, {}, 0},
  };
  for (const Case& c : cases) {
    StatData s;
    s.flags = c.flags;
    s.size = c.size;
    s.target_blocks = c.target_blocks;
    EXPECT_EQ(s.BlockCount(), c.blocks) << "size " << c.size;
    // The count follows the flags and word_e.
    StatCarrierMsg<StatDataFormat::kShort> msg;
    msg.stat = s;
    msgcheck::Bytes payload = msgcheck::Payload(msg);
    uint64_t sent = 0;
    // The count starts at byte 8, after the two 4-byte head words. Copying it out avoids reading a
    // 64-bit value through a byte pointer.
    std::memcpy(&sent, payload.data() + 8, sizeof sent);
    EXPECT_EQ(sent, c.blocks) << "size " << c.size;
  }
}

TEST(StatDataTest, BlockListOnlyInTheFlagsFirstForm) {
  StatData s = Sample();
  s.flags = StatData::kWithTargetBlocks;
  s.target_blocks = {3, 4};
  // Flags first without the block count: the list follows the head words.
  std::string list = "01000000 0E000000 18000000 02000000 0300000000000000 0400000000000000 ";
  // The list's total 0x18 is its 8-byte head plus two 8-byte counts. It takes the place where the
  // short form has its block count.
  EXPECT_EQ(Hex<StatDataFormat::kFlagsFirst>(s), GoldenHex(list + kTimes + kSizeGroup + kWordsCD));
  StatCarrierMsg<StatDataFormat::kFlagsFirst> sent;
  sent.stat = s;
  msgcheck::Block block;
  StatCarrierMsg<StatDataFormat::kFlagsFirst> got;
  ASSERT_TRUE(DecodeOwnPayload(sent, got, block));
  EXPECT_EQ(got.stat.target_blocks, s.target_blocks);
  // The short form sends their sum and a reader keeps no list.
  StatCarrierMsg<StatDataFormat::kShort> short_sent;
  short_sent.stat = s;
  StatCarrierMsg<StatDataFormat::kShort> short_got;
  // The block is reused here, after the last check on the first decoded message.
  ASSERT_TRUE(DecodeOwnPayload(short_sent, short_got, block));
  EXPECT_TRUE(short_got.stat.target_blocks.empty());
  EXPECT_EQ(short_got.stat.size, 1000);
  // A stat with the list and a default one, so the generic message check sees the form both with
  // and without its optional part.
  for (const auto& sample : {s, StatData{}}) {
    StatCarrierMsg<StatDataFormat::kFlagsFirst> msg;
    msg.stat = sample;
    EXPECT_TRUE(msgcheck::CheckMessage(msg));
  }
}

// Flag 0x02 picks the precise stat over the short one, and 0x01 appends the extra text and word.
// The two act independently: 0x03 gives 4 + 104 + 12.
TEST(StatRespMsgTest, FormAndExtraByFeatureFlags) {
  struct Case {
    uint16_t flags;
    size_t size;
  };
  // The extra text "x" takes 8 bytes, the word 4.
  const Case cases[] = {{0, 4 + 72}, {0x02, 4 + 104}, {0x01, 4 + 72 + 12}, {0x03, 4 + 104 + 12}};
  for (const Case& c : cases) {
    StatRespMsg msg;
    msg.feature_flags = c.flags;
    msg.stat_data = Sample();
    msg.extra_text = "x";
    EXPECT_EQ(msgcheck::Payload(msg).size(), c.size) << "flags " << c.flags;
  }
  StatRespMsg msg;
  msg.feature_flags = 0x03;
  msg.result = 2;
  msg.stat_data = Sample();
  msg.extra_text = "x";
  msg.extra_word = 9;
  std::string hex = PayloadHex(msg);
  // At three characters a byte, the first 12 characters are the 4-byte result and the last 36 are
  // the 12 bytes of text and word. The stat between them is covered by the golden forms.
  EXPECT_EQ(hex.substr(0, 12), GoldenHex("02000000"));
  EXPECT_EQ(hex.substr(hex.size() - 12 * 3), GoldenHex("01000000 78000000 09000000"));
}

// The results are a list with a total size, 8 + 2 * 4 = 0x10, while the stats have a bare count
// before them. The second result is nonzero and its stat is still present, so the two lists keep
// the same positions.
TEST(BatchStatRespMsgTest, GoldenAndShortLists) {
  StatCarrierMsg<StatDataFormat::kPrecise> one;
  one.stat = Sample();
  const std::string kStat = PayloadHex(one);
  GoldenDecode decode;
  BatchStatRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "10000000 02000000 00000000 02000000 02000000" + kStat + kStat));
  EXPECT_EQ(msg.results, (std::vector<int32_t>{0, 2}));
  ASSERT_EQ(msg.stats.size(), 2u);
  EXPECT_EQ(msg.stats[1].time_d_fine, 0x14);
  // Two announced, one sent.
  GoldenDecode short_decode;
  BatchStatRespMsg short_msg;
  EXPECT_FALSE(short_decode(short_msg, 0, "10000000 02000000 00000000 02000000 02000000" + kStat));
  // A count far beyond the payload reserves nothing it cannot fill.
  GoldenDecode huge_decode;
  BatchStatRespMsg huge;
  // Here the results list is empty and the stat count is 0xFFFFFFFF with a single stat behind it.
  // The decoder has to fail on the missing bytes and not trust the count.
  EXPECT_FALSE(huge_decode(huge, 0, "08000000 00000000 FFFFFFFF" + kStat));
}

}  // namespace
}  // namespace stat_msgs_test
