/*
 * Compares the hashing helpers with known digests and MACs, as hex for SHA-256 and HMAC-SHA256 and
 * as base64 for MD5. Requests are signed and checked with such values, so a single wrong byte
 * matters.
 */
#include "s3/client/Hashing.h"

#include <gtest/gtest.h>

#include <string>

namespace aws {
namespace {

TEST(HashingTest, DigestsOfPublishedVectors) {
  // FIPS 180-2 and RFC 1321.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes run through many 64-byte blocks, which the short inputs above never do.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Base64 is taken over the 16 raw digest bytes, not over their hex form, hence 24 characters
  // ending in "==".
  EXPECT_EQ(Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(Md5Base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(HashingTest, HmacOfPublishedVectors) {
  // RFC 4231 (keys shorter than a block, and longer ones, which are hashed
  // first), and a key of exactly one block.
  struct Case {
    const char* what;
    // A string built from a literal ends at the first zero byte, so a key containing one would
    // need an explicit length. The lengths used here, 4, 20, 25, 64 and 131 bytes, lie on both
    // sides of the 64-byte block and on it.
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 4", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"a key of one block", std::string(64, 'k'), "data",
       "93244b031118b8060c6619e5900fcf916faefb2d8d020fecb22ae0f62275db08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // HmacSha256 returns raw bytes, so they are hex-encoded before the comparison.
    EXPECT_EQ(HexEncode(HmacSha256(c.key, c.data)), c.mac);
  }
}

}  // namespace
}  // namespace aws
