// Golden payloads of the single-value bases and the acknowledgement, and how
// their decoders treat short, corrupt and longer payloads.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/base/AckMsg.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

// Holds payloads of small answer messages against golden bytes, then feeds their decoders exact,
// short, overlong and corrupt input. The encoding table stores a function per case that builds the
// message, so messages of different types pass through one loop by their common base. The decoding
// tests run the other way, from hex to fields, and check the success flag together with the value
// left behind.
struct GoldenCase {
  const char* what;
  std::function<std::unique_ptr<NetMessage>()> build;
  const char* hex;
};

// Takes ownership and hands the same message back. The flag and the value belong together: the
// value 0x11223344 appears in front of the payload as 44 33 22 11.
std::unique_ptr<NetMessage> WithExtra(std::unique_ptr<NetMessage> msg) {
  msg->compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
  msg->compat_extra = 0x11223344;
  return msg;
}

// These stand at namespace scope because the acknowledgements are built from views of them inside
// a function that has returned by the time the message is encoded.
const char kAbc[] = "abc";
// The view over this array is 4 bytes long, but the text ends at the first NUL, so the encoded
// length is 2.
const char kPaddedId[] = {'a', 'b', '\0', '\0'};

TEST(SimpleMsgsTest, GoldenPayloads) {
  const GoldenCase cases[] = {
      {"int",
       [] {
         auto m = std::make_unique<RemoveNodeRespMsg>();
         // A negative number in two's complement, low byte first: -2 is 0xFFFFFFFE and becomes FE
         // FF FF FF.
         m->int_value = -2;
         return std::unique_ptr<NetMessage>(std::move(m));
       },
       "FE FF FF FF"},
      {"int after the extra word",
       [] {
         auto m = std::make_unique<SetAttrRespMsg>();
         m->int_value = 7;
         return WithExtra(std::move(m));
       },
       "44 33 22 11 07 00 00 00"},
      {"int64",
       [] {
         auto m = std::make_unique<WriteChunkRespMsg>();
         m->int64_value = 0x0102030405060708;
         return std::unique_ptr<NetMessage>(std::move(m));
       },
       "08 07 06 05 04 03 02 01"},
      {"uint16",
       [] {
         auto m = std::make_unique<RegisterOsdRespMsg>();
         m->uint16_value = 0xBEEF;
         return std::unique_ptr<NetMessage>(std::move(m));
       },
       "EF BE"},
      {"empty text", [] { return std::unique_ptr<NetMessage>(std::make_unique<DebugRespMsg>()); }, "00 00 00 00 00"},
      {"ack", [] { return std::unique_ptr<NetMessage>(std::make_unique<AckMsg>(StrView::Of(kAbc))); },
       "03 00 00 00 61 62 63 00"},
      {"ack after the extra word", [] { return WithExtra(std::make_unique<AckMsg>(StrView::Of(kAbc))); },
       "44 33 22 11 03 00 00 00 61 62 63 00"},
      {"ack id cut at its first NUL",
       [] {
         return std::unique_ptr<NetMessage>(std::make_unique<AckMsg>(StrView{kPaddedId, 4}));
       },
       "02 00 00 00 61 62 00"},
      {"int and text",
       [] {
         auto m = std::make_unique<SpecialRespMsg>();
         // The code goes first as a 4-byte integer, here 3, followed by the text with its length
         // and terminator.
         m->int_value = SpecialRespCode::kNotMaster;
         m->text_value = StrView::Of("no");
         return std::unique_ptr<NetMessage>(std::move(m));
       },
       "03 00 00 00 02 00 00 00 6E 6F 00"},
  };
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(*c.build())), msgcheck::Hex(HexBytes(c.hex))) << c.what;
  }
}

struct DecodeCase {
  const char* what;
  uint8_t compat_flags;
  const char* hex;
  bool decodes;
  int32_t int_value;
};

TEST(SimpleMsgsTest, IntDecoding) {
  // 0x01 is the plain flag set and 0x03 adds the extra word. The same leading FF FF FF FF is
  // skipped under 0x03 and read as the value -1 under 0x01, so the flags must be set before
  // decoding.
  const DecodeCase cases[] = {
      {"exact", 0x01, "05 00 00 00", true, 5},
      {"trailing bytes ignored", 0x01, "05 00 00 00 AA BB CC", true, 5},
      {"short value reads 0", 0x01, "05 00 00", false, 0},
      {"extra word first", 0x03, "FF FF FF FF 06 00 00 00", true, 6},
      {"extra word only", 0x03, "FF FF FF FF", false, 0},
      {"without the extra word the first word is the value", 0x01, "FF FF FF FF 06 00 00 00", true, -1},
  };
  for (const DecodeCase& c : cases) {
    UnlinkFileRespMsg msg;
    msg.compat_flags = c.compat_flags;
    std::vector<char> bytes = HexBytes(c.hex);
    EXPECT_EQ(msg.DecodePayload(bytes.data(), bytes.size()), c.decodes) << c.what;
    EXPECT_EQ(msg.int_value, c.int_value) << c.what;
  }
}

TEST(SimpleMsgsTest, TextDecoding) {
  struct TextCase {
    const char* what;
    const char* hex;
    bool decodes;
    std::string text;
  };
  // The last length, 0xFFFFFFFF, is also the one that wraps to 0 in 32 bits once a terminator byte
  // is added, so it has to be refused despite the small sum.
  const TextCase cases[] = {
      {"text", "02 00 00 00 68 69 00", true, "hi"},
      {"empty", "00 00 00 00 00", true, ""},
      {"terminator not zero", "02 00 00 00 68 69 21", false, ""},
      {"terminator missing", "02 00 00 00 68 69", false, ""},
      {"length beyond payload", "FF FF FF FF 68 69 00", false, ""},
  };
  for (const TextCase& c : cases) {
    std::vector<char> bytes = HexBytes(c.hex);
    SpecialRespMsg msg;
    // SpecialRespMsg reads an integer before its text, so the code 4 is put in front of the bytes
    // under test.
    std::vector<char> payload = HexBytes("04 00 00 00");
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(msg.DecodePayload(payload.data(), payload.size()), c.decodes) << c.what;
    // After a failed decode the fields are not compared; the case ends with the result.
    if (!c.decodes) continue;
    EXPECT_EQ(msg.int_value, SpecialRespCode::kS3ReloadBusy) << c.what;
    EXPECT_EQ(msg.text_value.Str(), c.text) << c.what;
    if (!c.text.empty()) {
      // A view into the received bytes, not a copy.
      EXPECT_EQ(msg.text_value.data, payload.data() + 8) << c.what;
    }
  }
}

}  // namespace
