// The generic checks over every class of the catalogue list (its rows come
// from the domain files, CatalogueRows.h), the factory over the single-value
// answers, and what a failed decode leaves in the log.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/CatalogueRows.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/CatalogueCreator.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/messages/osd/MirrorPingMsgEx.h"
#include "support/MessageChecks.h"

#define LORM_MSG(type, cls, name, table)
#include "net/messages/Messages.def"
#undef LORM_MSG

namespace {

class CatalogueTest : public testing::TestWithParam<msgcheck::Row> {};

// The domain files together hold every line of the top-level list, each once
// and with its own columns: a domain list without a rows file, or a rows file
// reading the wrong list, shows here.
TEST(CatalogueRowsTest, DomainFilesHoldExactlyTheList) {
  struct Line {
    uint16_t type;
    std::string cls;
    std::string name;
    MsgTable table;
    bool operator<(const Line& o) const { return type < o.type; }
    bool operator==(const Line& o) const {
      return type == o.type && cls == o.cls && name == o.name && table == o.table;
    }
  };
  const std::vector<Line> listed = {
#define LORM_MSG(type, cls, name, table) Line{type, #cls, name, MsgTable::table},
#include "net/messages/Messages.def"
#undef LORM_MSG
  };
  std::vector<Line> gathered;
  for (const msgcheck::Row& row : CatalogueRows::All()) gathered.push_back({row.type, row.cls, row.name, row.table});
  std::vector<Line> want = listed;
  std::sort(want.begin(), want.end());
  std::sort(gathered.begin(), gathered.end());
  ASSERT_EQ(gathered.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_TRUE(gathered[i] == want[i]) << "listed " << want[i].type << " " << want[i].cls << ", gathered "
                                        << gathered[i].type << " " << gathered[i].cls;
}

TEST_P(CatalogueTest, RowHoldsForEveryFlagCombination) {
  const msgcheck::Row& row = GetParam();
  EXPECT_TRUE(row.check(row, &CreateCatalogueMessage));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueTest, testing::ValuesIn(CatalogueRows::All()),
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
      1030, 1042, 1144, 3010, 3014, 4009, 1014, 1028, 1056, 1058, 1069, 1092, 1094, 1108, 1110, 1114,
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

// Received types that the agent handles without anything of the
// application's come out of the factory as their handler classes, so the
// servers run the handler and not the plain class's "not handled". The
// handlers over the application's stores and settings come from the agent's
// own factory (AgentMessageFactoryTest).
TEST(CatalogueFactoryTest, ReceivedTypesWithHandlersAreCreatedAsTheHandler) {
  NetMessageFactory factory(&CreateCatalogueMessage);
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

// Every type of the response table, written down apart from the catalogue
// list: the table answers exactly these, each with an object of its own
// type, and nothing else; the agent's own types come only from CreateMessage.
TEST(CatalogueFactoryTest, ResponseTableHoldsExactlyItsRows) {
  const std::set<uint16_t> rows = {
      1014, 1018, 1022, 1024, 1026, 1028, 1030, 1032, 1040, 1042, 1046, 1048, 1050, 1054, 1056, 1058, 1061,
      1063, 1065, 1067, 1069, 1072, 1074, 1076, 1078, 1080, 1082, 1084, 1089, 1092, 1094, 1096, 1105, 1106,
      1108, 1110, 1112, 1114, 1116, 1118, 1120, 1122, 1128, 1130, 1132, 1134, 1136, 1138, 1144, 1146, 1152,
      1154, 1156, 1158, 1160, 1164, 1166, 1168, 1170, 1179, 1181, 1183, 1185, 1187, 1189, 1191, 1193, 1195,
      1197, 1199, 1201, 1205, 1209, 1211, 1213, 1215, 1217, 1219, 1229, 2002, 2004, 2006, 2008, 2012, 2016,
      2018, 2020, 2022, 2024, 2026, 2030, 2032, 2034, 2036, 2038, 2040, 2042, 2044, 2046, 2048, 2050, 2052,
      2054, 2056, 2058, 2060, 2062, 2064, 2070, 2072, 2076, 2078, 2080, 2082, 2084, 2088, 2090, 2092, 2094,
      2096, 2098, 2100, 2106, 2108, 2110, 2112, 2114, 2116, 2118, 2120, 2122, 2124, 2126, 2128, 2130, 2132,
      2136, 2138, 2142, 2144, 2150, 2152, 2156, 2158, 2160, 2172, 2174, 2176, 2180, 2182, 2184, 2186, 2188,
      2190, 2192, 2198, 2200, 2202, 2204, 2206, 3002, 3004, 3008, 3010, 3014, 3026, 3028, 3030, 3032, 3034,
      3040, 4009, 6010, 7118, 9004, 9006, 9202,
  };
  ASSERT_EQ(rows.size(), 177u);
  NetMessageFactory factory(&CreateCatalogueMessage);
  for (uint32_t type = 0; type <= 0xFFFF; type++) {
    std::unique_ptr<NetMessage> msg = factory.CreateResponseMessage(static_cast<uint16_t>(type));
    if (rows.count(static_cast<uint16_t>(type)) == 0) {
      EXPECT_EQ(msg, nullptr) << "type " << type;
      continue;
    }
    ASSERT_NE(msg, nullptr) << "type " << type;
    EXPECT_EQ(msg->msg_type, type);
  }
  for (uint16_t type : {1020, 1174, 1221, 1227, 2134, 3049, 6005, 6006, 6008}) {
    EXPECT_EQ(factory.CreateResponseMessage(type), nullptr) << "type " << type;
    EXPECT_EQ(factory.CreateMessage(type)->msg_type, type) << "type " << type;
  }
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
