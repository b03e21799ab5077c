// The SLA record's layout, the two SLA answers' collections, and the handler
// that hands a client's records to the SLA data receiver.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"
#include "net/messages/stats/GetSlaInfoRespMsgEx.h"
#include "net/messages/stats/SlaMsgs.h"

namespace {

uint64_t U64At(const msgcheck::Bytes& bytes, size_t pos) {
  uint64_t value;
  memcpy(&value, bytes.data() + pos, 8);
  return value;
}

SlaData SampleSla() {
  SlaData d;
  d.entry_id_first = 1;
  d.entry_id_last = 2;
  d.entry_id_middle = 3;
  d.wiops = 11;
  d.table1[0] = {21, 22};
  d.table2[0] = {23, 24};
  d.table1[1] = {25, 26};
  d.table3[0] = {31, 32};
  d.table4[8] = {47, 48};
  d.path = "/d";
  return d;
}

TEST(SlaDataTest, TablesInterleaveEntryByEntry) {
  GetSlaInfoRespMsg msg;
  msg.records = {SampleSla()};
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  // word, collection head, 684-byte record, "/d" padded to 8.
  ASSERT_EQ(payload.size(), 4u + 8u + 684u + 8u);
  const size_t record = 12;
  EXPECT_EQ(U64At(payload, record + 12 + 7 * 8), 11u) << "wiops ends the fixed figures";
  const size_t tables = record + 12 + 8 * 8;
  EXPECT_EQ(U64At(payload, tables), 21u);
  EXPECT_EQ(U64At(payload, tables + 8), 22u);
  EXPECT_EQ(U64At(payload, tables + 16), 23u) << "table 2's entry 0 follows table 1's";
  EXPECT_EQ(U64At(payload, tables + 32), 25u) << "then entry 1 of table 1";
  EXPECT_EQ(U64At(payload, tables + 10 * 32), 31u) << "tables 3 and 4 after ten double entries";
  EXPECT_EQ(U64At(payload, tables + 10 * 32 + 8 * 32 + 16), 47u);
  EXPECT_EQ(U64At(payload, record + 684 - 8), 48u) << "the record's last counter";

  msgcheck::Block block;
  GetSlaInfoRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records.front(), SampleSla());
}

TEST(SlaDataTest, PathCutShortFailsTheAnswer) {
  GetSlaInfoRespMsg msg;
  msg.records = {SampleSla()};
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  payload.resize(payload.size() - 3);  // inside the path's padding
  msgcheck::Block block;
  GetSlaInfoRespMsg got;
  bool decoded = true;
  ASSERT_TRUE(msgcheck::DecodeInto(got, msg.Header(), payload, decoded, block));
  EXPECT_FALSE(decoded);
  EXPECT_TRUE(got.records.empty()) << "a record is kept only when it lay wholly inside the payload";
}

class RecordingReceiver : public SlaDataReceiver {
 public:
  void updateSlaDataMap(std::list<SlaData>& records) override {
    ++calls;
    received = records;
  }
  int calls = 0;
  std::list<SlaData> received;
};

// Knows the clients by the last byte of their IPv4 address.
class FakeClients : public ClientAddressCheck {
 public:
  bool IsClientAddress(const IpAddr& addr) override { return addr.type == IPADDR_IPV4 && addr.addr[3] == last_byte; }
  uint8_t last_byte = 2;
};

// A datagram's context from 127.0.0.<last_byte>.
class DatagramFrom {
 public:
  explicit DatagramFrom(uint8_t last_byte) {
    from_.sin_family = AF_INET;
    from_.sin_addr.s_addr = htonl(0x7F000000u | last_byte);
    from_.sin_port = htons(7004);
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&from_);
  }
  NetMessage::RespCtx ctx;

 private:
  sockaddr_in from_{};
};

class GetSlaInfoRespMsgExTest : public testing::Test {
 protected:
  GetSlaInfoRespMsgExTest() { GetSlaInfoRespMsgEx::InstallClientCheck(&clients_); }
  void TearDown() override {
    GetSlaInfoRespMsgEx::Install(nullptr);
    GetSlaInfoRespMsgEx::InstallClientCheck(nullptr);
  }
  RecordingReceiver receiver_;
  FakeClients clients_;
  DatagramFrom client_{2};
  NetMessage::RespCtx& ctx_ = client_.ctx;
};

TEST_F(GetSlaInfoRespMsgExTest, HandsACopyOfTheRecordsToTheReceiver) {
  GetSlaInfoRespMsgEx::Install(&receiver_);
  GetSlaInfoRespMsgEx msg;
  msg.records = {SampleSla(), SampleSla()};
  msg.records.back().path = "/e";
  EXPECT_TRUE(msg.Process(ctx_));
  EXPECT_EQ(receiver_.calls, 1);
  EXPECT_EQ(receiver_.received, msg.records);
  EXPECT_EQ(msg.records.size(), 2u) << "the message keeps its own records";

  GoldenDecode decode;
  GetSlaInfoRespMsgEx empty;
  ASSERT_TRUE(decode(empty, 0, "05000000 08000000 00000000"));
  EXPECT_TRUE(empty.Process(ctx_));
  EXPECT_EQ(receiver_.calls, 2) << "an empty answer is handed on too";
  EXPECT_TRUE(receiver_.received.empty());
}

TEST_F(GetSlaInfoRespMsgExTest, LogsTheSenderOnlyAtDebugLevel) {
  GetSlaInfoRespMsgEx::Install(&receiver_);
  GetSlaInfoRespMsgEx msg;
  {
    LogCapture capture(Log_INFO);
    EXPECT_TRUE(msg.Process(ctx_));
    EXPECT_TRUE(capture.Find("DBG", "Received a get sla ack msg.").empty());
  }
  {
    LogCapture capture(Log_DBG);
    EXPECT_TRUE(msg.Process(ctx_));
    EXPECT_EQ(capture.Find("DBG", "Received a get sla ack msg. from=").size(), 1u);
  }
}

TEST_F(GetSlaInfoRespMsgExTest, WithoutReceiverTheRecordsAreDropped) {
  GetSlaInfoRespMsgEx msg;
  msg.records = {SampleSla()};
  EXPECT_TRUE(msg.Process(ctx_));
  EXPECT_EQ(receiver_.calls, 0);
}

// Only a datagram from a known client reaches the receiver; any other sender
// -- an unknown address, a connection, any sender while no check is
// installed -- is refused with a WARN naming it.
TEST_F(GetSlaInfoRespMsgExTest, OnlyKnownClientsReachTheReceiver) {
  GetSlaInfoRespMsgEx::Install(&receiver_);
  GetSlaInfoRespMsgEx msg;
  msg.records = {SampleSla()};
  DatagramFrom stranger(3);
  NetMessage::RespCtx over_connection;
  struct Case {
    const char* what;
    NetMessage::RespCtx* ctx;
    bool with_check;
    const char* from;
  };
  const Case cases[] = {
      {"an unknown address", &stranger.ctx, true, "from=127.0.0.3"},
      {"a connection", &over_connection, true, "from="},
      {"no check installed", &client_.ctx, false, "from=127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetSlaInfoRespMsgEx::InstallClientCheck(c.with_check ? &clients_ : nullptr);
    LogCapture capture(Log_INFO);
    EXPECT_TRUE(msg.Process(*c.ctx));
    EXPECT_EQ(receiver_.calls, 0);
    EXPECT_EQ(capture.Find("WARN", std::string("Refused a get sla ack msg from an address of no known client. ") + c.from)
                  .size(),
              1u);
  }
  GetSlaInfoRespMsgEx::InstallClientCheck(&clients_);
  LogCapture capture(Log_INFO);
  EXPECT_TRUE(msg.Process(client_.ctx));
  EXPECT_EQ(receiver_.calls, 1);
  EXPECT_TRUE(capture.Find("WARN", "Refused").empty());
}

// Forged datagrams cost their sender nothing: a flood of them writes a few
// refusal lines per second, not one per datagram.
TEST_F(GetSlaInfoRespMsgExTest, AFloodOfStrangersIsLoggedAFewLinesPerSecond) {
  GetSlaInfoRespMsgEx::Install(&receiver_);
  GetSlaInfoRespMsgEx msg;
  msg.records = {SampleSla()};
  DatagramFrom stranger(3);
  LogCapture capture(Log_INFO);
  constexpr int kFlood = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; i++) EXPECT_TRUE(msg.Process(stranger.ctx));
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(receiver_.calls, 0);
  const size_t lines =
      capture.Find("WARN", "Refused a get sla ack msg from an address of no known client. from=127.0.0.3").size();
  EXPECT_GE(lines, 1u);
  // A window's lines for each window the flood may have reached into.
  const auto windows = std::chrono::duration_cast<std::chrono::seconds>(spent).count() + 2;
  EXPECT_LE(lines, LogThrottle::kLinesPerWindow * static_cast<size_t>(windows)) << "in " << windows << " windows";
}

TEST(GetSlaDataMsgTest, AllDirectoriesWithAnEmptyId) {
  GetSlaDataMsg msg;
  msg.feature_flags = GetSlaDataMsg::kAllDirs;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 00"));
  msg.feature_flags = 0;
  msg.entry_id = "1-2-3";
  EXPECT_EQ(PayloadHex(msg), GoldenHex("05000000 312D322D3300"));
}

TEST(GetSlaDataRespMsgTest, CollectionTotalMustMatch) {
  // "e", "/d", seven figures: 6 + 7 + 56 = 69 bytes, total 77 (0x4D).
  const std::string kRecord =
      "01000000 6500 02000000 2F6400 0100000000000000 0200000000000000 0300000000000000 0400000000000000 "
      "0500000000000000 0600000000000000 0700000000000000";
  for (const char* total : {"4C000000", "4E000000"}) {
    GoldenDecode decode;
    GetSlaDataRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, "00000000 " + std::string(total) + " 01000000 " + kRecord)) << total;
  }
  GoldenDecode decode;
  GetSlaDataRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "00000000 4D000000 01000000 " + kRecord));
  ASSERT_EQ(msg.records.size(), 1u);
  EXPECT_EQ(msg.records.front().entry_info, "e");
  EXPECT_EQ(msg.records.front().path, "/d");
  EXPECT_EQ(msg.records.front().mds_ops, 7u);
}

}  // namespace

namespace {

TEST(GetSlaInfoMsgTest, WholeListFlagEndsThePayload) {
  GetSlaInfoMsg all;
  EXPECT_EQ(all.msg_type, 2133);
  all.compat_flags |= NetMessage::kCompatFlagExtra;
  EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(all)), msgcheck::Hex(msgcheck::Bytes{1, 0, 0, 0}));
  GetSlaInfoMsg some;
  some.whole_list = 0;
  some.selector_1 = 1;
  some.selector_2 = 2;
  some.selector_3 = 3;
  EXPECT_EQ(msgcheck::Payload(some).size(), 16u);
}

TEST(GetSlaInfoMsgTest, DecodingFillsMissingSelectorsWithZero) {
  struct Case {
    const char* name;
    msgcheck::Bytes bytes;
    bool ok;
    uint32_t flag, s1, s2, s3;
  };
  const Case cases[] = {
      {"short", {1, 0, 0}, false, 0, 0, 0, 0},
      {"whole list, rest ignored", {2, 0, 0, 0, 7, 0, 0, 0}, true, 2, 0, 0, 0},
      {"selectors cut", {0, 0, 0, 0, 5, 0, 0, 0}, false, 0, 5, 0, 0},
      {"selectors", {0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}, true, 0, 5, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetSlaInfoMsg got;
    got.selector_2 = 99;
    std::vector<char> block(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(got.DecodePayload(block.data(), block.size()), c.ok);
    EXPECT_EQ(got.whole_list, c.flag);
    EXPECT_EQ(got.selector_1, c.s1);
    EXPECT_EQ(got.selector_2, c.s2);
    EXPECT_EQ(got.selector_3, c.s3);
  }
}

}  // namespace
