/*
 * Fixes the exact behaviour of the string helpers: number formatting and lenient parsing,
 * splitting and joining, small edits, time texts and address texts. Most tests are tables of
 * inputs and results, many of them edge cases such as empty text, overflow and stray characters.
 * Helpers that write into a caller's object are given one with old content, which shows whether
 * they append or replace.
 */
#include "common/toolkit/StringTk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "common/toolkit/LogCapture.h"

namespace {

TEST(StringTkNumberToText, Formats) {
  EXPECT_EQ(StringTk::IntToStr(-42), "-42");
  EXPECT_EQ(StringTk::UIntToStr(4294967295u), "4294967295");
  EXPECT_EQ(StringTk::UIntToHexStr(0x1F), "1F");
  EXPECT_EQ(StringTk::UIntToHexStr(0), "0");
  EXPECT_EQ(StringTk::UInt16ToHexStr(0xABCD), "ABCD");
  EXPECT_EQ(StringTk::Int64ToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(StringTk::UInt64ToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(StringTk::UInt64ToHexStr(0xDEADBEEFCAFEull), "DEADBEEFCAFE");
  // Sort texts are padded to 20 digits, the length of the largest 64-bit value, so comparing them
  // as text orders them as numbers.
  EXPECT_EQ(StringTk::UInt64ToSortStr(0), "00000000000000000000");
  EXPECT_EQ(StringTk::UInt64ToSortStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(StringTk::UInt64ToSortStr(42), "00000000000000000042");
  EXPECT_EQ(StringTk::DoubleToStr(2.5), "2.500");
  EXPECT_EQ(StringTk::DoubleToStr(2.5, 1), "2.5");
  EXPECT_EQ(StringTk::DoubleToStr(2.0, 0), "2");
  EXPECT_EQ(StringTk::BoolToStr(true), "true");
  EXPECT_EQ(StringTk::BoolToStr(false), "false");
}

// The full text would have 41 digits, a point and three decimals, 45 characters in all; the cut
// drops the end and reports nothing.
TEST(StringTkNumberToText, LongDoubleIsCutTo31Characters) {
  std::string text = StringTk::DoubleToStr(1e40);
  EXPECT_EQ(text.size(), 31u);
  EXPECT_EQ(text, std::string("10000000000000000303786028427003666890752.000").substr(0, 31));
}

// Leading blanks are skipped, reading stops at the first character that does not fit, and no
// digits at all give 0. The 64-bit readings clamp on overflow, while the 32-bit results equal the
// low half of the 64-bit ones: 4294967297 is 2^32 + 1 and gives 1, and the clamped INT64_MIN gives
// 0.
TEST(StringTkTextToNumber, LenientReadings) {
  struct Case {
    const char* text;
    int as_int;
    int64_t as_int64;
    unsigned as_uint;
    uint64_t as_uint64;
  };
  const Case cases[] = {
      {"42", 42, 42, 42, 42},
      {" 42abc", 42, 42, 42, 42},
      {"abc", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-1", -1, -1, 4294967295u, 18446744073709551615ull},
      {"4294967297", 1, 4294967297, 1, 4294967297ull},
      {"99999999999", 1215752191, 99999999999, 1215752191u, 99999999999ull},
      {"99999999999999999999", -1, INT64_MAX, 4294967295u, UINT64_MAX},
      {"-99999999999999999999", 0, INT64_MIN, 4294967295u, UINT64_MAX},
      {"+7", 7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringTk::StrToInt(c.text), c.as_int) << c.text;
    EXPECT_EQ(StringTk::StrToInt64(c.text), c.as_int64) << c.text;
    EXPECT_EQ(StringTk::StrToUInt(c.text), c.as_uint) << c.text;
    EXPECT_EQ(StringTk::StrToUInt64(c.text), c.as_uint64) << c.text;
  }
}

TEST(StringTkTextToNumber, HexAndOctal) {
  EXPECT_EQ(StringTk::StrHexToUInt("ff"), 255u);
  EXPECT_EQ(StringTk::StrHexToUInt("FF"), 255u);
  EXPECT_EQ(StringTk::StrHexToUInt("0x1f"), 31u);
  EXPECT_EQ(StringTk::StrHexToUInt("1FG"), 31u);
  EXPECT_EQ(StringTk::StrHexToUInt("zz"), 0u);
  // The low 32 bits and a clamp to the maximum are the same number here, so this line does not
  // tell the two apart.
  EXPECT_EQ(StringTk::StrHexToUInt("1FFFFFFFF"), 0xFFFFFFFFu);
  // Octal 755 is 7 * 64 + 5 * 8 + 5 = 493.
  EXPECT_EQ(StringTk::StrOctalToUInt("755"), 493u);
  EXPECT_EQ(StringTk::StrOctalToUInt("8"), 0u);
}

// The whole text must match one of the accepted words, in upper or lower case. Nothing is trimmed,
// so "1 " is false, and an unknown word is false instead of an error.
TEST(StringTkTextToNumber, StrToBool) {
  for (const char* yes : {"TRUE", "true", "Yes", "y", "Y", "On", "1"}) EXPECT_TRUE(StringTk::StrToBool(yes)) << yes;
  for (const char* no : {"1 ", "2", "enable", "", "0", "false", "yess"}) EXPECT_FALSE(StringTk::StrToBool(no)) << no;
}

// Bytes are written as numbers, so 65 does not become "A". An empty list and a list holding one
// empty string both give an empty text, so the join cannot be undone in that case.
TEST(StringTkLists, JoinWithComma) {
  std::vector<uint16_t> v16{1, 65535, 0};
  std::list<uint16_t> l16{7, 8};
  std::vector<uint8_t> v8{65, 0, 255};
  std::vector<std::string> strs{"a", "", "b"};
  std::vector<uint16_t> empty16;
  std::vector<std::string> empty_strs;
  std::vector<std::string> one_empty{""};
  EXPECT_EQ(StringTk::UInt16VecToStr(&v16), "1,65535,0");
  EXPECT_EQ(StringTk::UInt16ListToStr(&l16), "7,8");
  EXPECT_EQ(StringTk::UInt8VecToStr(&v8), "65,0,255");
  EXPECT_EQ(StringTk::StrVecToStr(&strs), "a,,b");
  EXPECT_EQ(StringTk::UInt16VecToStr(&empty16), "");
  EXPECT_EQ(StringTk::StrVecToStr(&empty_strs), "");
  EXPECT_EQ(StringTk::StrVecToStr(&one_empty), "");
}

// Empty pieces are dropped, and with trimming on the check comes after the trim, so a piece of one
// blank goes too. A vertical tab is not trimmed and survives as a piece. Vector and list must
// agree.
TEST(StringTkSplit, ExplodeSkipsEmptyPiecesAndAppends) {
  struct Case {
    const char* text;
    bool trim;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {",a,,b,", false, {"a", "b"}},
      {"", false, {}},
      {",", false, {}},
      {"abc", false, {"abc"}},
      {" a , ,b", true, {"a", "b"}},
      {" a , ,b", false, {" a ", " ", "b"}},
      {"a,\v,b", true, {"a", "\v", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> vec{"kept"};
    std::list<std::string> list{"kept"};
    StringTk::explodeEx(c.text, ',', c.trim, &vec);
    StringTk::explodeEx(c.text, ',', c.trim, &list);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(vec, expected) << c.text;
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected) << c.text;
  }
  std::vector<std::string> plain;
  StringTk::explode("x/y//z", '/', &plain);
  EXPECT_EQ(plain, (std::vector<std::string>{"x", "y", "z"}));
}

// The flag trims each element and then skips the empty ones. Without it they keep their place, so
// two empty strings still give one separator.
TEST(StringTkSplit, Implode) {
  EXPECT_EQ(StringTk::implode(',', {"a", "", "b"}, false), "a,,b");
  EXPECT_EQ(StringTk::implode(',', {"a", "", "b"}, true), "a,b");
  EXPECT_EQ(StringTk::implode(',', {" a ", "  ", "b"}, true), "a,b");
  EXPECT_EQ(StringTk::implode(',', {}, false), "");
  EXPECT_EQ(StringTk::implode(',', {""}, false), "");
  EXPECT_EQ(StringTk::implode(',', {"", ""}, false), ",");
}

// Values are cut to 16 bits: 70000 - 65536 = 4464. A piece that is not a number becomes 0, but an
// empty piece adds nothing, so the second call leaves the size at 4.
TEST(StringTkSplit, StrToUInt16Vec) {
  std::vector<uint16_t> out{9};
  StringTk::StrToUInt16Vec("1,x,70000", &out);
  EXPECT_EQ(out, (std::vector<uint16_t>{9, 1, 0, 4464}));
  StringTk::StrToUInt16Vec(",,", &out);
  EXPECT_EQ(out.size(), 4u);
}

// The split is at the first dot only. Both outputs are overwritten even when their part is empty,
// and a text without a dot goes wholly to the left.
TEST(StringTkSplit, SplitStringByDot) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
  };
  const Case cases[] = {{"1.2.3", "1", "2.3"}, {".5", "", "5"}, {"abc", "abc", ""}, {"5.", "5", ""}, {"", "", ""}};
  for (const Case& c : cases) {
    std::string left = "old";
    std::string right = "old";
    StringTk::SplitStringByDot(c.text, left, right);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

// The vertical tab, the form feed and bytes above 0x7F must stay; cutting the latter could damage
// multi-byte characters. Blanks inside the text are kept as well.
TEST(StringTkEdits, TrimRemovesOnlyTheFourBlanks) {
  EXPECT_EQ(StringTk::trim(" \t\r\nabc \t\r\n"), "abc");
  EXPECT_EQ(StringTk::trim(" \t "), "");
  EXPECT_EQ(StringTk::trim("\va\f"), "\va\f");
  EXPECT_EQ(StringTk::trim("\xA0x\xC3"), "\xA0x\xC3");
  EXPECT_EQ(StringTk::trim(" a b "), "a b");
}

// One enclosing pair is removed, and only when there is a quote at both ends. A lone quote is not
// a pair, although it is both first and last character.
TEST(StringTkEdits, StripQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"abc\"", "abc"}, {"\"", "\""}, {"\"\"", ""}, {"\"a\"b\"", "a\"b"}, {"\"abc", "\"abc"}, {"", ""}};
  for (auto [in, out] : cases) {
    std::string text = in;
    StringTk::Strip(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(StringTkEdits, SmallEdits) {
  std::string text = "abcabc";
  // Only the first match goes: removing "bc" at index 1 of "abcabc" leaves "aabc".
  StringTk::FindAndErase(text, "bc");
  EXPECT_EQ(text, "aabc");
  StringTk::FindAndErase(text, "zz");
  EXPECT_EQ(text, "aabc");

  // The two zero strippers differ only for the empty text, which the first turns into "0" and the
  // second leaves empty. Both keep one zero of "000".
  const std::tuple<const char*, const char*, const char*> zeros[] = {
      {"", "0", ""}, {"000", "0", "0"}, {"0010", "10", "10"}, {"7", "7", "7"}, {"0a", "a", "a"}};
  for (auto [in, leading, extra] : zeros) {
    EXPECT_EQ(StringTk::RemoveLeadingZeros(in), leading) << in;
    EXPECT_EQ(StringTk::RemoveExtraZero(in), extra) << in;
  }

  // Each comma gets a backslash in front, but backslashes already there are not escaped. The input
  // a,b\,c therefore becomes a\,b\\,c.
  EXPECT_EQ(StringTk::EscapeComma("a,b\\,c"), "a\\,b\\\\,c");
  EXPECT_EQ(StringTk::StrCaseCmp("ABC", "abc"), 0);
  EXPECT_LT(StringTk::StrCaseCmp("abc", "ABD"), 0);
  EXPECT_GT(StringTk::StrCaseCmp("b", "A"), 0);
}

TEST(StringTkEdits, IsDigital) {
  // The long text exceeds 64 bits, so passing this check does not mean that the number fits an
  // integer type.
  for (const char* yes : {"007", "0", "1234567890123456789012345"}) EXPECT_TRUE(StringTk::IsDigital(yes)) << yes;
  for (const char* no : {"", "+1", "1 ", "1.0", "-1", "a"}) EXPECT_FALSE(StringTk::IsDigital(no)) << no;
  // The literal is split in two so that the compiler does not read \02 as one octal escape; the
  // length of 3 keeps the zero byte in the string.
  EXPECT_FALSE(StringTk::IsDigital(std::string("1\0" "2", 3)));
}

// Each unit takes what the larger ones leave: 90061 = 86400 + 3600 + 60 + 1. The units stay plural
// for 1, and a negative span keeps its sign in the remainder.
TEST(StringTkTime, TimespanToStr) {
  const std::pair<int64_t, const char*> cases[] = {
      {59, "0 days, 0 hours, 0 minutes, 59 seconds"},
      {90061, "1 days, 1 hours, 1 minutes, 1 seconds"},
      {125, "0 days, 0 hours, 2 minutes, 5 seconds"},
      {3600, "0 days, 1 hours, 0 minutes, 0 seconds"},
      {0, "0 days, 0 hours, 0 minutes, 0 seconds"},
      {-5, "0 days, 0 hours, 0 minutes, -5 seconds"},
      {86400 * 3, "3 days, 0 hours, 0 minutes, 0 seconds"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(StringTk::TimespanToStr(seconds), text) << seconds;
}

TEST(StringTkTime, TimeToStrShapeAndMilliseconds) {
  // "Nov14 22:13:20.005": month, day, blank, time of day, milliseconds.
  std::string five = StringTk::TimeToStr(1700000000, 5);
  ASSERT_EQ(five.size(), 18u) << five;
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(five[0]))) << five;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(five[3])) && std::isdigit(static_cast<unsigned char>(five[4])))
      << five;
  EXPECT_EQ(five[5], ' ') << five;
  EXPECT_EQ(five[8], ':') << five;
  EXPECT_EQ(five[11], ':') << five;
  EXPECT_EQ(five.substr(five.size() - 4), ".005");
  // Milliseconds are padded to three digits but neither cut nor carried: 1234 is printed in full
  // and the seconds before it stay the same.
  std::string many = StringTk::TimeToStr(1700000000, 1234);
  EXPECT_EQ(many.substr(many.size() - 5), ".1234");
  EXPECT_EQ(five.substr(0, five.size() - 4), many.substr(0, many.size() - 5));
}

TEST(StringTkTime, MonoTimeShiftsByClockDifference) {
  // Real time is 1700000000.9 while the monotonic clock reads 100.2: the
  // monotonic point 50.5 then lies at 1699999951.2 of real time.
  timespec real_now{1700000000, 900000000};
  timespec mono_now{100, 200000000};
  // The clock difference, 1699999900.7, is added to the point 50.5. Both clock readings are passed
  // in, so the result does not depend on when the test runs.
  EXPECT_EQ(StringTk::MonoTimeToStrAt(50, 500000000, real_now, mono_now),
            StringTk::TimeToStr(1699999951, 200));
  // A borrow: real 10.1, monotonic 5.9, point 1.0 -> 5.2.
  EXPECT_EQ(StringTk::MonoTimeToStrAt(1, 0, timespec{10, 100000000}, timespec{5, 900000000}),
            StringTk::TimeToStr(5, 200));
  // A carry: real 10.9, monotonic 5.1, point 1.5 -> 7.3.
  EXPECT_EQ(StringTk::MonoTimeToStrAt(1, 500000000, timespec{10, 900000000}, timespec{5, 100000000}),
            StringTk::TimeToStr(7, 300));
}

// A null pointer is an accepted input for both checks and counts as not valid. Each check refuses
// the other family's addresses.
TEST(StringTkNetwork, AddressChecksAndTexts) {
  EXPECT_TRUE(StringTk::IsValidIpv4("10.0.0.1"));
  EXPECT_FALSE(StringTk::IsValidIpv4("10.0.0"));
  EXPECT_FALSE(StringTk::IsValidIpv4("::1"));
  EXPECT_FALSE(StringTk::IsValidIpv4(nullptr));
  EXPECT_TRUE(StringTk::IsValidIpv6("::1"));
  EXPECT_TRUE(StringTk::IsValidIpv6("fe80::1:2"));
  EXPECT_FALSE(StringTk::IsValidIpv6("1.2.3.4"));
  EXPECT_FALSE(StringTk::IsValidIpv6(nullptr));

  in6_addr address{};
  // A return of 1 means the text was parsed; otherwise the address would stay all zero and the
  // next check would mislead.
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &address), 1);
  EXPECT_EQ(StringTk::IPV6ToStr(address), "fe80::1");

  // Only the part up to "//" is removed, so port and path remain in the result. Without a scheme
  // the result is empty, even for a bare address.
  EXPECT_EQ(StringTk::UrlToIp("http://1.2.3.4:80/x"), "1.2.3.4:80/x");
  EXPECT_EQ(StringTk::UrlToIp("1.2.3.4"), "");
}

TEST(StringTkNetwork, IpStrToInt64ValuesAndDebugLine) {
  LogCapture log(Log_DBG);
  const std::pair<const char*, int64_t> cases[] = {
      {"1.2.3.4", 67305985},
      {"255.255.255.255", 4294967295},
      {"::1", 2},
      {"::2:0:3", (2 * 255 + 3 + 1)},
      {"::ffff:ffff:ffff:ffff", static_cast<uint32_t>(0xFFFFFFFFu * 255u + 0xFFFFFFFFu + 1u)},
      {"localhost", -1},
      {"", -1},
  };
  for (auto [text, value] : cases) EXPECT_EQ(StringTk::IpStrToInt64(text), value) << text;
  // The values come from the "::1" row; the capture has to exist before the loop to see the line.
  EXPECT_FALSE(log.Find("DBG", "IpStrToInt64 get ip_part_3=0 ip_part_4=1").empty());
}

}  // namespace
