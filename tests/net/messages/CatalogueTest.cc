// The generic checks over every class of the catalogue list, the factory
// over the single-value answers, and what a failed decode leaves in the log.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/CatalogueCreator.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"
#include "net/messages/osd/MirrorPingMsgEx.h"
#include "support/MessageChecks.h"

#define LORM_MSG(type, cls, name, table)
#include "net/messages/Messages.def"
#undef LORM_MSG

namespace {

const std::vector<msgcheck::Row>& Rows() {
  static const std::vector<msgcheck::Row> rows = {
#define LORM_MSG(type, cls, name, table) LORM_MSG_CHECK_ROW(type, cls, name, table)
#include "net/messages/Messages.def"
#undef LORM_MSG
  };
  return rows;
}

class CatalogueTest : public testing::TestWithParam<msgcheck::Row> {};

TEST_P(CatalogueTest, RowHoldsForEveryFlagCombination) {
  const msgcheck::Row& row = GetParam();
  EXPECT_TRUE(row.check(row, &CreateCatalogueMessage));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<msgcheck::Row>& info) {
                           // A test name takes letters, digits and '_' only: "ns::Cls" becomes "ns__Cls".
                           std::string name = info.param.cls;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The single-value answers a peer may send, written down apart from the list
// the catalogue is generated from, so a row dropped from that list shows.
TEST(CatalogueFactoryTest, CreatesEverySingleValueAnswer) {
  const uint16_t types[] = {
      4003, 1030, 1042, 1144, 3010, 3014, 4009, 1014, 1028, 1056, 1058, 1069, 1092, 1094, 1108, 1110, 1114,
      1118, 1120, 1128, 1130, 1132, 1134, 1136, 1138, 1156, 1158, 1160, 1168, 1179, 1181, 1185, 1187, 1189,
      1191, 1195, 1197, 1211, 1219, 2004, 2008, 2012, 2020, 2026, 2040, 2044, 2048, 2056, 2058, 2064, 2070,
      2072, 2076, 2078, 2082, 2084, 2088, 2096, 2100, 2106, 2108, 2112, 2114, 2116, 2124, 2130, 2132, 2142,
      2144, 2150, 2156, 2158, 2160, 2176, 2182, 2200, 3026, 3028, 3030, 3032, 3034, 7118, 9004, 9006,
  };
  NetMessageFactory factory(&CreateCatalogueMessage);
  for (uint16_t type : types) {
    std::unique_ptr<NetMessage> msg = factory.CreateMessage(type);
    EXPECT_EQ(msg->msg_type, type) << "type " << type;
    EXPECT_EQ(msg->ToStr(), "NoMsgDetails") << "type " << type;
    EXPECT_EQ(msg->GetFeatureMask(), 0) << "type " << type;
    EXPECT_FALSE(msg->IsSupportMirroring()) << "type " << type;
  }
  EXPECT_EQ(factory.CreateMessage(uint16_t{2003})->msg_type, 0) << "a request type is no answer";
}

// Received types that the agent handles come out of the factory as their
// handler classes, so the servers run the handler and not the plain class's
// "not handled".
TEST(CatalogueFactoryTest, ReceivedTypesWithHandlersAreCreatedAsTheHandler) {
  NetMessageFactory factory(&CreateCatalogueMessage);
  EXPECT_NE(dynamic_cast<GetAllMgrIpRespMsgEx*>(factory.CreateMessage(GetAllMgrIpRespMsg::kType).get()), nullptr);
  EXPECT_NE(dynamic_cast<MirrorPingMsgEx*>(factory.CreateMessage(MirrorPingMsg::kType).get()), nullptr);
}

// The ping is the one request of the response table (its handler answers
// with the pong); the answers of the agent's own table are not in it.
TEST(CatalogueFactoryTest, ResponseTableHoldsThePingButNotTheAgentsOwnAnswers) {
  NetMessageFactory factory(&CreateCatalogueMessage);
  EXPECT_NE(dynamic_cast<MirrorPingMsgEx*>(factory.CreateResponseMessage(MirrorPingMsg::kType).get()), nullptr);
  EXPECT_EQ(factory.CreateResponseMessage(1221), nullptr);
  EXPECT_EQ(factory.CreateMessage(uint16_t{1221})->msg_type, 1221);
}

// A payload may carry credentials: a failed decode names the type and the
// length, never the bytes.
TEST(DecodeFailureLogTest, NamesTypeAndLengthOnly) {
  LogCapture capture(Log_DBG);
  SpecialRespMsg msg;
  const char secret[] = "s3cr3t-access-key";
  msg.text_value = StrView::Of(secret);
  std::vector<char> frame = MsgLib::CreateMsgBuf(msg);
  frame.back() = 'X';  // the terminator of the text
  NetMessageFactory factory(&CreateCatalogueMessage);
  EXPECT_EQ(factory.CreateMessage(frame.data(), frame.size())->msg_type, 0);
  std::string log;
  for (const std::string& line : capture.Lines()) log += line + "\n";
  std::string payload_len = std::to_string(frame.size() - kNetMessageHeaderSize);
  EXPECT_NE(log.find("Failed to decode msg=SpecialResp payload=" + payload_len), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

}  // namespace
