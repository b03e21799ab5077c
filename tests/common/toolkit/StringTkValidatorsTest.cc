/*
 * Runs StringTk's validators, its range-checked uint32 parser and its UTF-8 check over tables of
 * literal inputs. Validators that share one signature sit as rows in a single table that one loop
 * walks; the templated integer check, the parser and the UTF-8 check have tests of their own.
 * Inputs cluster around limits, where one step more flips the answer, and a failed check prints
 * the text that caused it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/toolkit/StringTk.h"

namespace {

using Validator = bool (*)(const std::string&);

struct ValidatorCases {
  const char* name;
  // A plain function pointer: a lambda with captures does not fit in a row.
  Validator validator;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
};

// The signed checks differ on purpose in this table: Int16 takes "+32767" and zero padding, while
// Int32 and Int64 refuse "+1" and Int64 also refuses a 1 padded to 20 digits. Unifying them would
// break rows here.
TEST(StringTkValidators, NumberLimitsSignsAndZeros) {
  // Some rejected values would pass if a check let the number wrap: 5000000000 modulo 2^32 is
  // 705032704, a fine uint32. Double stops at 2^53 - 1, so 9007199254740991 passes and
  // 9007199254740992 does not, and 15 decimals after "0." pass where 16 fail.
  const ValidatorCases table[] = {
      {"Uint8", StringTk::IsValidUint8, {"255", "0", "000", "0255"}, {"256", "+1", "-0", "", " 1", "1 ", "2550"}},
      {"Uint16", StringTk::IsValidUint16, {"65535", "00065535"}, {"65536", "99999"}},
      {"Uint32", StringTk::IsValidUint32, {"4294967295", "0"}, {"4294967296", "5000000000", "-1"}},
      {"Uint64",
       StringTk::IsValidUint64,
       {"18446744073709551615", "0018446744073709551615"},
       {"18446744073709551616", "99999999999999999999", "1a"}},
      {"Int16",
       StringTk::IsValidInt16,
       {"-32768", "+32767", "-0000", "0", "00032767"},
       {"32768", "-32769", "-", "+", "", "+-1", "1-"}},
      {"Int64",
       StringTk::IsValidInt64,
       {"9223372036854775807", "-9223372036854775808", "1999999999999999999", "0", "-0"},
       {"9223372036854775808", "-9223372036854775809", "-9999999999999999999", "+1", "00000000000000000001", "", "-",
        " 1", "1.0"}},
      {"Int32", StringTk::IsValidInt32, {"2147483647", "-2147483648", "-0"}, {"2147483648", "-2147483649", "+1", ""}},
      {"Double",
       StringTk::IsValidDouble,
       {"-0.5", "5.", "+3.25", "0009007199254740991.5", "1999999999999999", "0.123456789012345", "9007199254740991"},
       {".5", "1e5", "1.2.3", "--5", "9007199254740992", "0.1234567890123456", "", "-", "inf", "nan", "1 ", "+-1",
        "1.-5"}},
      {"Bool",
       StringTk::IsValidBool,
       {"1", "y", "on", "yes", "true", "0", "n", "off", "no", "false"},
       {"TRUE", "Yes", "", "2", "true "}},
      {"Permission",
       StringTk::IsValidPermission,
       {"755", "0644", "000", "7777"},
       {"75", "0888", "07555", "", "755\n", "-755"}},
      {"TimeOfDay",
       StringTk::IsTimeOfDay,
       {"00:00", "23:59", "07:05", "12:30"},
       {"24:00", "12:60", "7:05", "07:5", "0a:00", "12:30:00", "", ":", "12", "+1:00", " 12:30", "12:30 ", "99:99"}},
  };
  for (const ValidatorCases& cases : table) {
    for (const std::string& text : cases.accepted) EXPECT_TRUE(cases.validator(text)) << cases.name << " '" << text << "'";
    for (const std::string& text : cases.rejected) EXPECT_FALSE(cases.validator(text)) << cases.name << " '" << text << "'";
  }
}

// Padding does not count against the length here: 22 characters pass because the value is still
// the int64 maximum. Either sign is refused, even "+".
TEST(StringTkValidators, NonnegativeNum) {
  for (const char* yes : {"0009223372036854775807", "0", "000", "42"})
    EXPECT_TRUE(StringTk::IsValidNonnegativeNum<int64_t>(yes)) << yes;
  for (const char* no : {"9223372036854775808", "", "-1", "+1", "1 "})
    EXPECT_FALSE(StringTk::IsValidNonnegativeNum<int64_t>(no)) << no;
}

// Two refusals are told apart: text that is no uint32 at all, such as 4294967296, and a number
// outside the inclusive range. "70" parses but exceeds 64, so the verdict carries 0, not 70.
TEST(StringTkValidators, ToUint32Verdicts) {
  struct Case {
    const char* text;
    uint32_t min;
    uint32_t max;
    uint32_t number;
    const char* message;
    bool ok;
  };
  const Case cases[] = {
      {"70", 1, 64, 0, "Out of range [1,64]", false},
      {"0", 1, 64, 0, "Out of range [1,64]", false},
      {"-1", 1, 64, 0, "Not a valid uint32", false},
      {"4294967296", 0, 4294967295u, 0, "Not a valid uint32", false},
      {"64", 1, 64, 64, "", true},
      {"1", 1, 64, 1, "", true},
      {"0004294967295", 0, 4294967295u, 4294967295u, "", true},
  };
  for (const Case& c : cases) {
    StringTk::Uint32Verdict verdict = StringTk::ToUint32(c.text, c.min, c.max);
    EXPECT_EQ(verdict.number, c.number) << c.text;
    EXPECT_EQ(verdict.message, c.message) << c.text;
    EXPECT_EQ(verdict.ok, c.ok) << c.text;
  }
}

TEST(StringTkValidators, Utf8AcceptsWellFormedOnly) {
  // The last entry passes its length, since building it from the bare literal would stop at the
  // zero byte and test only "a".
  const std::string accepted[] = {
      "",
      "plain ascii",
      "\xC3\xA9",          // U+00E9
      "\xE2\x82\xAC",      // U+20AC
      "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
      "\xEE\x80\x80",      // U+E000, just above them
      "\xF0\x9F\x98\x80",  // U+1F600
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      std::string("a\0b", 3),
  };
  // An overlong form spends more bytes than the code point needs: C0 AF carries the bits of 0x2F,
  // which is "/" in one byte.
  const std::string rejected[] = {
      "\xC3",              // cut off
      "\xFF",
      "\x80",              // continuation byte where a sequence starts
      "\xC3\x28",          // second byte is not a continuation
      "\xC0\xAF",          // overlong "/"
      "\xC1\xBF",          // overlong
      "\xE0\x80\xAF",      // overlong "/"
      "\xE0\x9F\xBF",      // overlong U+07FF
      "\xF0\x80\x80\xAF",  // overlong "/"
      "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
      "\xED\xA0\x80",      // U+D800, a surrogate
      "\xED\xBF\xBF",      // U+DFFF, a surrogate
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",
      "\xE2\x82",          // cut off
      "\xF0\x9F\x98",      // cut off
      "ok\xE2\x82\x41",    // third byte not a continuation
  };
  // PrintToString escapes unprintable bytes, so a failure message stays readable.
  for (const std::string& text : accepted) EXPECT_TRUE(StringTk::IsValidUTF8(text)) << testing::PrintToString(text);
  for (const std::string& text : rejected) EXPECT_FALSE(StringTk::IsValidUTF8(text)) << testing::PrintToString(text);
}

}  // namespace
