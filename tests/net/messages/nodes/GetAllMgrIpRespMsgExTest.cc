// The handler of a received management address list, run through Process
// with the sender's address in the response context.
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/LogCapture.h"

namespace {

// Runs the handler of a received address list as the network side would, with a sender address in
// the response context, and looks at the configuration and the log afterwards. The handler finds
// its configuration through the static Install, so a test must install one before Process may
// change anything. Process answers true in all these cases, applied or dropped, and the outcome
// shows only in the configured list.
sockaddr_in Peer(const char* ip) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(7000);
  inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

// Installs the fixture's own configuration before a test and removes it afterwards. TearDown runs
// before the members are destroyed, so the installed pointer never outlasts config_.
class GetAllMgrIpRespMsgExTest : public testing::Test {
 protected:
  void SetUp() override { GetAllMgrIpRespMsgEx::Install(&config_); }
  void TearDown() override { GetAllMgrIpRespMsgEx::Install(nullptr); }

  // Runs the handler for `received` from `sender`; returns Process's answer.
  bool Receive(const char* sender, const char* received) {
    GetAllMgrIpRespMsgEx msg;
    msg.all_addresses = received;
    sockaddr_in peer = Peer(sender);
    NetMessage::RespCtx ctx;
    // The context only points at the peer address, so peer must stay alive until Process returns.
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
    // One configuration serves the whole loop, and an earlier case may have replaced its list, so
    // the starting value is set again.
    config_.SetClusterAddr(c.configured);
    EXPECT_TRUE(Receive(c.sender, c.received)) << c.what;
    EXPECT_EQ(config_.ClusterAddr(), c.after) << c.what;
  }
}

TEST_F(GetAllMgrIpRespMsgExTest, LogsReceiptAndTheReplacement) {
  // The capture has to exist before the handler runs, or its lines would not be found.
  LogCapture log(Log_INFO);
  config_.SetClusterAddr("10.0.0.1");
  Receive("10.0.0.1", "10.0.0.1,10.0.0.2");
  EXPECT_EQ(log.Find("INFO", "Received a GetAllMgrIpResp. from=10.0.0.1, all ip=10.0.0.1,10.0.0.2").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "old=10.0.0.1 new=10.0.0.1,10.0.0.2").size(), 1u);
}

TEST_F(GetAllMgrIpRespMsgExTest, WithoutConfigurationEveryListIsDropped) {
  // Undoes what SetUp installed. The fixture's config_ still exists and keeps its value, which
  // shows that the handler no longer reaches it.
  GetAllMgrIpRespMsgEx::Install(nullptr);
  LogCapture log(Log_INFO);
  config_.SetClusterAddr("10.0.0.1");
  EXPECT_TRUE(Receive("10.0.0.1", "10.0.0.1,10.0.0.2"));
  EXPECT_EQ(config_.ClusterAddr(), "10.0.0.1");
  EXPECT_EQ(log.Find("WARN", "Dropped management addresses").size(), 1u);
}

}  // namespace
