// PathInfo's field list as a message would list it.
#include <gtest/gtest.h>

#include "net/messages/records/PathInfoCodec.h"
#include "net/msg/HexBytes.h"
#include "net/msg/NetMessageEncDec.h"
#include "support/MessageChecks.h"

namespace {

// Encodes a PathInfo between two marker bytes, AA and BB, so that a codec writing or consuming a
// byte too many or too few shifts the closing marker. The test compares the payload with golden
// hex, runs the generic message checks, and then decodes the same hex into a fresh message.
class PathInfoCarrierMsg : public NetMessageEncDec<PathInfoCarrierMsg> {
 public:
  PathInfoCarrierMsg() : NetMessageEncDec(1) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->before;
    PathInfoCodec::Encode(&obj->path_info, ctx);
    ctx % obj->after;
  }
  uint8_t before = 0xAA;
  PathInfo path_info;
  uint8_t after = 0xBB;
};

TEST(PathInfoCodecTest, GoldenAndChecks) {
  struct Case {
    uint32_t id;
    const char* parent;
    const char* hex;
  };
  // The parent id is padded by its own length, not by its payload offset, which is 5 here. "ab"
  // takes 4 + 4 bytes, while "abcd" needs room for a terminator and grows to 4 + 8.
  const Case cases[] = {
      {7, "ab", "AA  07 00 00 00  02 00 00 00 61 62 00 00  BB"},
      {0x01020304, "", "AA  04 03 02 01  00 00 00 00 00 00 00 00  BB"},
      {1, "abcd", "AA  01 00 00 00  04 00 00 00 61 62 63 64 00 00 00 00  BB"},
  };
  for (const Case& c : cases) {
    PathInfoCarrierMsg msg;
    msg.path_info.id = c.id;
    msg.path_info.parent_entry_id = c.parent;
    EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(msg)), msgcheck::Hex(HexBytes(c.hex))) << c.parent;
    EXPECT_TRUE(msgcheck::CheckMessage(msg)) << c.parent;
    PathInfoCarrierMsg back;
    std::vector<char> bytes = HexBytes(c.hex);
    ASSERT_TRUE(back.DecodePayload(bytes.data(), bytes.size()));
    EXPECT_EQ(back.path_info.id, c.id);
    EXPECT_EQ(back.path_info.parent_entry_id, c.parent);
  }
}

}  // namespace
