/*
 * Pins the printed names of message type numbers and the shape of the table behind them. One test
 * compares ToStr with sample names, the other counts the table's entries per number range and
 * checks that each name is non-empty and free of spaces.
 */
#include "net/msg/OpCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(OpCodesTest, NamesAsPrinted) {
  // Names are matched to the letter, odd spellings included. Numbers without a name, -3 among
  // them, print as decimal text.
  const std::pair<int, const char*> cases[] = {
      {0, "Invalid"},
      {1013, "RemoveNode"},
      {1018, "GetNodesResp"},
      {1113, "OsdBalance"},
      {1114, "OsdBalanceResp"},
      {1144, "GetLastPingPerrResp"},
      {1146, "GetS3InfoREsp"},
      {2012, "UnlinkFileResp"},
      {2008, "UnlinkFileResp"},
      {2087, "OssResycnStarted"},
      {2100, "SetOssInfoResp"},
      {3014, "FsyncLocalFileResp"},
      {3045, "FlockSyncResp"},
      {4009, "SpecialResp"},
      {6005, "RequestMdsDataResp"},
      {7118, "SetRootNodeIDResp"},
      {9202, "QueryGcDeletedProgressResp"},
      {1084, "1084"},
      {1219, "1219"},
      {2188, "2188"},
      {65535, "65535"},
      {-3, "-3"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(OpCodes::ToStr(type), name) << type;
}

TEST(OpCodesTest, TableCoversTheDomainsRanges) {
  struct Range {
    int first;
    int last;
    size_t entries;
  };
  // The ranges do not overlap and their counts add up to 349, so comparing the sum with the table
  // size shows that no entry lies outside them.
  const Range ranges[] = {{0, 0, 1},       {1013, 1231, 154}, {2001, 2186, 144}, {3001, 3049, 35},
                          {4001, 4011, 5}, {6003, 6008, 6},   {7117, 7118, 2},   {9201, 9202, 2}};
  const auto& table = OpCodes::Table();
  size_t in_ranges = 0;
  for (const Range& range : ranges) {
    size_t entries = 0;
    for (const auto& [number, name] : table) entries += number >= range.first && number <= range.last;
    EXPECT_EQ(entries, range.entries) << range.first;
    EXPECT_EQ(table.count(range.first), 1u);
    EXPECT_EQ(table.count(range.last), 1u);
    in_ranges += entries;
  }
  EXPECT_EQ(table.size(), 349u);
  EXPECT_EQ(in_ranges, table.size());
  for (const auto& [number, name] : table) {
    EXPECT_FALSE(name.empty()) << number;
    EXPECT_EQ(name.find(' '), std::string::npos) << number;
  }
}

}  // namespace
