/*
 * Checks UnitTools, and one StringTk printer, against tables of inputs and exact results, in three
 * groups: parsing, validity checks and printing. The lenient parsers take what they can read and
 * saturate at the 64-bit bounds, while the limit parser and the validity checks refuse the whole
 * text on the first flaw. Printing is either lossless, so that it can be parsed back, or rounded
 * for display. No state passes between the tests, and a failed row names its input while the
 * remaining rows still run.
 */
#include "common/toolkit/UnitTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/toolkit/StringTk.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

// The number ends at the first character that is not a digit, and only the last character of the
// text can be a unit. So "1.5G" is 1 x 2^30 and "50MB" is plain 50, because B is no unit here.
// "-8E" is exactly -2^63 and still fits, whereas "8E" is 2^63, one more than the maximum, and
// saturates.
TEST(UnitToolsParse, HumanStrToInt64) {
  const std::pair<const char*, int64_t> cases[] = {
      {"50M", 52428800},
      {"8m", 8388608},
      {"1E", 1152921504606846976},
      {"-1K", -1024},
      {"1.5G", 1073741824},
      {"50MB", 50},
      {"K", 0},
      {"7", 7},
      {"", 0},
      {"3t", int64_t{3} << 40},
      {"2p", int64_t{2} << 50},
      {" 5k", 5120},
      {"-8E", kMin},
      // Values beyond 64 bits saturate instead of losing their high bits.
      {"8E", kMax},
      {"16E", kMax},
      {"-9E", kMin},
      {"99999999999999999999K", kMax},
  };
  for (auto [text, value] : cases) EXPECT_EQ(UnitTools::HumanStrToInt64(text), value) << text;
}

// Here m means minutes, not mebi, and an unknown suffix leaves the number unscaled. The long day
// counts sit just past the edge: 106751991167301 x 86400 is 9223372036854806400, above the maximum
// of 9223372036854775807, so both signs saturate.
TEST(UnitToolsParse, TimeHumanStrToInt64) {
  const std::pair<const char*, int64_t> cases[] = {
      {"2d", 172800}, {"3H", 10800}, {"5m", 300}, {"30s", 30}, {"30S", 30}, {"45", 45}, {"d", 0},
      {"5x", 5},      {"-1h", -3600}, {"106751991167301d", kMax}, {"-106751991167301d", kMin},
  };
  for (auto [text, value] : cases) EXPECT_EQ(UnitTools::TimeHumanStrToInt64(text), value) << text;
}

// The strict parser takes no sign, space, fraction, second letter or leading zero, though "0"
// alone passes. The limit is inclusive and applies to the scaled value: "1k" passes at 1024, while
// "2k", being 2048, fails at 2047. "15e" fits 64 bits, but "16e" would be 2^64.
TEST(UnitToolsParse, HumanStrToUInt64LimitBinary) {
  struct Case {
    const char* text;
    uint64_t limit;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"4k", kUMax, true, 4096},
      {"4K", kUMax, true, 4096},
      {"0", kUMax, true, 0},
      {"7b", kUMax, true, 7},
      {"15e", kUMax, true, 15ull << 60},
      {"18446744073709551615", kUMax, true, kUMax},
      {"16e", kUMax, false, 0},
      {"04k", kUMax, false, 0},
      {"+4k", kUMax, false, 0},
      {"4 k", kUMax, false, 0},
      {"4kb", kUMax, false, 0},
      {"1.5m", kUMax, false, 0},
      {"", kUMax, false, 0},
      {"k", kUMax, false, 0},
      {"-1", kUMax, false, 0},
      {"18446744073709551616", kUMax, false, 0},
      {" 4", kUMax, false, 0},
      {"100", 100, true, 100},
      {"101", 100, false, 0},
      {"1k", 100, false, 0},
      {"1k", 1024, true, 1024},
      {"2k", 2047, false, 0},
  };
  for (const Case& c : cases) {
    // No case expects this value, so a parser that reports success without writing its result
    // fails the comparison below. After a refusal the content is left unchecked.
    uint64_t out = 12345;
    EXPECT_EQ(UnitTools::HumanStrToUInt64Limit(c.text, out, c.limit, true, false), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
}

// With the fourth argument false a unit step is 1000, which moves the overflow edge: 18 x 10^18
// still fits below 2^64, about 18.4 x 10^18, and 19 x 10^18 does not.
TEST(UnitToolsParse, HumanStrToUInt64LimitDecimalAndByteLetter) {
  uint64_t out = 0;
  EXPECT_TRUE(UnitTools::HumanStrToUInt64Limit("2k", out, kUMax, false, false));
  EXPECT_EQ(out, 2000u);
  EXPECT_TRUE(UnitTools::HumanStrToUInt64Limit("18e", out, kUMax, false, false));
  EXPECT_EQ(out, 18000000000000000000ull);
  EXPECT_FALSE(UnitTools::HumanStrToUInt64Limit("19e", out, kUMax, false, false));
  EXPECT_TRUE(UnitTools::HumanStrToUInt64Limit("7b", out, kUMax, false, false));
  EXPECT_EQ(out, 7u);
  EXPECT_FALSE(UnitTools::HumanStrToUInt64Limit("7b", out, kUMax, false, true));
  // The byte letter is only withdrawn with base 1000.
  EXPECT_TRUE(UnitTools::HumanStrToUInt64Limit("7b", out, kUMax, true, true));
  EXPECT_EQ(out, 7u);
}

TEST(UnitToolsParse, ByteConversions) {
  EXPECT_EQ(UnitTools::XbyteToByte(1.5, "KiB"), 1536);
  EXPECT_EQ(UnitTools::XbyteToByte(2, "MiB"), 2097152);
  EXPECT_EQ(UnitTools::XbyteToByte(1, "GiB"), int64_t{1} << 30);
  EXPECT_EQ(UnitTools::XbyteToByte(1, "TiB"), int64_t{1} << 40);
  EXPECT_EQ(UnitTools::XbyteToByte(1, "PiB"), int64_t{1} << 50);
  EXPECT_EQ(UnitTools::XbyteToByte(1, "EiB"), int64_t{1} << 60);
  // 7.5 x 2^60 equals 15 x 2^59, the fractional case just below the edge; 8 EiB is 2^63 and
  // saturates.
  EXPECT_EQ(UnitTools::XbyteToByte(7.5, "EiB"), (int64_t{15} << 59));
  EXPECT_EQ(UnitTools::XbyteToByte(8, "EiB"), kMax);
  EXPECT_EQ(UnitTools::XbyteToByte(-9, "EiB"), kMin);
  // Fractions are cut toward zero for both signs, not rounded. Unit names are case-sensitive, so
  // "kib" is unknown and scales by one.
  EXPECT_EQ(UnitTools::XbyteToByte(3.9, "Byte"), 3);
  EXPECT_EQ(UnitTools::XbyteToByte(-3.9, "kib"), -3);
  // Converting a NaN to an integer is undefined in C++, so it has to be caught before the cast.
  EXPECT_EQ(UnitTools::XbyteToByte(NAN, "KiB"), 0);

  EXPECT_EQ(UnitTools::KBToByte(1.5), 1536);
  EXPECT_EQ(UnitTools::MBToByte(1), 1048576);
  EXPECT_EQ(UnitTools::GBToByte(0.5), 536870912);
  EXPECT_EQ(UnitTools::TBToByte(1), int64_t{1} << 40);
  EXPECT_EQ(UnitTools::PBToByte(1e10), kMax);
  EXPECT_DOUBLE_EQ(UnitTools::ByteToMB(3145728), 3.0);

  // Powers of two are exact in a double, so plain equality is enough. An unknown unit gives -1,
  // which callers must test before multiplying; that includes lower case and "PB".
  EXPECT_EQ(UnitTools::ByteUnitToDouble("TB"), std::ldexp(1.0, 40));
  EXPECT_EQ(UnitTools::ByteUnitToDouble("GB"), std::ldexp(1.0, 30));
  EXPECT_EQ(UnitTools::ByteUnitToDouble("MB"), 1048576.0);
  EXPECT_EQ(UnitTools::ByteUnitToDouble("KB"), 1024.0);
  EXPECT_EQ(UnitTools::ByteUnitToDouble("B"), 1.0);
  EXPECT_EQ(UnitTools::ByteUnitToDouble("kb"), -1.0);
  EXPECT_EQ(UnitTools::ByteUnitToDouble("PB"), -1.0);

  // Each non-empty result is a spelling that ByteUnitToDouble accepts, so user input can be
  // normalized first and then looked up. An empty result means the unit was refused.
  const std::pair<const char*, const char*> units[] = {
      {"mB", "MB"}, {"tb", "TB"}, {"Tb", "TB"}, {"gB", "GB"}, {"KB", "KB"}, {"b", "B"},
      {"B", "B"},   {"KiB", ""},  {"PB", ""},   {"", ""},     {"k", ""},    {"Kx", ""},
  };
  for (auto [in, out] : units) EXPECT_EQ(UnitTools::NormalizeByteUnits(in), out) << in;
}

// Stricter than HumanStrToInt64, which reads "50MB" as 50 and saturates "8E"; both are refused
// here. The edge in P is 8192 x 2^50 = 2^63, so 8191P is the last that fits.
TEST(UnitToolsCheck, IsValidHumanStr) {
  for (const char* yes : {"50M", "3e", "0", "7", "7E", "9223372036854775807", "8191P", "1k"})
    EXPECT_TRUE(UnitTools::IsValidHumanStr(yes)) << yes;
  for (const char* no : {"50MB", "1.5G", "-1K", "K", " 5K", "", "5 ", "5x", "+5",
                         // Values that would not fit a signed 64-bit number.
                         "8E", "9223372036854775808", "8192P", "99999999999999999999K"})
    EXPECT_FALSE(UnitTools::IsValidHumanStr(no)) << no;
}

// 106751991167300 days is 9223372036854720000 seconds and fits; one day more is the count that
// TimeHumanStrToInt64 saturates.
TEST(UnitToolsCheck, IsValidTimeHumanStr) {
  for (const char* yes : {"106751991167300d", "30s", "30", "5M", "2h", "9223372036854775807s", "0d"})
    EXPECT_TRUE(UnitTools::IsValidTimeHumanStr(yes)) << yes;
  for (const char* no : {"106751991167301d", "5x", "-5m", "d", "", "9223372036854775808", "1.5h", "5mm"})
    EXPECT_FALSE(UnitTools::IsValidTimeHumanStr(no)) << no;
}

// A unit is used only when it divides the value exactly, since the parser drops fractions: 1536
// stays "1536" rather than becoming 1.5K. The minimum has no positive counterpart in int64_t, so a
// printer that negates first would overflow on it.
TEST(UnitToolsPrint, Int64ToHumanStrRoundTrips) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {1024, "1K"},
      {1536, "1536"},
      {3 << 20, "3M"},
      {int64_t{1} << 60, "1E"},
      {-2048, "-2K"},
      {1023, "1023"},
      {int64_t{5} << 40, "5T"},
      {int64_t{1} << 50, "1P"},
      {int64_t{3} << 30, "3G"},
      {kMin, "-8E"},
      {kMax, "9223372036854775807"},
  };
  for (auto [value, text] : cases) {
    EXPECT_EQ(UnitTools::Int64ToHumanStr(value), text) << value;
    EXPECT_EQ(UnitTools::HumanStrToInt64(text), value) << text;
  }
}

// One decimal is shown below 10 and none from 10 on. Decimal units above the plain byte end in a
// space, which makes them as wide as "KiB".
TEST(UnitToolsPrint, Int64ToHumanStrDecimal) {
  struct Case {
    int64_t value;
    bool binary;
    const char* text;
  };
  const Case cases[] = {
      {5, true, "5.0B"},       {5, false, "5.0B"},        {500, true, "500B"},
      {500, false, "500B"},    {1536, true, "1.5KiB"},    {1500, false, "1.5KB "},
      {10240, true, "10KiB"},  {-5, true, "-5.0B"},       {int64_t{3} << 30, true, "3.0GiB"},
      {kMax, true, "8.0EiB"},  {kMax, false, "9.2EB "},   {1000000, false, "1.0MB "},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitTools::Int64ToHumanStrDecimal(c.value, c.binary), c.text) << c.value;
}

// Unlike the signed printer this one drops a zero decimal, adds no padding and keeps a decimal
// above 10, as in "18.4EB". Rounding can carry into the next unit: 1048575 would round to 1024 KiB
// and is shown as "1MiB".
TEST(UnitToolsPrint, UInt64ToHumanStr) {
  struct Case {
    uint64_t value;
    bool binary;
    const char* text;
  };
  const Case cases[] = {
      {0, true, "0B"},        {1536, true, "1.5KiB"},    {1048575, true, "1MiB"},
      {2000, false, "2KB"},   {1023, true, "1023B"},     {1024, true, "1KiB"},
      {999, false, "999B"},   {kUMax, true, "16EiB"},    {kUMax, false, "18.4EB"},
      {1100, true, "1.1KiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitTools::UInt64ToHumanStr(c.value, c.binary), c.text) << c.value;
}

TEST(UnitToolsPrint, StringTkUInt64ToHumanStrDecimal) {
  const std::pair<uint64_t, const char*> cases[] = {
      {512, "512B"}, {1536, "1.5KiB"}, {10240, "10KiB"}, {1023, "1023B"}, {kUMax, "16EiB"}, {3ull << 20, "3.0MiB"}};
  for (auto [value, text] : cases) EXPECT_EQ(StringTk::UInt64ToHumanStrDecimal(value), text) << value;
}

// A step is taken only while the value is above 1024, so exactly 1024 stays in bytes, and negative
// values are not scaled. The optional third argument rounds to one decimal.
TEST(UnitToolsPrint, ByteToXbyte) {
  std::string unit;
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(1024, &unit), 1024.0);
  EXPECT_EQ(unit, "Byte");
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(1025, &unit), 1.0009765625);
  EXPECT_EQ(unit, "KiB");
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(1025, &unit, true), 1.0);
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(1075, &unit, true), 1.0);  // 1.0498 rounds down
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(1076, &unit, true), 1.1);  // 1.0508 rounds up
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(kMax, &unit), 8.0);
  EXPECT_EQ(unit, "EiB");
  EXPECT_DOUBLE_EQ(UnitTools::ByteToXbyte(-5000, &unit), -5000.0);
  EXPECT_EQ(unit, "Byte");

  EXPECT_DOUBLE_EQ(UnitTools::MBToXbyte(512, &unit), 512.0);
  EXPECT_EQ(unit, "MiB");
  EXPECT_DOUBLE_EQ(UnitTools::MBToXbyte(1536, &unit), 1.5);
  EXPECT_EQ(unit, "GiB");
  // The input already counts MiB, so four divisions by 1024 reach EiB: 3 x 2^40 becomes 3.
  EXPECT_DOUBLE_EQ(UnitTools::MBToXbyte(int64_t{3} << 40, &unit), 3.0);
  EXPECT_EQ(unit, "EiB");
  EXPECT_DOUBLE_EQ(UnitTools::MBToXbyte(int64_t{5} << 50, &unit), 5120.0);  // at most four steps
  EXPECT_EQ(unit, "EiB");
}

// Only the 512-byte type multiplies the count; the other type values tried here take it as bytes.
// The result is signed, so a huge unsigned count saturates even without a multiplication.
TEST(UnitToolsPrint, QuotaBlockCounts) {
  EXPECT_EQ(UnitTools::QuotaBlockCountToByte(3, QuotaBlockDeviceFsType_512ByteBlocks), 1536);
  EXPECT_EQ(UnitTools::QuotaBlockCountToByte(3, QuotaBlockDeviceFsType(1)), 3);
  EXPECT_EQ(UnitTools::QuotaBlockCountToByte(kUMax, QuotaBlockDeviceFsType_512ByteBlocks), kMax);
  EXPECT_EQ(UnitTools::QuotaBlockCountToByte(kUMax, QuotaBlockDeviceFsType(0)), kMax);
  EXPECT_EQ(UnitTools::QuotaBlockCountToHumanStr(3, QuotaBlockDeviceFsType_512ByteBlocks), "1.500 KiB");
  EXPECT_EQ(UnitTools::QuotaBlockCountToHumanStr(3, QuotaBlockDeviceFsType(7)), "3.000 Byte");
}

}  // namespace
