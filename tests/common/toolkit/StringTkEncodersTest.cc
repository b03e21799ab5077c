/*
 * Checks the conversions between raw bytes and text: Base64, URI escapes, MD5 digests, hex dumps
 * and random strings. Tables fix the exact output for chosen inputs, and round trips over wide
 * byte ranges confirm that decoding undoes encoding. Inputs with zero bytes are built with an
 * explicit length, since a plain literal would end at the first one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/toolkit/StringTk.h"

namespace {

// The byte of value v sits at position v, the zero byte included, so the result is 256 long.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// One leftover byte gives two characters and two leftover bytes give three; padding only fills the
// group up to four. "M" is 0x4D: its bits 010011 and 01 filled to 010000 are 19 and 16, hence
// "TQ".
TEST(StringTkBase64, EncodeWithAndWithoutPadding) {
  struct Case {
    std::string bytes;
    const char* padded;
    const char* unpadded;
  };
  const Case cases[] = {
      {"", "", ""},
      {"M", "TQ==", "TQ"},
      {"Ma", "TWE=", "TWE"},
      {"Man", "TWFu", "TWFu"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {std::string("\xFF\xFE\x00", 3), "//4A", "//4A"},
      {std::string("\xFB\xEF", 2), "++8=", "++8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringTk::Base64Encode(c.bytes), c.padded) << c.padded;
    EXPECT_EQ(StringTk::Base64EncodeWithoutPadding(c.bytes), c.unpadded) << c.padded;
  }
}

// Trailing "=" signs are dropped before decoding, so a wrong number of them does no harm and
// "====" is empty. Inside the text, "T=Fu" reads as the values 19, 0, 5 and 46, which pack into 4C
// 01 6E.
TEST(StringTkBase64, DecodeAcceptsPaddedUnpaddedAndInnerPadding) {
  const std::pair<const char*, std::string> cases[] = {
      {"TWFu", "Man"}, {"TQ==", "M"}, {"TQ", "M"},   {"TQ=", "M"},  {"TWE=", "Ma"},
      {"TWE", "Ma"},   {"", ""},      {"====", ""}, {"//4A", std::string("\xFF\xFE\x00", 3)},
      // An "=" followed by more characters carries six zero bits.
      {"T=Fu", std::string("\x4C\x01\x6E", 3)},
  };
  for (const auto& [text, bytes] : cases) {
    Result<std::string> decoded = StringTk::Base64Decode(text);
    ASSERT_TRUE(decoded.Ok()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

// A single leftover character carries six bits, too few for a byte, so "T" and "TWFuT" fail.
// Blanks, line ends and the URL variant's "-" and "_" are refused, not skipped.
TEST(StringTkBase64, DecodeReportsBadTextsInsteadOfThrowing) {
  const std::string rejected[] = {"TWFuT", "TW Fu", "TWFu\n", "TW-u", "TW_u", "TWF\x80", "T", "T===",
                                  std::string("TW\0u", 4)};
  for (const std::string& text : rejected) {
    Result<std::string> decoded = StringTk::Base64Decode(text);
    EXPECT_FALSE(decoded.Ok()) << testing::PrintToString(text);
    EXPECT_EQ(decoded.Code(), LormErr_InvalidArgument);
    EXPECT_EQ(decoded.Text(), "attempt to decode a value not in base64 char set");
  }
}

// A step of 7 moves the remainder modulo 3 through 0, 1 and 2, so each padding form occurs. The
// bytes come from the end of the range, which puts values above 0x7F into the shortest inputs too.
TEST(StringTkBase64, RoundTripOfEveryLength) {
  std::string bytes = AllBytes();
  for (size_t length = 0; length <= bytes.size(); length += 7) {
    std::string input = bytes.substr(bytes.size() - length);
    for (const std::string& encoded : {StringTk::Base64Encode(input), StringTk::Base64EncodeWithoutPadding(input)}) {
      Result<std::string> decoded = StringTk::Base64Decode(encoded);
      ASSERT_TRUE(decoded.Ok()) << length;
      EXPECT_EQ(*decoded, input) << length;
    }
  }
}

TEST(StringTkUri, Encode) {
  const std::pair<std::string, const char*> cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"\n", "%0A"},
      {"a+b,c", "a+b,c"},
      {"!'()*-._~", "!'()*-._~"},
      {"AZaz09", "AZaz09"},
      {"%&=?#", "%25%26%3D%3F%23"},
      {std::string("\0\xFF\x80", 3), "%00%FF%80"},
      {"\"/:;<>@[\\]^`{|}", "%22%2F%3A%3B%3C%3E%40%5B%5C%5D%5E%60%7B%7C%7D"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(StringTk::URIEncode(text), encoded) << encoded;
}

// Decoding is one pass: "%2541" gives "%41", which is not decoded again. Escapes with lower-case
// hex digits and incomplete ones stay as they are.
TEST(StringTkUri, DecodeUpperCaseEscapesOnce) {
  const std::pair<const char*, std::string> cases[] = {
      {"a+b%2Fc", "a b/c"},
      {"%2f", "%2f"},
      {"%", "%"},
      {"%4", "%4"},
      {"%41", "A"},
      {"%2541", "%41"},
      {"%2B", "+"},
      {"%zz%20", "%zz "},
      {"x%", "x%"},
      {"%00", std::string(1, '\0')},
      {"%FF%e9", "\xFF%e9"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(StringTk::URIDecode(text), decoded) << text;
}

TEST(StringTkUri, EncodedTextDecodesBack) {
  // Every byte but "+", which encoding keeps and decoding reads as a blank.
  std::string bytes = AllBytes();
  bytes.erase(bytes.find('+'), 1);
  EXPECT_EQ(StringTk::URIDecode(StringTk::URIEncode(bytes)), bytes);
}

// The digest replaces what the output held, unlike the random string below, which is appended.
TEST(StringTkMd5, KnownDigestsReplaceOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (auto [text, digest] : cases) {
    std::string out = "previous content";
    StringTk::GetMD5(out, text, std::string(text).size());
    EXPECT_EQ(out, digest) << text;
  }
}

// Bytes are printed in pairs, the second of a pair first, and each pair is followed by a blank. An
// odd last byte is left out, and a null buffer gives an empty text whatever its length.
TEST(StringTkHexDump, PairsSwappedAndCapped) {
  const unsigned char three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(StringTk::HexDumpBuffer(three, 3), "0201 ");
  EXPECT_EQ(StringTk::HexDumpBuffer(three, 1), "");
  EXPECT_EQ(StringTk::HexDumpBuffer(nullptr, 10), "");
  const unsigned char four[] = {0xAB, 0xCD, 0x00, 0xFF};
  EXPECT_EQ(StringTk::HexDumpBuffer(four, 4), "cdab ff00 ");

  std::vector<unsigned char> hundred(100, 0x11);
  hundred[64] = 0x22;  // past the dumped part
  std::string dump = StringTk::HexDumpBuffer(hundred.data(), hundred.size());
  // The cap is 64 bytes, that is 32 pairs of four digits and a blank: 160 characters.
  EXPECT_EQ(dump.size(), 32u * 5);
  EXPECT_EQ(dump.find("22"), std::string::npos);
}

TEST(StringTkRandom, AppendsAlphabetCharacters) {
  std::string out = "x";
  StringTk::GenRandomAlphaDigitalStr(out, 5);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], 'x');
  // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold.
  for (char c : out.substr(1)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  for (int count : {0, -3}) {
    std::string unchanged = "abc";
    StringTk::GenRandomAlphaDigitalStr(unchanged, count);
    EXPECT_EQ(unchanged, "abc");
  }
}

}  // namespace
