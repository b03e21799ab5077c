// The answer to a received mirror ping: which line it logs in each case and
// the pong frame it hands on.
#include "net/messages/osd/MirrorPingMsgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/toolkit/LogCapture.h"
#include "net/messages/MessageDecode.h"
#include "net/msg/MsgFrame.h"

namespace {

// Calls the answering function directly, with a lambda in place of the sender, so frame and log
// lines can be checked without a socket. Flags, metadata map and log level vary, but the same
// 44-byte pong must be handed over exactly once. A second test pins the smallest buffer the
// encoder accepts.
TEST(MirrorPingMsgsTest, AnswersEveryPingWithPongOfOne) {
  struct Case {
    const char* what;
    uint16_t flags;
    bool has_mds_map;
    int level;
    bool logs_no_group;
    bool logs_pong;
  };
  const Case cases[] = {
      {"plain ping", 0, false, Log_INFO, true, false},
      {"NIC-pair probe at INFO", MirrorPingMsg::kNicPairProbe, false, Log_INFO, false, false},
      {"NIC-pair probe at CTX", MirrorPingMsg::kNicPairProbe, false, Log_CTX, false, true},
      {"plain ping with a metadata mirror map", 0, true, Log_CTX, false, true},
  };
  for (const Case& c : cases) {
    LogCapture log(c.level);
    MirrorPingMsg ping;
    ping.feature_flags = c.flags;
    std::vector<std::vector<char>> sent;
    // The lambda gets the pong by reference and encodes it at once, so the comparison below works
    // on bytes the test owns.
    MirrorPingAnswer(ping, c.has_mds_map, "10.1.2.3:7003",
                     [&sent](const NetMessage& pong) { sent.push_back(MsgLib::CreateMsgBuf(pong)); });
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(msgcheck::Hex(sent[0]),
              GoldenHex("2C000000 0000 01 00 6C6F726D34303400 5204 0000 FFFFFFFF 0000000000000000 0000000000000000 "
                        "01000000"))
        << c.what;
    EXPECT_EQ(log.Find("INFO", "Mirror group not constructed yet").size(), c.logs_no_group ? 1u : 0u) << c.what;
    // The pong line is logged at CTX, so a probe captured at INFO shows neither line although its
    // pong was sent.
    EXPECT_EQ(log.Find("CTX", "Send pong. peer=10.1.2.3:7003").size(), c.logs_pong ? 1u : 0u) << c.what;
  }
}

TEST(MirrorPingMsgsTest, PongDoesNotFitOneByteLess) {
  MirrorPongMsg pong;
  char buf[44];
  // The size argument sets the limit, not the array: with 43 the encoder reports 0 instead of a
  // partial length.
  EXPECT_EQ(MsgLib::EncodeFrameInto(pong, buf, 43), 0u);
  EXPECT_EQ(MsgLib::EncodeFrameInto(pong, buf, 44), 44u);
}

}  // namespace
