// The decode-only answers: the EC redo status's optional part, the
// garbage-collection progress's time points and the analysis records.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/stats/AnalysisMsgs.h"

namespace {

// Two conditions guard the figures: the feature flag, and a presence byte in the payload that is
// read whether or not the flag is set.
TEST(GetECRedoStatusRespMsgTest, FiguresOnlyWithFlagAndPresence) {
  // The map: "a" with 1, 2, 3; then three words and four figures.
  const std::string kFigures =
      "01000000 01000000 6100 0100000000000000 0200000000000000 0300000000000000 "
      "04000000 05000000 06000000 0700000000000000 0800000000000000 0900000000000000 0A00000000000000";
  struct Case {
    const char* what;
    uint16_t flags;
    std::string hex;
    bool figures;
  };
  // The second row ends right after a presence byte of 1 and must still decode, so without the
  // flag that byte must not start a read of the figures.
  const Case cases[] = {
      {"flag and present", GetECRedoStatusRespMsg::kWithFigures, "FFFFFFFF 01 " + kFigures, true},
      {"present without the flag", 0, "FFFFFFFF 01", false},
      {"flag, not present", GetECRedoStatusRespMsg::kWithFigures, "FFFFFFFF 00", false},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    GetECRedoStatusRespMsg msg;
    ASSERT_TRUE(decode(msg, c.flags, c.hex)) << c.what;
    EXPECT_EQ(msg.first_word, -1) << c.what;
    EXPECT_EQ(msg.by_name.size(), c.figures ? 1u : 0u) << c.what;
    // This is the last of the three words and the next check takes the last of the four figures,
    // 0x0A or 10. A wrong count or order earlier in the payload would show in them. Where no
    // figures are read, both keep zero.
    EXPECT_EQ(msg.words[2], c.figures ? 6u : 0u) << c.what;
    EXPECT_EQ(msg.figures[3], c.figures ? 10u : 0u) << c.what;
    if (c.figures) {
      EXPECT_EQ(msg.by_name.at("a").figure_3, 3u);
    }
  }
}

TEST(QueryGcDeletedProgressRespMsgTest, EmptyTimePoints) {
  GoldenDecode decode;
  QueryGcDeletedProgressRespMsg msg;
  // Filled beforehand so that the empty list on the wire has something to remove: decoding must
  // replace the old values, not add to them or leave them.
  msg.time_points = {1, 2};
  // After a first word of 1, the series has total 0x10, count 1 and the value 5. Three empty lists
  // follow, each only a total of 8 and a count of zero, then the last word 2 and the flag byte.
  ASSERT_TRUE(decode(msg, 0,
                     "01000000 10000000 01000000 0500000000000000 08000000 00000000 08000000 00000000 "
                     "08000000 00000000 02000000 01"));
  EXPECT_EQ(msg.first_series, (std::vector<uint64_t>{5}));
  EXPECT_TRUE(msg.time_points.empty());
  EXPECT_EQ(msg.last_word, 2u);
  EXPECT_TRUE(msg.flag);
}

TEST(GetAnalysisInfoRespMsgTest, RecordsReplaceTheFreshValues) {
  // A fresh record holds twelve zeros. The decoded one below has exactly one value, so decoding
  // also sets the length and does not just overwrite the first slot.
  EXPECT_EQ(AnalysisData().values, std::vector<uint64_t>(12, 0));
  // words 1, 2, 3; values {7}; text "t" padded to 8: 12 + 16 + 8 = 36, total 44.
  const std::string kRecord = "01000000 02000000 03000000 10000000 01000000 0700000000000000 01000000 7400 0000";
  GoldenDecode decode;
  GetAnalysisInfoRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "2C000000 01000000 " + kRecord));
  ASSERT_EQ(msg.records.size(), 1u);
  EXPECT_EQ(msg.records.front().values, (std::vector<uint64_t>{7}));
  EXPECT_EQ(msg.records.front().text, "t");

  GoldenDecode cut_decode;
  GetAnalysisInfoRespMsg cut;
  std::string hex = "2C000000 01000000 " + kRecord;
  // Dropping five characters removes a space and the two padding bytes after "t". The total still
  // says 44 while 42 bytes are left, so missing padding alone is enough to fail.
  EXPECT_FALSE(cut_decode(cut, 0, hex.substr(0, hex.size() - 5))) << "text cut short";
  // A record that could not be read to its end must not stay in the list.
  EXPECT_TRUE(cut.records.empty());
}

}  // namespace
