/*
 * Exercises single configuration items: how text becomes a typed value, how the value prints back,
 * and what happens when text is refused. FormatCheck only judges a text and may tidy it in place,
 * while InitStr and SetStr store it after a more lenient reading. InitStr throws on refused text
 * when its second argument is true and returns an error code when it is false. SetStr is the
 * run-time way in, which StaticConfig refuses and DynamicConfig answers with a report of whether
 * the value changed. A converter takes the place of the built-in reading, also for the default,
 * which is read while the item is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/config/ConfigConvert.h"
#include "common/config/DynamicConfig.h"
#include "common/config/StaticConfig.h"
#include "common/toolkit/NamedException.h"

namespace {

struct FormatCase {
  std::string text;
  bool accepted;
  std::string normalised;  // the text after the check
};

// The item is taken as const, so a check cannot store anything in it. The tidied text is compared
// only for accepted cases; refused ones leave that column empty.
template <typename Item>
void ExpectFormatChecks(const Item& item, const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(item.FormatCheck(text), c.accepted) << "'" << c.text << "'";
    if (c.accepted) {
      EXPECT_EQ(text, c.normalised) << "'" << c.text << "'";
    }
  }
}

TEST(ConfigItemFormatCheck, PlainUnsignedNeedsDigitsOnlyAndDropsLeadingZeros) {
  // Signs and blanks are refused here although a load reads them. Leading zeros go, but the last
  // digit stays, so "000" becomes "0" and not an empty text.
  ExpectFormatChecks(StaticConfig<unsigned int>("k", "0"), {{"", false, ""},
                                                            {"-1", false, ""},
                                                            {"+5", false, ""},
                                                            {" 5", false, ""},
                                                            {"5 ", false, ""},
                                                            {"007", true, "7"},
                                                            {"000", true, "0"},
                                                            {"0", true, "0"}});
  // No range test: the value saturates when set.
  ExpectFormatChecks(StaticConfig<unsigned short>("k", "0"), {{"70000", true, "70000"}});
}

TEST(ConfigItemFormatCheck, HumanUnsignedNeedsAValidSize) {
  // Zeros are dropped only up to the last digit before the unit, so "00M" keeps one and becomes
  // "0M".
  ExpectFormatChecks(StaticConfig<unsigned long>("k", "0", CfgInHuman),
                     {{"8M", true, "8M"}, {"0008M", true, "8M"}, {"00M", true, "0M"}, {"8MB", false, ""}, {"M", false, ""}});
}

TEST(ConfigItemFormatCheck, IntBoolAndStringRules) {
  // Signed numbers keep their text: "007" stays as it is, where an unsigned item would make it
  // "7".
  ExpectFormatChecks(StaticConfig<int>("k", "0"),
                     {{"-5", true, "-5"}, {"+5", true, "+5"}, {"-", false, ""}, {"--5", false, ""}, {"007", true, "007"}});
  // Any text passes for a boolean, but zeros are still dropped. That matters for "01": read as it
  // stands it is false, while the tidied "1" is true.
  ExpectFormatChecks(StaticConfig<bool>("k", "0"), {{"maybe", true, "maybe"}, {"00", true, "0"}, {"01", true, "1"}});
  ExpectFormatChecks(StaticConfig<std::string>("k", ""), {{"", true, ""}, {" any text ", true, " any text "}});
}

TEST(ConfigItemFormatCheck, ConverterDecidesAndItsRewriteIsNormalised) {
  // Leading zeros are dropped after the converter has run: "5" becomes "005" inside it and "5"
  // again in the result.
  StaticConfig<unsigned int> item("k", "0", CfgInPlain, [](std::string& text, unsigned int& value) {
    if (text == "13") return false;
    text = "00" + text;
    value = 1;
    return true;
  });
  ExpectFormatChecks(item, {{"13", false, ""}, {"5", true, "5"}});
}

// Positive numbers that are too large stop at the type's maximum, while negative ones wrap in the
// unsigned types: "-3000000000" gives 4294967296 - 3000000000 = 1294967296 as unsigned int. As
// unsigned short it gives 65535, since the wrapped number is again too large. An int stops at both
// of its ends.
TEST(ConfigItemConvert, LenientReadingOfNumbers) {
  struct Case {
    std::string text;
    unsigned int u32;
    unsigned short u16;
    unsigned long u64;
    // The lowest int is spelled -2147483647 - 1 in the table because 2147483648 alone does not fit
    // an int.
    int i32;
  };
  // Texts without a leading number: StrictLoadRefusesIntegersWithoutDigits.
  const Case cases[] = {
      {"12abc", 12, 12, 12, 12},
      {" 7", 7, 7, 7, 7},
      {"+5", 5, 5, 5, 5},
      {"007", 7, 7, 7, 7},
      {"-1", 4294967295u, 65535, 18446744073709551615ul, -1},
      {"4294967296", 4294967295u, 65535, 4294967296ul, 2147483647},
      {"3000000000", 3000000000u, 65535, 3000000000ul, 2147483647},
      {"-3000000000", 1294967296u, 65535, 18446744070709551616ul, -2147483647 - 1},
      {"70000", 70000, 65535, 70000, 70000},
  };
  for (const auto& c : cases) {
    StaticConfig<unsigned int> u32("k", "0");
    StaticConfig<unsigned short> u16("k", "0");
    StaticConfig<unsigned long> u64("k", "0");
    StaticConfig<int> i32("k", "0");
    // The load is strict, yet "12abc" passes, since strictness asks only for a leading number and
    // not for a clean end.
    ASSERT_EQ(u32.InitStr(c.text, true, nullptr), LormErr_OK);
    ASSERT_EQ(u16.InitStr(c.text, true, nullptr), LormErr_OK);
    ASSERT_EQ(u64.InitStr(c.text, true, nullptr), LormErr_OK);
    ASSERT_EQ(i32.InitStr(c.text, true, nullptr), LormErr_OK);
    EXPECT_EQ(u32.Val(), c.u32) << c.text;
    EXPECT_EQ(u16.Val(), c.u16) << c.text;
    EXPECT_EQ(u64.Val(), c.u64) << c.text;
    EXPECT_EQ(i32.Val(), c.i32) << c.text;
  }
}

// A strict load refuses an integer whose text holds no leading number, which
// the lenient reading would make 0; run-time sets (never strict) still read
// it as 0, and items that are no integers take any text.
TEST(ConfigItemConvert, StrictLoadRefusesIntegersWithoutDigits) {
  // Tries the strict load first, which must throw and keep the old value, and then the lenient
  // one, which must store the type's zero. The other order would leave 0 in the item and hide
  // whether the strict load changed it.
  auto expect_refused = [](auto& item, const std::string& text) {
    SCOPED_TRACE("'" + text + "'");
    const auto before = item.Val();
    try {
      (void)item.InitStr(text, true, nullptr);
      ADD_FAILURE() << "taken by a strict load";
    } catch (const InvalidConfigException& e) {
      EXPECT_STREQ(e.what(), "The value of cfg argument 'k' is invalid");
    }
    EXPECT_EQ(item.Val(), before);
    EXPECT_EQ(item.InitStr(text, false, nullptr), LormErr_OK);
    EXPECT_EQ(item.Val(), decltype(before){});
  };
  // Each of these fails for lack of a digit at the place where the number should begin; "M" is a
  // unit without a number, and "--5" has a second sign there. The items start at 9, so a 0 can
  // come only from the text.
  for (const std::string text : {"", "abc", " ", "-", "+", "--5", "M", "x12", "\t"}) {
    StaticConfig<unsigned int> u32("k", "9");
    StaticConfig<unsigned short> u16("k", "9");
    StaticConfig<unsigned long> u64("k", "9");
    StaticConfig<unsigned long> human("k", "9", CfgInHuman);
    StaticConfig<int> i32("k", "9");
    DynamicConfig<int> dynamic_i32("k", "9");
    DynamicConfig<unsigned long> dynamic_u64("k", "9");
    DynamicConfig<long> i64("k", "9");
    expect_refused(u32, text);
    expect_refused(u16, text);
    expect_refused(u64, text);
    expect_refused(human, text);
    expect_refused(i32, text);
    expect_refused(dynamic_i32, text);
    expect_refused(dynamic_u64, text);
    expect_refused(i64, text);
    // Starts false, so the true expected below must have been written by the set, which moves the
    // value from 9 to 0.
    bool changed = false;
    DynamicConfig<unsigned int> dynamic_u32("k", "9");
    EXPECT_EQ(dynamic_u32.SetStr(text, &changed), LormErr_OK) << "'" << text << "'";
    EXPECT_EQ(dynamic_u32.Val(), 0u) << "'" << text << "'";
    EXPECT_TRUE(changed);
  }
  // The default is true, so the false below shows that "abc" was really read.
  StaticConfig<bool> flag("k", "true");
  EXPECT_EQ(flag.InitStr("abc", true, nullptr), LormErr_OK);
  EXPECT_FALSE(flag.Val());
  StaticConfig<std::string> text("k", "x");
  EXPECT_EQ(text.InitStr("", true, nullptr), LormErr_OK);
  // The rule about missing digits covers integers only, so ".25" is taken even by a strict load.
  DynamicConfig<double> ratio("k", "0.5");
  EXPECT_EQ(ratio.InitStr(".25", true, nullptr), LormErr_OK);
  EXPECT_EQ(ratio.Val(), 0.25);
}

TEST(ConfigItemConvert, Booleans) {
  struct Case {
    std::string text;
    CfgInType in;
    bool value;
  };
  // Plain input accepts a few words in any letter case and "1", and the whole text has to match,
  // so " yes" and "01" are false. Human input is read as a number, where anything but zero is
  // true, such as "2".
  const Case cases[] = {
      {"Yes", CfgInPlain, true},   {"ON", CfgInPlain, true},     {"y", CfgInPlain, true},
      {"TRUE", CfgInPlain, true},  {"1", CfgInPlain, true},      {"enable", CfgInPlain, false},
      {"01", CfgInPlain, false},   {" yes", CfgInPlain, false},  {"", CfgInPlain, false},
      {"0", CfgInHuman, false},    {"1", CfgInHuman, true},      {"2", CfgInHuman, true},
  };
  for (const auto& c : cases) {
    StaticConfig<bool> item("k", "true", c.in);
    ASSERT_EQ(item.InitStr(c.text, true, nullptr), LormErr_OK);
    EXPECT_EQ(item.Val(), c.value) << "'" << c.text << "' kind " << c.in;
  }
}

TEST(ConfigItemConvert, HumanSizesReadAndPrintBack) {
  struct Case {
    std::string text;
    unsigned long value;
    std::string printed;
  };
  // A unit is printed only where it divides the value evenly: 8388608 is 8 * 1024 * 1024 and
  // prints as "8M", while 1536 is one and a half K and stays in digits.
  const Case cases[] = {{"8M", 8388608, "8M"}, {"1K", 1024, "1K"}, {"5", 5, "5"}, {"1536", 1536, "1536"}};
  for (const auto& c : cases) {
    StaticConfig<unsigned long> item("k", "0", CfgInHuman);
    ASSERT_EQ(item.InitStr(c.text, true, nullptr), LormErr_OK);
    EXPECT_EQ(item.Val(), c.value) << c.text;
    EXPECT_EQ(item.StrVal(), c.printed) << c.text;
  }
  // Values beyond the signed range print as the largest signed one.
  StaticConfig<unsigned long> huge("k", "0", CfgInHuman);
  // Sets the number directly, without any text. 1ul << 63 is one more than the largest signed
  // value, so printing has to stop at that limit.
  huge.SetUnlocked(1ul << 63);
  EXPECT_EQ(huge.StrVal(), "9223372036854775807");
}

TEST(ConfigItemConvert, PlainTextOfValues) {
  // Each default is read while the item is built and printed from the stored value, so "yes" comes
  // back as "true" and "007" as "7".
  EXPECT_EQ(StaticConfig<int>("k", "-5").StrVal(), "-5");
  EXPECT_EQ(StaticConfig<bool>("k", "yes").StrVal(), "true");
  EXPECT_EQ(StaticConfig<bool>("k", "no").StrVal(), "false");
  EXPECT_EQ(StaticConfig<unsigned int>("k", "007").StrVal(), "7");
  // A string stays as written whatever the input kind.
  EXPECT_EQ(StaticConfig<std::string>("k", " 8M ", CfgInHuman).Val(), " 8M ");
  EXPECT_EQ(StaticConfig<std::string>("k", " a=b ").StrVal(), " a=b ");
}

TEST(ConfigItemConverter, RejectionThrowsOrReportsAndKeepsTheValue) {
  // Writes its result before refusing, so 12 is already in value when it returns false. The checks
  // for 3 below hold only if a refused result is not taken over by the item.
  auto only_small = [](std::string& text, unsigned long& value) {
    value = std::stoul(text);
    return value < 10;
  };
  StaticConfig<unsigned long> item("small_key", "3", CfgInPlain, only_small);
  try {
    (void)item.InitStr("12", true, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const InvalidConfigException& e) {
    EXPECT_STREQ(e.what(), "The value of cfg argument 'small_key' is invalid");
  }
  // The same refusal as above, reported as a code because the load is not strict.
  EXPECT_EQ(item.InitStr("12", false, nullptr), LormErr_InvalidArgument);
  EXPECT_EQ(item.Val(), 3u);

  DynamicConfig<unsigned long> dynamic("small_key", "3", CfgInPlain, only_small);
  bool changed = false;
  EXPECT_EQ(dynamic.SetStr("12", &changed), LormErr_InvalidArgument);
  EXPECT_EQ(dynamic.Val(), 3u);
  EXPECT_FALSE(changed);

  // A converter that throws by itself passes through.
  EXPECT_THROW((void)item.InitStr("not a number", false, nullptr), std::invalid_argument);
  EXPECT_EQ(item.Val(), 3u);
}

TEST(ConfigItemConverter, RejectedDefaultCannotBeBuilt) {
  auto reject = [](std::string&, unsigned int&) { return false; };
  try {
    // Building reads the default through the converter, so a default that its own converter
    // refuses fails at construction, not at first use.
    DynamicConfig<unsigned int> item("picky", "1", CfgInPlain, reject);
    ADD_FAILURE() << "built";
  } catch (const InvalidConfigException& e) {
    EXPECT_STREQ(e.what(), "The value of cfg argument 'picky' is invalid");
  }
  EXPECT_THROW(StaticConfig<unsigned int>("picky", "1", CfgInPlain, reject), InvalidConfigException);
}

TEST(ConfigItemSet, DynamicReportsChangesAgainstTheLastSet) {
  DynamicConfig<unsigned int> item("k", "6");
  // Starts true, so the false after setting the same value must have been written by SetStr.
  bool changed = true;
  EXPECT_EQ(item.SetStr("6", &changed), LormErr_OK);
  EXPECT_FALSE(changed);
  EXPECT_EQ(item.SetStr("7", &changed), LormErr_OK);
  EXPECT_TRUE(changed);
  EXPECT_EQ(item.Val(), 7u);
  // The caller may leave out the report. The set still counts as the last one, which is why the
  // next "9" is no change.
  EXPECT_EQ(item.SetStr("9", nullptr), LormErr_OK);
  EXPECT_EQ(item.Val(), 9u);
  EXPECT_EQ(item.SetStr("9", &changed), LormErr_OK);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(item.IsDynamic());
  // Syncing is not enabled for any item: nothing is ever reported changing.
  item.Sync();
  EXPECT_FALSE(item.IsChanging());
}

TEST(ConfigItemSet, StaticRefusesRunTimeSetsAndNeverReportsChanges) {
  StaticConfig<int> item("k", "4");
  bool changed = true;
  // Refused with a code instead of an exception, and both the value and the caller's flag stay as
  // they were. A static item changes only through InitStr.
  EXPECT_EQ(item.SetStr("5", &changed), LormErr_NotSupported);
  EXPECT_EQ(item.Val(), 4);
  EXPECT_TRUE(changed);
  EXPECT_EQ(item.InitStr("5", true, &changed), LormErr_OK);
  EXPECT_EQ(item.Val(), 5);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(item.IsDynamic());
  EXPECT_FALSE(item.IsChanging());
}

TEST(ConfigItemAssign, RegistrationReplacesTheWholeItem) {
  // An item built without arguments has an empty key and a zero value; it becomes usable when a
  // complete item is assigned to it.
  StaticConfig<unsigned long> member;
  EXPECT_EQ(member.Key(), "");
  EXPECT_EQ(member.Val(), 0u);
  // The assignment has to carry the key, the default's text, the input kind, the value and the
  // converter. If the converter were left behind, the "512K" below would be accepted.
  member = StaticConfig<unsigned long>("s3_aws_multi_buffer_size", "8M", CfgInHuman, ConfigConvert::S3AwsSfileBufferSize);
  EXPECT_EQ(member.Key(), "s3_aws_multi_buffer_size");
  EXPECT_EQ(member.Default(), "8M");
  EXPECT_EQ(member.Val(), 8388608u);
  EXPECT_EQ(member.InitStr("512K", false, nullptr), LormErr_InvalidArgument);  // the converter came along

  DynamicConfig<unsigned int> dynamic;
  dynamic = DynamicConfig<unsigned int>("tiering_task_limit", "1");
  bool changed = true;
  EXPECT_EQ(dynamic.SetStr("1", &changed), LormErr_OK);
  EXPECT_FALSE(changed);  // the reference of the changed report came along
  // Goes through a reference because compilers may warn about an assignment of a variable to
  // itself. Key and value must survive it.
  auto& self = dynamic;
  dynamic = self;
  EXPECT_EQ(dynamic.Key(), "tiering_task_limit");
  EXPECT_EQ(dynamic.Val(), 1u);
}

TEST(ConfigItemLong, ReadsAsIntWithTheSixtyFourBitLimits) {
  // Only the form is checked: a sign is allowed, zeros stay, and a number one above the largest
  // long passes. The limit is applied when the text is loaded.
  ExpectFormatChecks(DynamicConfig<long>("k", "0"),
                     {{"-42", true, "-42"},
                      {"+42", true, "+42"},
                      {"0042", true, "0042"},
                      {"4.2", false, ""},
                      {"", false, ""},
                      {"9223372036854775808", true, "9223372036854775808"}});
  struct Case {
    std::string text;
    CfgInType in;
    long value;
    std::string printed;
  };
  // Numbers beyond either end stop at that end instead of wrapping, and print as the value stored,
  // not as the text given.
  const Case cases[] = {
      {"-42", CfgInPlain, -42, "-42"},
      {"9223372036854775808", CfgInPlain, 9223372036854775807, "9223372036854775807"},
      {"-9223372036854775809", CfgInPlain, -9223372036854775807 - 1, "-9223372036854775808"},
      {"12abc", CfgInPlain, 12, "12"},
      {"1m", CfgInHuman, 1048576, UnitTools::Int64ToHumanStr(1048576)},
  };
  for (const auto& c : cases) {
    DynamicConfig<long> item("k", "0", c.in);
    ASSERT_EQ(item.InitStr(c.text, true, nullptr), LormErr_OK);
    EXPECT_EQ(item.Val(), c.value) << c.text;
    EXPECT_EQ(item.StrVal(), c.printed) << c.text;
  }
}

TEST(ConfigItemDouble, FormatCheckTakesPlainDecimalsOnly) {
  // The check is narrower than the reading. "1e3" and " 1" are refused here, although a load reads
  // them as 1000 and 1.
  ExpectFormatChecks(DynamicConfig<double>("k", "0"), {{"1", true, "1"},
                                                       {"-1.5", true, "-1.5"},
                                                       {"+.5", true, "+.5"},
                                                       {"3.", true, "3."},
                                                       {"0.95", true, "0.95"},
                                                       {"007.50", true, "007.50"},
                                                       {"", false, ""},
                                                       {"-", false, ""},
                                                       {".", false, ""},
                                                       {"-.", false, ""},
                                                       {"1.2.3", false, ""},
                                                       {"1e3", false, ""},
                                                       {"inf", false, ""},
                                                       {"nan", false, ""},
                                                       {"abc", false, ""},
                                                       {" 1", false, ""},
                                                       {"1 ", false, ""}});
  // With human input the text must be a whole number with an optional unit, so "1.5" is refused
  // even for a double.
  ExpectFormatChecks(DynamicConfig<double>("k", "0", CfgInHuman), {{"2k", true, "2k"}, {"1.5", false, ""}});
}

TEST(ConfigItemDouble, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    CfgInType in;
    double value;
  };
  // Overflow stops at the largest finite value, so that "1e999" does not become infinity.
  const double kMax = std::numeric_limits<double>::max();
  // An exponent without digits does not belong to the number, so "1e" gives 1 and "2e+" gives 2.
  // The words inf and nan and the hexadecimal form give 0, so strtod could not be used here alone:
  // it reads all three, and would make "0x10" 16.
  const Case cases[] = {
      {"0.95", CfgInPlain, 0.95}, {"1e3", CfgInPlain, 1000},   {"12abc", CfgInPlain, 12},
      {"abc", CfgInPlain, 0},     {"", CfgInPlain, 0},         {" \t2.5", CfgInPlain, 2.5},
      {"+.5", CfgInPlain, 0.5},   {"3.", CfgInPlain, 3},       {"-1.5E+2x", CfgInPlain, -150},
      {"1e", CfgInPlain, 1},      {"2e+", CfgInPlain, 2},      {"1e999", CfgInPlain, kMax},
      {"-1e999", CfgInPlain, -kMax}, {"inf", CfgInPlain, 0},   {"nan", CfgInPlain, 0},
      {"0x10", CfgInPlain, 0},    {".", CfgInPlain, 0},        {"2k", CfgInHuman, 2048},
  };
  for (const auto& c : cases) {
    // The default of 7 appears in no case, so a result of 0 comes from the load.
    DynamicConfig<double> item("k", "7", c.in);
    ASSERT_EQ(item.InitStr(c.text, true, nullptr), LormErr_OK);
    EXPECT_EQ(item.Val(), c.value) << "'" << c.text << "'";
  }
}

TEST(ConfigItemDouble, PrintsTheShortestText) {
  struct Case {
    std::string text;
    CfgInType in;
    std::string printed;
  };
  // Marks where the form changes: 0.0001 and 1000000000000000 are still printed in plain digits,
  // while 0.00001 and 10000000000000000 take an exponent. The sign of a negative zero is kept.
  const Case cases[] = {
      {"0.95", CfgInPlain, "0.95"},
      {"1", CfgInPlain, "1"},
      {"3600", CfgInPlain, "3600"},
      {"0.0001", CfgInPlain, "0.0001"},
      {"0.00001", CfgInPlain, "1e-05"},
      {"1000000000000000", CfgInPlain, "1000000000000000"},
      {"10000000000000000", CfgInPlain, "1e+16"},
      {"150000000000000000000", CfgInPlain, "1.5e+20"},
      {"-0", CfgInPlain, "-0"},
      {"0.1", CfgInPlain, "0.1"},
      {"2k", CfgInHuman, UnitTools::Int64ToHumanStr(2048)},
  };
  for (const auto& c : cases) EXPECT_EQ(DynamicConfig<double>("k", c.text, c.in).StrVal(), c.printed) << c.text;
}

TEST(ConfigItemDouble, ChangesCompareAsNumbers) {
  DynamicConfig<double> item("k", "0.5");
  bool changed = true;
  // "0.50" differs from "0.5" as text only. The comparison is made on the numbers, so nothing has
  // changed.
  EXPECT_EQ(item.SetStr("0.50", &changed), LormErr_OK);
  EXPECT_FALSE(changed);
  EXPECT_EQ(item.SetStr("0.6", &changed), LormErr_OK);
  EXPECT_TRUE(changed);
  EXPECT_EQ(item.Val(), 0.6);

  DynamicConfig<double> zero("k", "0");
  // Negative zero equals zero, so no change is reported, but the new value is stored all the same,
  // as the sign bit shows.
  EXPECT_EQ(zero.SetStr("-0", &changed), LormErr_OK);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(std::signbit(zero.Val()));

  DynamicConfig<double> copy;
  // The value that changes are measured against has to be copied too; otherwise setting 0.6 again
  // would count as a change from the empty item's zero.
  copy = item;
  EXPECT_EQ(copy.Val(), 0.6);
  EXPECT_EQ(copy.SetStr("0.6", &changed), LormErr_OK);
  EXPECT_FALSE(changed);
}

TEST(ConfigItemIntSet, ReadsListsAndRanges) {
  struct Case {
    std::string text;
    cfg::IntSet value;
    std::string printed;
  };
  // A reversed range gives nothing, and repeated or empty entries vanish. In "-2" the missing
  // start counts as 0, which makes it the range 0 to 2 and not a negative number. The last case
  // ends at the largest int, where a loop counting an int past the end would overflow.
  const Case cases[] = {
      {"1,3-5", {1, 3, 4, 5}, "1,3,4,5"},
      {"5-3", {}, ""},
      {"2,2,,2", {2}, "2"},
      {"", {}, ""},
      {"-2", {0, 1, 2}, "0,1,2"},
      {"a", {0}, "0"},
      {"7,1-2,,", {1, 2, 7}, "1,2,7"},
      {"2147483646-2147483647", {2147483646, 2147483647}, "2147483646,2147483647"},
  };
  for (const auto& c : cases) {
    StaticConfig<cfg::IntSet> item("cpu_whitelist", c.text);
    EXPECT_EQ(item.Val(), c.value) << "'" << c.text << "'";
    EXPECT_EQ(item.StrVal(), c.printed) << "'" << c.text << "'";
    // A later load replaces the whole set.
    ASSERT_EQ(item.InitStr("9", true, nullptr), LormErr_OK);
    // The new set must not be merged with the old one: after "1,3-5" a load of "9" leaves 9 alone.
    EXPECT_EQ(item.Val(), cfg::IntSet{9});
  }
  // With human input each member is printed with its own unit, still joined by commas.
  EXPECT_EQ(StaticConfig<cfg::IntSet>("k", "1024,2048", CfgInHuman).StrVal(),
            UnitTools::Int64ToHumanStr(1024) + "," + UnitTools::Int64ToHumanStr(2048));
}

TEST(ConfigItemIntSet, AcceptsEveryFormAndRefusesRunTimeSets) {
  StaticConfig<cfg::IntSet> item("cpu_whitelist", "1,2");
  // Any text passes for a set and comes back untouched; even the zeros in "007" stay, unlike those
  // of an unsigned number.
  ExpectFormatChecks(item, {{"", true, ""}, {"x-y,,", true, "x-y,,"}, {"007", true, "007"}});
  bool changed = true;
  // A set can be loaded but not changed at run time. The refusal leaves the members and the
  // caller's flag alone.
  EXPECT_EQ(item.SetStr("3", &changed), LormErr_NotSupported);
  EXPECT_TRUE(changed);
  EXPECT_EQ(item.Val(), (cfg::IntSet{1, 2}));
  EXPECT_FALSE(item.IsDynamic());

  // A converter replaces the list reading, and may refuse.
  StaticConfig<cfg::IntSet> only_one("k", "4", CfgInPlain, [](std::string& text, cfg::IntSet& value) {
    if (text.find(',') != std::string::npos) return false;
    // Only adds to the set it is given, so a result of exactly {4} means that the set was empty
    // when the converter got it.
    value.insert(StringTk::StrToInt(text));
    return true;
  });
  EXPECT_EQ(only_one.Val(), cfg::IntSet{4});
  // The text with a comma is refused before anything is inserted, and the item keeps the 4 from
  // its default.
  EXPECT_EQ(only_one.InitStr("1,2", false, &changed), LormErr_InvalidArgument);
  EXPECT_EQ(only_one.Val(), cfg::IntSet{4});
}

}  // namespace
