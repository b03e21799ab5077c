// The answer context of a received request: how it names the requester in
// log lines, and what a send that does not fit or takes long leaves in the
// log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/toolkit/LogCapture.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/sock/SocketSettings.h"
#include "net/sock/StandardSocket.h"

namespace {

// Clocks that move on by the step each time they are read: the answer's
// own, and the one the sockets time their sends by.
long g_fake_step_ms = 0;
timespec Step(timespec& now) {
  timespec read = now;
  now.tv_sec += g_fake_step_ms / 1000;
  now.tv_nsec += (g_fake_step_ms % 1000) * 1000000;
  if (now.tv_nsec >= 1000000000) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000;
  }
  return read;
}
timespec g_fake_now{};
timespec SteppingClock() { return Step(g_fake_now); }
timespec g_fake_socket_now{};
timespec SteppingSocketClock(clockid_t) { return Step(g_fake_socket_now); }
// Sockets whose slow-operation timing runs on SteppingSocketClock.
class SteppingSocketSettings : public SocketSettings {
 public:
  SocketConfigValues Values() const override { return {}; }
  timespec Now(clockid_t clock) const override { return SteppingSocketClock(clock); }
};

// Both ends of a connected stream socket pair, the agent's end named as a
// connection to metadata node 11 is.
struct StreamPair {
  explicit StreamPair(const SocketSettings& settings = SocketSettings::BuiltIn()) {
    StandardSocket::CreateSocketPair(settings, AF_UNIX, SOCK_STREAM, 0, {}, &agent, &peer);
    agent->peer_node_type_ = NODETYPE_Meta;
    agent->peer_node_id_ = 11;
    agent->peer_name_ = "10.0.0.1:7001";
  }
  std::unique_ptr<StandardSocket> agent;
  std::unique_ptr<StandardSocket> peer;
};

TEST(RespCtxTest, PeerNameOfADatagramAndOfAStreamRequest) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(7004);
  inet_pton(AF_INET, "127.0.0.5", &from.sin_addr);
  NetMessage::RespCtx datagram;
  datagram.peer_addr = reinterpret_cast<const sockaddr*>(&from);
  EXPECT_EQ(datagram.peer_name().rfind("127.0.0.5", 0), 0u) << datagram.peer_name();

  StreamPair pair;
  NetMessage::RespCtx stream;
  stream.sock = pair.agent.get();
  EXPECT_EQ(stream.peer_name(), "mds.11.10.0.0.1:7001." + std::to_string(pair.agent->GetFD()));

  EXPECT_EQ(NetMessage::RespCtx{}.peer_name(), "");
}

// Every answer goes out through Sendto, a stream request's with a null
// address: a slow or failed send leaves the lines of that one call, whatever
// the socket's plain send would have written.
TEST(RespCtxTest, SendTimesAndRefusals) {
  struct Case {
    const char* what;
    uint32_t buf_size;
    long send_ms;
    bool peer_gone;
    const char* level;     // of the expected line; nullptr: none
    const char* function;  // that writes it
    const char* expected;  // the line's text after the function and line
    bool sent;
    const char* thrown;  // the start of the exception text; "": none
  };
  const Case cases[] = {
      {"a quick send", 65536, 5, false, nullptr, nullptr, nullptr, true, ""},
      {"exactly the limit", 65536, 1000, false, nullptr, nullptr, nullptr, true, ""},
      {"a slow send", 65536, 1001, false, "INFO", "SendResponse", "] Sendto used=1001ms peer=mds.11.10.0.0.1:7001.",
       true, ""},
      {"an answer that does not fit", 43, 0, false, "ERR", "SendResponse", "] Failed to encode msg=MirrorPong", false,
       ""},
      {"the requester is gone", 65536, 0, true, "INFO", "Sendto", "] Failed to send msg err=", false,
       "sendto(2) got err="},
  };
  // The socket's own send timing runs on the same stepping clock.
  const SteppingSocketSettings stepping;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair pair(stepping);
    if (c.peer_gone) pair.peer.reset();
    LogCapture log(Log_INFO);
    char buf[65536];
    NetMessage::RespCtx ctx;
    ctx.sock = pair.agent.get();
    ctx.resp_buf = buf;
    ctx.resp_buf_size = c.buf_size;
    ctx.coarse_clock = &SteppingClock;
    g_fake_step_ms = c.send_ms;
    MirrorPongMsg pong;
    pong.int_value = 1;
    std::string thrown;
    try {
      ctx.SendResponse(pong);
    } catch (const SocketException& e) {
      thrown = e.what();
    }
    if (*c.thrown) {
      EXPECT_EQ(thrown.rfind(c.thrown, 0), 0u) << thrown;
    } else {
      EXPECT_EQ(thrown, "");
    }
    if (!c.peer_gone) {
      EXPECT_EQ(pair.peer->WaitForIncomingData(c.sent ? 5000 : 50), c.sent);
    }
    const std::vector<std::string> lines = log.Lines();
    if (!c.level) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    ASSERT_EQ(lines.size(), 1u) << all;
    EXPECT_EQ(lines[0].rfind(std::string("[") + c.level + "]", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::string(" ") + c.function + ":"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    if (c.sent) {
      EXPECT_NE(lines[0].find(" msg=MirrorPong msg_len=44"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
