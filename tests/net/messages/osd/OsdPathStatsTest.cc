// What the caller of an OSD statistics exchange gets back, and when it keeps
// the answer's figures.
#include "net/messages/osd/OsdPathStats.h"

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"

namespace {

// Feeds prepared answers and exchange outcomes to the function that turns them into a return code
// and four output figures. The outputs may change only when the exchange succeeded, an answer
// exists and its result is 0. A second test fixes the wire size and field order of that answer.
TEST(OsdPathStatsTest, FiguresOnlyFromASuccessfulAnswer) {
  struct Case {
    const char* what;
    LormErr exchange;
    bool answered;
    int32_t result;
    LormErr expected;
    bool figures_taken;
  };
  const Case cases[] = {
      {"answer with result 0", LormErr_OK, true, 0, LormErr_OK, true},
      {"answer reporting DontExist", LormErr_OK, true, 8, LormErr_DontExist, false},
      {"answer with an unknown code", LormErr_OK, true, 999, static_cast<LormErr>(999), false},
      {"exchange failed", LormErr_RpcTimedout, true, 0, LormErr_RpcSendFailed, false},
      {"no answer", LormErr_OK, false, 0, LormErr_RpcSendFailed, false},
  };
  for (const Case& c : cases) {
    StatOsdPathRespMsg answer;
    // The figures are filled in for failing cases too, so a figure copied from a refused answer
    // would show up.
    answer.result = c.result;
    answer.total_space = 100;
    answer.free_space = 40;
    answer.total_inodes = 10;
    answer.free_inodes = 4;
    int64_t free_space = -1, total_space = -1, free_inodes = -1, total_inodes = -1;
    // A failed exchange yields RpcSendFailed even with a good answer at hand, and its own code,
    // here RpcTimedout, is not passed on. A result code from the answer itself is returned as it
    // is, even 999.
    EXPECT_EQ(TakeStatOsdPathAnswer(c.exchange, c.answered ? &answer : nullptr, &free_space, &total_space,
                                    &free_inodes, &total_inodes),
              c.expected)
        << c.what;
    if (c.figures_taken) {
      EXPECT_EQ(free_space, 40) << c.what;
      EXPECT_EQ(total_space, 100) << c.what;
      EXPECT_EQ(free_inodes, 4) << c.what;
      EXPECT_EQ(total_inodes, 10) << c.what;
    } else {
      // All four outputs start at -1 and the answer's figures are positive, so taking even one of
      // them would lift the sum above -4.
      EXPECT_EQ(free_space + total_space + free_inodes + total_inodes, -4) << c.what;
    }
  }
}

TEST(OsdPathStatsTest, AnswerIsThirtySixBytes) {
  GoldenDecode decode;
  StatOsdPathRespMsg msg;
  // One 4-byte result and four 8-byte figures make 36 bytes. Total space (0x64 = 100) comes before
  // free space (0x28 = 40), while the function above takes the free pointer first.
  const std::string kFull =
      "00000000 6400000000000000 2800000000000000 0A00000000000000 0400000000000000";
  ASSERT_TRUE(decode(msg, 0, kFull));
  EXPECT_EQ(msg.free_space, 40);
  EXPECT_EQ(msg.total_space, 100);
  StatOsdPathRespMsg short_msg;
  // Dropping two hex digits removes one byte, and 35 bytes must be refused.
  EXPECT_FALSE(decode(short_msg, 0, kFull.substr(0, kFull.size() - 2)));
}

}  // namespace
