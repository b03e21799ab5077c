// The handler that hands a client's SLA answer to the SLA data receiver, and
// the client check it asks of every sender.
#include "stats/GetSlaInfoRespMsgEx.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"

namespace {

// A handler without its receiver or its client check cannot be built: no
// answer is ever dropped, or let through, for want of one.
static_assert(!std::is_default_constructible_v<GetSlaInfoRespMsgEx>);
static_assert(!std::is_constructible_v<GetSlaInfoRespMsgEx, SlaDataReceiver&>);
static_assert(!std::is_constructible_v<GetSlaInfoRespMsgEx, ClientAddressCheck&>);

SlaData Record(const std::string& path) {
  SlaData d;
  d.entry_id_first = 1;
  d.wiops = 11;
  d.table4[8] = {47, 48};
  d.path = path;
  return d;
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
  RecordingReceiver receiver_;
  FakeClients clients_;
  DatagramFrom client_{2};
  NetMessage::RespCtx& ctx_ = client_.ctx;
};

TEST_F(GetSlaInfoRespMsgExTest, HandsACopyOfTheRecordsToTheReceiver) {
  GetSlaInfoRespMsgEx msg(receiver_, clients_);
  msg.records = {Record("/d"), Record("/e")};
  EXPECT_TRUE(msg.Process(ctx_));
  EXPECT_EQ(receiver_.calls, 1);
  EXPECT_EQ(receiver_.received, msg.records);
  EXPECT_EQ(msg.records.size(), 2u) << "the message keeps its own records";

  GoldenDecode decode;
  GetSlaInfoRespMsgEx empty(receiver_, clients_);
  ASSERT_TRUE(decode(empty, 0, "05000000 08000000 00000000"));
  EXPECT_TRUE(empty.Process(ctx_));
  EXPECT_EQ(receiver_.calls, 2) << "an empty answer is handed on too";
  EXPECT_TRUE(receiver_.received.empty());
}

TEST_F(GetSlaInfoRespMsgExTest, LogsTheSenderOnlyAtDebugLevel) {
  GetSlaInfoRespMsgEx msg(receiver_, clients_);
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

// Only a datagram from a known client reaches the receiver; any other sender
// -- an unknown address, a connection -- is refused with a WARN naming it.
TEST_F(GetSlaInfoRespMsgExTest, OnlyKnownClientsReachTheReceiver) {
  GetSlaInfoRespMsgEx msg(receiver_, clients_);
  msg.records = {Record("/d")};
  DatagramFrom stranger(3);
  NetMessage::RespCtx over_connection;
  struct Case {
    const char* what;
    NetMessage::RespCtx* ctx;
    const char* from;
  };
  const Case cases[] = {
      {"an unknown address", &stranger.ctx, "from=127.0.0.3"},
      {"a connection", &over_connection, "from="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture capture(Log_INFO);
    EXPECT_TRUE(msg.Process(*c.ctx));
    EXPECT_EQ(receiver_.calls, 0);
    EXPECT_EQ(
        capture.Find("WARN", std::string("Refused a get sla ack msg from an address of no known client. ") + c.from)
            .size(),
        1u);
  }
  LogCapture capture(Log_INFO);
  EXPECT_TRUE(msg.Process(client_.ctx));
  EXPECT_EQ(receiver_.calls, 1);
  EXPECT_TRUE(capture.Find("WARN", "Refused").empty());
}

// Forged datagrams cost their sender nothing: a flood of them writes a few
// refusal lines per second, not one per datagram.
TEST_F(GetSlaInfoRespMsgExTest, AFloodOfStrangersIsLoggedAFewLinesPerSecond) {
  GetSlaInfoRespMsgEx msg(receiver_, clients_);
  msg.records = {Record("/d")};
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

}  // namespace
