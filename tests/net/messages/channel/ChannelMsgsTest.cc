// The channel set-up messages and the control response: the generic checks
// over their catalogue rows, and their frames byte for byte.
#include "net/messages/channel/ChannelMsgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/messages/CatalogueCreator.h"
#include "net/messages/channel/SpecialRespMsg.h"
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

const std::vector<msgcheck::Row>& Rows() {
  static const std::vector<msgcheck::Row> rows = {
#define LORM_MSG(type, cls, name, table) LORM_MSG_CHECK_ROW(type, cls, name, table)
#include "net/messages/channel/Messages.def"
#undef LORM_MSG
  };
  return rows;
}

class ChannelRowTest : public testing::TestWithParam<msgcheck::Row> {};

TEST_P(ChannelRowTest, RowHoldsForEveryFlagCombination) {
  const msgcheck::Row& row = GetParam();
  EXPECT_TRUE(row.check(row, &CreateCatalogueMessage));
}

INSTANTIATE_TEST_SUITE_P(Channel, ChannelRowTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<msgcheck::Row>& info) { return std::string(info.param.cls); });

TEST(ChannelFramesTest, FramesAreTheAgreedBytes) {
  struct Case {
    const char* what;
    std::vector<char> frame;
    std::string golden;
  };
  const std::string details = "no";
  const Case cases[] = {
      {"indirect channel", MsgLib::CreateMsgBuf(SetChannelDirectMsg(0)), Header("2C", "A1 0F") + "00 00 00 00"},
      {"authentication value", MsgLib::CreateMsgBuf(AuthenticateChannelMsg(0x1122334455667788)),
       Header("30", "A7 0F") + "88 77 66 55 44 33 22 11"},
      {"negative authentication value", MsgLib::CreateMsgBuf(AuthenticateChannelMsg(-2)),
       Header("30", "A7 0F") + "FE FF FF FF FF FF FF FF"},
      {"control response", MsgLib::CreateMsgBuf(SpecialRespMsg(kSpecialRespNotMaster, details)),
       Header("33", "A9 0F") + "03 00 00 00 02 00 00 00 6E 6F 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(msgcheck::Hex(c.frame), msgcheck::Hex(HexBytes(c.golden)));
  }
}

TEST(ChannelFramesTest, ControlResponseDecodesFromItsFrame) {
  std::vector<char> frame = HexBytes(Header("35", "A9 0F") + "00 00 00 00 04 00 00 00 62 75 73 79 00 ");
  NetMessageFactory factory(&CreateCatalogueMessage);
  auto msg = factory.CreateMessage(frame.data(), frame.size());
  auto* control = dynamic_cast<SpecialRespMsg*>(msg.get());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->int_value, kSpecialRespTryAgain);
  EXPECT_EQ(control->text_value.View(), "busy");
}

TEST(SpecialRespCodeTest, NamesKnownCodesAndCallsTheRestUnknown) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "TryAgain"}, {1, "IndirectRpcError"}, {2, "Unknown"}, {3, "NotMaster"}, {4, "S3WorkerBusy"}, {-1, "Unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(SpecialRespCodeToStr(code), name) << code;
}

}  // namespace
