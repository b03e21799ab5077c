// The moving averages: the running mean for short series and small windows,
// the centred window cut at both ends of the series, the time stamps that
// travel with every output, and outputs appended after what they held.
#include "common/toolkit/StatsHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

namespace {

using List = std::list<uint64_t>;

List Iota(uint64_t count, uint64_t first = 1, uint64_t step = 1) {
  List values;
  for (uint64_t i = 0; i < count; ++i) values.push_back(first + i * step);
  return values;
}

// The centred mean straight from its definition, one window at a time.
List WindowMeans(const List& values, uint16_t window) {
  std::vector<uint64_t> x(values.begin(), values.end());
  const size_t n = x.size();
  const size_t h = window / 2;
  List means;
  for (size_t j = 0; j < n; ++j) {
    const size_t behind = window - 1 - h;
    const size_t from = j > behind ? j - behind : 0;
    const size_t to = std::min(n - 1, j + h);
    uint64_t sum = 0;
    for (size_t k = from; k <= to; ++k) sum += x[k];
    means.push_back(sum / (to - from + 1));
  }
  return means;
}

List RunningMeans(const List& values) {
  List means;
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint64_t v : values) means.push_back((sum += v) / ++count);
  return means;
}

struct AverageCase {
  const char* name;
  List values;
  uint16_t window;
  List expected;
};

TEST(StatsHelperTest, FloatingAverageTable) {
  const AverageCase cases[] = {
      {"window 4 reaches two ahead and one behind", {1, 2, 3, 4, 5, 6}, 4, {2, 2, 3, 4, 5, 5}},
      {"window 3 over a step", {0, 0, 9, 9, 9}, 3, {0, 3, 6, 9, 9}},
      {"window 0 is the running mean", {4, 8, 0, 4}, 0, {4, 6, 4, 4}},
      {"window 1 is the running mean, not the values", {4, 8, 0, 4}, 1, {4, 6, 4, 4}},
      {"fewer values than the window", {10, 20, 60}, 5, {10, 15, 30}},
      {"a single value is itself", {7}, 31, {7}},
      {"window 2 reaches one ahead and none behind", {1, 2}, 2, {1, 2}},
      {"window 31, 30 values: the running mean", Iota(30, 3, 7), 31, RunningMeans(Iota(30, 3, 7))},
      {"window 31, exactly 31 values", Iota(31, 5, 11), 31, WindowMeans(Iota(31, 5, 11), 31)},
      {"window 31 with full windows in the middle", Iota(80, 1000, 13), 31, WindowMeans(Iota(80, 1000, 13), 31)},
      {"sums wrap at 64 bits", {UINT64_MAX, 1, 1}, 2, {0, 1, 1}},
  };
  for (const AverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    List times = Iota(c.values.size(), 100, 10);
    List out_values;
    List out_times;
    statshelper::floatingAverage(c.values, times, out_values, out_times, c.window);
    EXPECT_EQ(out_values, c.expected);
    EXPECT_EQ(out_times, times) << "every output keeps the time stamp of its position";
  }
}

TEST(StatsHelperTest, Window31DividesByTheValuesItCovers) {
  // All values 31 * 32: the sum over k values divided by k must give the
  // value back whatever k is, so a wrong divisor anywhere shows.
  const uint64_t v = 31 * 32;
  List values(31, v);
  List times = Iota(31);
  List out_values;
  List out_times;
  statshelper::floatingAverage(values, times, out_values, out_times, 31);
  EXPECT_EQ(out_values, List(31, v));

  // One spike at the start: the growing window divides by 16, 17, ... 31,
  // then the spike leaves and nothing of it remains.
  values = List(31, 0);
  values.front() = 16 * 17 * 31;
  out_values.clear();
  out_times.clear();
  statshelper::floatingAverage(values, times, out_values, out_times, 31);
  std::vector<uint64_t> got(out_values.begin(), out_values.end());
  ASSERT_EQ(got.size(), 31u);
  EXPECT_EQ(got[0], values.front() / 16);
  EXPECT_EQ(got[1], values.front() / 17);
  EXPECT_EQ(got[15], values.front() / 31);
  EXPECT_EQ(got[16], 0u);
}

TEST(StatsHelperTest, OutputsAreAppendedAndEmptyInputAddsNothing) {
  List out_values{99};
  List out_times{1};
  statshelper::floatingAverage({}, {}, out_values, out_times, 31);
  EXPECT_EQ(out_values, List{99});
  statshelper::floatingAverage({2, 4}, {7, 8}, out_values, out_times, 0);
  EXPECT_EQ(out_values, (List{99, 2, 3}));
  EXPECT_EQ(out_times, (List{1, 7, 8}));
  statshelper::CalculateAverage({6, 0}, {9, 10}, out_values, out_times);
  EXPECT_EQ(out_values, (List{99, 2, 3, 6, 3}));
  EXPECT_EQ(out_times, (List{1, 7, 8, 9, 10}));
}

TEST(StatsHelperTest, ShortTimeListNeverReadPastItsEnd) {
  List out_values;
  List out_times;
  statshelper::floatingAverage({3, 3, 3, 3, 3}, {1, 2}, out_values, out_times, 3);
  EXPECT_EQ(out_values, (List{3, 3}));
  EXPECT_EQ(out_times, (List{1, 2}));
}

}  // namespace
