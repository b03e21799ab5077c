/*
 * Checks the converters that read a setting's text as a number and then fit it to a range: a
 * threshold is raised to a floor, thread counts are capped, and a block size outside its limits is
 * refused with an exception. Accepted cases go through ExpectConversions, which takes any callable
 * on a text and a value. The limit that depends on the processor count is tested with a
 * SysPlatform whose count is replaced, so the results do not depend on the machine. Refusals are
 * caught in the test itself, since the helper expects every case to be accepted.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/config/ConfigConvert.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/SysInfo.h"

namespace {

// Every case of these converters is accepted; only the value differs.
template <typename T>
struct ConvertCase {
  std::string text;
  T value;
};

// T has to be named by the caller, because it cannot be deduced from a braced list. The converter
// may write to its text, so it gets a copy, which must come back unchanged.
template <typename T, typename Converter>
void ExpectConversions(Converter convert, const std::vector<ConvertCase<T>>& cases) {
  for (const auto& c : cases) {
    std::string text = c.text;
    T value{};
    EXPECT_TRUE(convert(text, value)) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    EXPECT_EQ(text, c.text);
  }
}

// Zero stays zero, while 1 to 999999 become 1000000. "-1" wraps to the largest unsigned value,
// which is already above the floor.
TEST(ConfigConvert, DirThresholdRaisesSmallThresholds) {
  ExpectConversions<unsigned int>(ConfigConvert::DirThreshold, {{"500", 1000000},
                                                                {"1", 1000000},
                                                                {"999999", 1000000},
                                                                {"0", 0},
                                                                {"1000000", 1000000},
                                                                {"2000000", 2000000},
                                                                {"-1", 4294967295u}});
}

TEST(ConfigConvert, NumaZoneBindIsMinusOneWhenEmpty) {
  ExpectConversions<int>(ConfigConvert::NumaZoneBind, {{"", -1}, {"1", 1}, {"-3", -3}, {"abc", 0}});
}

TEST(ConfigConvert, NrThreadsTreesyncCapsAtFourPerProcessor) {
  SysPlatform eight;
  eight.online_processors = [] { return 8L; };
  auto on_eight = [&](std::string& text, unsigned int& value) {
    return ConfigConvert::NrThreadsTreesyncOn(eight, text, value);
  };
  // The cap is 4 * 8 = 32. "-1" wraps to the largest unsigned value first and is then capped like
  // any large number.
  ExpectConversions<unsigned int>(on_eight, {{"100", 32}, {"32", 32}, {"6", 6}, {"0", 0}, {"-1", 32}});

  // An unreadable count counts as four processors.
  SysPlatform unreadable;
  unreadable.online_processors = [] {
    errno = EINVAL;
    return -1L;
  };
  auto on_unreadable = [&](std::string& text, unsigned int& value) {
    return ConfigConvert::NrThreadsTreesyncOn(unreadable, text, value);
  };
  ExpectConversions<unsigned int>(on_unreadable, {{"100", 16}, {"6", 6}});
}

TEST(ConfigConvert, NrWorkersCapsAt512) {
  // The cap itself is allowed, 513 is the first value cut, and zero is passed on as it is.
  ExpectConversions<unsigned int>(ConfigConvert::NrWorkers,
                                  {{"0", 0}, {"512", 512}, {"513", 512}, {"100000", 512}, {"-1", 512}});
}

TEST(ConfigConvert, LocalchunkBlockSizeTakesPowersOfTwoFromOneMegToOneGig) {
  ExpectConversions<unsigned long>(
      ConfigConvert::LocalchunkBlockSize,
      {{"1m", 1048576}, {"32m", 33554432}, {"1g", 1073741824}, {"1048576", 1048576}, {"512m", 536870912}});
  // 512k and 2g lie outside the limits. 3m and 1048577 lie inside but are no powers of two, and
  // get the same message.
  for (std::string text : {"512k", "2g", "3m", "0", "-1m", "abc", "1048577"}) {
    unsigned long value = 0;
    try {
      (void)ConfigConvert::LocalchunkBlockSize(text, value);
      ADD_FAILURE() << text << " accepted";
    } catch (const InvalidConfigException& e) {
      EXPECT_STREQ(e.what(), "localchunk_block_size must be in [1m, 1g]") << text;
    }
  }
}

}  // namespace
