// The channel set-up frames byte for byte, as a peer reads them off a fresh
// connection.
#include "net/messages/channel/ChannelMsgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/msg/HexBytes.h"
#include "net/msg/MsgFrame.h"
#include "support/MessageChecks.h"

namespace {

// The 40-byte header as the agent builds it, for a frame of `len` bytes and
// a type given as its two little-endian bytes.
std::string Header(const std::string& len, const std::string& type) {
  return len + " 00 00 00 00 00 01 00 6C 6F 72 6D 34 30 34 00 " + type +
         " 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
}

TEST(ChannelFramesTest, FramesAreTheAgreedBytes) {
  struct Case {
    const char* what;
    std::vector<char> frame;
    std::string golden;
  };
  const Case cases[] = {
      {"indirect channel", MsgLib::CreateMsgBuf(SetChannelDirectMsg(0)), Header("2C", "A1 0F") + "00 00 00 00"},
      {"authentication value", MsgLib::CreateMsgBuf(AuthenticateChannelMsg(0x1122334455667788)),
       Header("30", "A7 0F") + "88 77 66 55 44 33 22 11"},
      {"negative authentication value", MsgLib::CreateMsgBuf(AuthenticateChannelMsg(-2)),
       Header("30", "A7 0F") + "FE FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(msgcheck::Hex(c.frame), msgcheck::Hex(HexBytes(c.golden)));
  }
}

}  // namespace
