// The handler of a received mirror ping: the pong goes back over the socket
// the ping came in on, to the sender's address.
#include "net/messages/osd/MirrorPingMsgEx.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"
#include "net/sock/IpAddr.h"
#include "net/sock/StandardSocket.h"

namespace {

// Runs the ping handler's Process against two UDP sockets on loopback, then against a context with
// nothing filled in. In the first test the agent socket sends and the peer socket receives, while
// the reply buffer's stated size decides whether a pong can go out. The second test captures log
// lines to see which of its two pings wrote which.
TEST(MirrorPingMsgExTest, AnswersTheSenderWithPongOfOne) {
  StandardSocket agent(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  agent.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  StandardSocket peer(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  peer.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  sockaddr_in peer_addr{};
  socklen_t len = sizeof(peer_addr);
  // Port 0 in Bind lets the kernel pick a port, so the address has to be read back after Bind and
  // before it is handed to the handler as the sender's.
  getsockname(peer.GetFD(), reinterpret_cast<sockaddr*>(&peer_addr), &len);

  struct Case {
    const char* what;
    uint16_t flags;
    uint32_t buf_size;
    bool answered;
  };
  const Case cases[] = {
      {"plain ping", 0, 65536, true},
      {"NIC-pair probe", MirrorPingMsg::kNicPairProbe, 65536, true},
      {"buffer exactly the pong", 0, 44, true},
      {"buffer one byte short", MirrorPingMsg::kNicPairProbe, 43, false},
  };
  for (const Case& c : cases) {
    MirrorPingMsgEx ping;
    ping.feature_flags = c.flags;
    char buf[65536];
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&peer_addr);
    ctx.sock = &agent;
    ctx.resp_buf = buf;
    // Only the stated size varies; the array behind it stays at 65536 bytes. The pong takes 44
    // bytes, so 43 sends nothing, yet Process still returns true.
    ctx.resp_buf_size = c.buf_size;
    EXPECT_TRUE(ping.Process(ctx)) << c.what;
    if (!c.answered) {
      EXPECT_FALSE(peer.WaitForIncomingData(100)) << c.what;
      continue;
    }
    char got[256];
    int64_t n = peer.RecvT(got, sizeof(got), 0, 2000);
    // 40 bytes of header and a 4-byte value make 44, which is also the frame's first word, 0x2C.
    // The assert stops the test before it would compare bytes that never arrived.
    ASSERT_EQ(n, 44) << c.what;
    EXPECT_EQ(msgcheck::Hex(msgcheck::Bytes(got, got + 44)),
              GoldenHex("2C000000 0000 01 00 6C6F726D34303400 5204 0000 FFFFFFFF 0000000000000000 0000000000000000 "
                        "01000000"))
        << c.what;
  }
}

// The handler's lines name its Process, whichever helper writes them.
TEST(MirrorPingMsgExTest, LinesNameTheHandlersProcess) {
  LogCapture log(Log_CTX);
  for (uint16_t flags : {uint16_t{0}, MirrorPingMsg::kNicPairProbe}) {
    MirrorPingMsgEx ping;
    ping.feature_flags = flags;
    // No socket, address or buffer is set, and Process must still return true and log.
    NetMessage::RespCtx ctx;
    EXPECT_TRUE(ping.Process(ctx));
  }
  const auto none = log.Find("INFO", "] Mirror group not constructed yet");
  const auto pong = log.Find("CTX", "] Send pong. peer=");
  // Two pings give one line of each kind: the plain ping logs the missing group, the probe logs
  // the pong. The size asserts also guard the [0] accesses below.
  ASSERT_EQ(none.size(), 1u);
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_NE(none[0].find(" Process:"), std::string::npos) << none[0];
  EXPECT_NE(pong[0].find(" Process:"), std::string::npos) << pong[0];
}

}  // namespace
