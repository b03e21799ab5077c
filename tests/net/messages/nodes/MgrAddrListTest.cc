// Accepting or refusing a received list of management addresses, applying
// it to the configuration with its log lines, and the handler that does so
// for a received message.
#include "net/messages/nodes/MgrAddrList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"

namespace {

using V = MgrAddrListVerdict;

TEST(MgrAddrListTest, Decisions) {
  struct Case {
    const char* what;
    const char* configured;
    const char* sender;
    const char* received;
    MgrAddrListVerdict verdict;
  };
  const Case cases[] = {
      {"shorter list from a known sender", "10.0.0.1,10.0.0.2", "10.0.0.1", "10.0.0.1", V::kApply},
      {"longer list", "10.0.0.1", "10.0.0.1", "10.0.0.1,10.0.0.2", V::kApply},
      {"same length, other last digit", "10.0.0.1", "10.0.0.1", "10.0.0.2,10.0.0.1", V::kApply},
      {"same length, other bytes", "10.0.0.1,10.0.0.3", "10.0.0.1", "10.0.0.1,10.0.0.4", V::kApply},
      {"identical", "10.0.0.1,10.0.0.2", "10.0.0.2", "10.0.0.1,10.0.0.2", V::kUnchanged},
      {"spaces around entries", "10.0.0.1, 10.0.0.2", "10.0.0.2", "10.0.0.2 ,10.0.0.5", V::kApply},
      {"IPv6 sender", "fd00::1,10.0.0.1", "fd00:0::1", "fd00::1", V::kApply},
      {"IPv4-mapped sender", "10.0.0.1", "::ffff:10.0.0.1", "10.0.0.1,10.0.0.9", V::kApply},
      {"unknown sender", "10.0.0.1", "10.0.0.7", "10.0.0.7", V::kUnknownSender},
      {"prefix of a configured address is no match", "10.0.0.12", "10.0.0.1", "10.0.0.1", V::kUnknownSender},
      {"empty sender", "10.0.0.1", "", "10.0.0.1", V::kUnknownSender},
      {"nothing configured", "", "10.0.0.1", "10.0.0.1", V::kUnknownSender},
      {"broken configured entry does not hide the others", "bogus,10.0.0.1", "10.0.0.1", "10.0.0.1", V::kApply},
      {"empty list", "10.0.0.1", "10.0.0.1", "", V::kInvalidList},
      {"empty entry", "10.0.0.1", "10.0.0.1", "10.0.0.1,", V::kInvalidList},
      {"host name", "10.0.0.1", "10.0.0.1", "10.0.0.1,mgr.example", V::kInvalidList},
      {"address with a port", "10.0.0.1", "10.0.0.1", "10.0.0.1:7000", V::kInvalidList},
      {"control bytes", "10.0.0.1", "10.0.0.1", "10.0.0.1\n10.0.0.2", V::kInvalidList},
      {"list without its sender", "10.0.0.1,10.0.0.2", "10.0.0.1", "10.0.0.2,10.0.0.3", V::kSenderNotListed},
  };
  for (const Case& c : cases) {
    // The verdict is computed again for the message, which is evaluated only when the comparison
    // fails.
    EXPECT_EQ(DecideMgrAddrList(c.configured, c.sender, c.received), c.verdict)
        << c.what << ": got " << MgrAddrListVerdictToStr(DecideMgrAddrList(c.configured, c.sender, c.received));
  }
}

// Handles IPv4 text only. The structure starts zeroed, so text that inet_pton does not accept
// leaves the address 0.0.0.0.
sockaddr_in Peer(const char* ip) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(7000);
  inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

TEST(MgrAddrListTest, SenderIpDropsThePort) {
  sockaddr_in v4 = Peer("10.1.2.3");
  EXPECT_EQ(SenderIp(reinterpret_cast<const sockaddr*>(&v4)), "10.1.2.3");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(7000);
  inet_pton(AF_INET6, "fd00::2", &v6.sin6_addr);
  EXPECT_EQ(SenderIp(reinterpret_cast<const sockaddr*>(&v6)), "fd00::2");
  // A missing address gives an empty text, which the decision above treats as an unknown sender.
  EXPECT_EQ(SenderIp(nullptr), "");
}

// Covers the successful path from decision to configuration and log. The sender is passed twice,
// as a socket address and as text; the text, port included, is what the receipt line prints after
// from=.
TEST(MgrAddrListTest, ApplyReplacesAndLogsOldAndNew) {
  LogCapture log(Log_INFO);
  ICommonConfig config;
  config.SetClusterAddr("10.0.0.1");
  sockaddr_in peer = Peer("10.0.0.1");
  GetAllMgrIpRespMsg msg;
  msg.all_addresses = "10.0.0.1,10.0.0.2";
  EXPECT_EQ(ApplyMgrAddrList(config, reinterpret_cast<const sockaddr*>(&peer), "10.0.0.1:7000", msg.all_addresses),
            V::kApply);
  EXPECT_EQ(config.ClusterAddr(), "10.0.0.1,10.0.0.2");
  EXPECT_EQ(log.Find("INFO", "Received a GetAllMgrIpResp. from=10.0.0.1:7000, all ip=10.0.0.1,10.0.0.2").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "old=10.0.0.1 new=10.0.0.1,10.0.0.2").size(), 1u);
}

// Every verdict other than kApply keeps the configured list. Only an invalid list and one without
// its sender write the refusal warning; an unchanged list and an unknown sender do not.
TEST(MgrAddrListTest, ApplyLeavesTheValueOnEveryRefusal) {
  struct Case {
    const char* peer;
    const char* received;
    MgrAddrListVerdict verdict;
    bool warns;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1,10.0.0.2", V::kUnchanged, false},
      {"10.9.9.9", "10.9.9.9", V::kUnknownSender, false},
      {"10.0.0.1", "10.0.0.1,x", V::kInvalidList, true},
      {"10.0.0.1", "10.0.0.3", V::kSenderNotListed, true},
  };
  for (const Case& c : cases) {
    // Capture and configuration are created anew for a case, so a warning from an earlier one
    // cannot be counted here.
    LogCapture log(Log_INFO);
    ICommonConfig config;
    config.SetClusterAddr("10.0.0.1,10.0.0.2");
    sockaddr_in peer = Peer(c.peer);
    EXPECT_EQ(ApplyMgrAddrList(config, reinterpret_cast<const sockaddr*>(&peer), c.peer, c.received), c.verdict)
        << c.received;
    EXPECT_EQ(config.ClusterAddr(), "10.0.0.1,10.0.0.2") << c.received;
    EXPECT_EQ(log.Find("WARN", "Refused management addresses").size(), c.warns ? 1u : 0u) << c.received;
  }
}

// Drives the handler itself instead of the helper functions. The configuration is passed to the
// handler's constructor, so there is no separate step to install or remove it.
class GetAllMgrIpRespMsgExTest : public testing::Test {
 protected:
  // Runs the handler for `received` from `sender`; returns Process's answer.
  bool Receive(const char* sender, const char* received) {
    // The handler lives only for this call, while config_ belongs to the fixture and outlives it.
    GetAllMgrIpRespMsgEx msg(config_);
    msg.all_addresses = received;
    sockaddr_in peer = Peer(sender);
    NetMessage::RespCtx ctx;
    // The context holds a pointer to the local peer, which is valid until Process has returned.
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&peer);
    return msg.Process(ctx);
  }

  ICommonConfig config_;
};

TEST_F(GetAllMgrIpRespMsgExTest, AcceptsOnlyListsFromAListedManagementServer) {
  struct Case {
    const char* what;
    const char* configured;
    const char* sender;
    const char* received;
    const char* after;
  };
  const Case cases[] = {
      {"shorter list replaces", "10.0.0.1,10.0.0.2", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"longer list replaces", "10.0.0.1", "10.0.0.1", "10.0.0.1,10.0.0.2", "10.0.0.1,10.0.0.2"},
      {"same length, other last digit", "10.0.0.1,10.0.0.3", "10.0.0.1", "10.0.0.1,10.0.0.4", "10.0.0.1,10.0.0.4"},
      {"identical", "10.0.0.1,10.0.0.2", "10.0.0.2", "10.0.0.1,10.0.0.2", "10.0.0.1,10.0.0.2"},
      {"unknown sender", "10.0.0.1", "10.0.0.9", "10.0.0.9,10.0.0.1", "10.0.0.1"},
      {"empty list", "10.0.0.1", "10.0.0.1", "", "10.0.0.1"},
      {"entry that is no address", "10.0.0.1", "10.0.0.1", "10.0.0.1,evil", "10.0.0.1"},
      {"list without its sender", "10.0.0.1,10.0.0.2", "10.0.0.1", "10.0.0.2,10.0.0.5", "10.0.0.1,10.0.0.2"},
  };
  for (const Case& c : cases) {
    // Cases that apply a list change the shared configuration, so the starting value is set before
    // the handler runs.
    config_.SetClusterAddr(c.configured);
    EXPECT_TRUE(Receive(c.sender, c.received)) << c.what;
    EXPECT_EQ(config_.ClusterAddr(), c.after) << c.what;
  }
}

// The handling's lines name the handler's Process, not the helper that
// writes them.
TEST_F(GetAllMgrIpRespMsgExTest, LinesNameTheHandlersProcess) {
  LogCapture log(Log_INFO);
  config_.SetClusterAddr("10.0.0.1");
  EXPECT_TRUE(Receive("10.0.0.1", "10.0.0.1,10.0.0.2"));
  // The pattern begins with the bracket that closes the line's prefix, so it matches only where
  // the message text starts right behind that prefix.
  const auto received = log.Find("INFO", "] Received a GetAllMgrIpResp. from=");
  const auto replaced = log.Find("WARN", "] Replaced the management addresses.");
  // These must stop the test on failure, because the lines below index the first element and an
  // empty result would have none.
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(replaced.size(), 1u);
  // The function name is looked for in the whole captured line, since it stands in the prefix and
  // not in the message text.
  EXPECT_NE(received[0].find(" Process:"), std::string::npos) << received[0];
  EXPECT_NE(replaced[0].find(" Process:"), std::string::npos) << replaced[0];
}

// A handler without a configuration to apply the lists to cannot be built:
// no list is ever dropped for want of one.
static_assert(!std::is_default_constructible_v<GetAllMgrIpRespMsgEx>);

}  // namespace
