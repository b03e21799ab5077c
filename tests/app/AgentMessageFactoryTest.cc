// The agent's message factory: the received types whose handlers need the
// application come out as those handlers, built over the factory's own
// contexts; every other type as the catalogue makes it; and no factory can
// be built without one of the contexts.
#include "app/AgentMessageFactory.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/ICommonConfig.h"
#include "net/messages/nodes/GetAllMgrIpRespMsgEx.h"
#include "net/messages/osd/MirrorPingMsgEx.h"
#include "net/msg/MsgFrame.h"
#include "nodes/HeartbeatMsgEx.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "stats/GetSlaInfoRespMsgEx.h"
#include "support/LoopbackNodeEnv.h"

namespace agent_message_factory_test {
namespace {

static_assert(std::is_constructible_v<AgentMessageFactory, const HeartbeatContext&, ICommonConfig&, SlaDataReceiver&,
                                      ClientAddressCheck&>);
// Each context left out: the factory does not compile.
static_assert(!std::is_constructible_v<AgentMessageFactory, ICommonConfig&, SlaDataReceiver&, ClientAddressCheck&>);
static_assert(
    !std::is_constructible_v<AgentMessageFactory, const HeartbeatContext&, SlaDataReceiver&, ClientAddressCheck&>);
static_assert(
    !std::is_constructible_v<AgentMessageFactory, const HeartbeatContext&, ICommonConfig&, ClientAddressCheck&>);
static_assert(!std::is_constructible_v<AgentMessageFactory, const HeartbeatContext&, ICommonConfig&, SlaDataReceiver&>);

class RecordingReceiver : public SlaDataReceiver {
 public:
  void updateSlaDataMap(std::list<SlaData>& records) override { received.push_back(records.size()); }
  std::vector<size_t> received;
};

// Knows one client, the one whose IPv4 address ends in 2.
class OneClient : public ClientAddressCheck {
 public:
  bool IsClientAddress(const IpAddr& addr) override { return addr.type == IPADDR_IPV4 && addr.addr[3] == 2; }
};

sockaddr_in From(uint8_t last_byte, uint16_t port) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u | last_byte);
  from.sin_port = htons(port);
  return from;
}

class AgentMessageFactoryTest : public testing::Test {
 protected:
  AgentMessageFactoryTest() { config_.SetClusterAddr("127.0.0.1"); }

  // The message the factory makes of `msg`'s frame, processed as received
  // from 127.0.0.<last_byte>:<port>.
  template <typename Handler>
  void Receive(const NetMessage& msg, uint8_t last_byte, uint16_t port) {
    std::vector<char> frame = MsgLib::CreateMsgBuf(msg);
    std::unique_ptr<NetMessage> made = factory_.CreateMessage(frame.data(), frame.size());
    ASSERT_EQ(made->msg_type, msg.msg_type);
    ASSERT_NE(dynamic_cast<Handler*>(made.get()), nullptr) << "type " << msg.msg_type;
    sockaddr_in from = From(last_byte, port);
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&from);
    EXPECT_TRUE(made->Process(ctx));
  }

  LoopbackNodeEnv node_env_;
  NodeStoreServers meta_nodes_{NODETYPE_Meta, node_env_};
  NodeStoreServers storage_nodes_{NODETYPE_Storage, node_env_};
  NodeStoreMgmtEx mgr_nodes_{node_env_};
  NetFilter net_filter_;
  HeartbeatContext heartbeats_{.meta_nodes = &meta_nodes_,
                               .storage_nodes = &storage_nodes_,
                               .mgr_nodes = &mgr_nodes_,
                               .cluster_addr = [this] { return config_.ClusterAddr(); },
                               .mgr_udp_port = 4000,
                               .net_filter = &net_filter_,
                               .local_rdma = false};
  ICommonConfig config_;
  RecordingReceiver sla_answers_;
  OneClient sla_senders_;
  AgentMessageFactory factory_{heartbeats_, config_, sla_answers_, sla_senders_};
};

TEST_F(AgentMessageFactoryTest, HandlersWorkOnTheFactorysContexts) {
  HeartbeatMsg heartbeat;
  heartbeat.node_type = NODETYPE_Mgmt;
  heartbeat.node_id = 2;
  heartbeat.node_name = "m2";
  Receive<HeartbeatMsgEx>(heartbeat, 1, 4000);
  EXPECT_EQ(mgr_nodes_.GetSize(), 1u) << "a heartbeat from the management address and port reaches its store";

  GetAllMgrIpRespMsg addresses;
  addresses.all_addresses = "127.0.0.1,127.0.0.5";
  Receive<GetAllMgrIpRespMsgEx>(addresses, 1, 4000);
  EXPECT_EQ(config_.ClusterAddr(), "127.0.0.1,127.0.0.5") << "a list from a listed server replaces the configured one";

  GetSlaInfoRespMsg answer;
  answer.records.resize(3);
  Receive<GetSlaInfoRespMsgEx>(answer, 2, 7004);
  Receive<GetSlaInfoRespMsgEx>(answer, 3, 7004);
  EXPECT_EQ(sla_answers_.received, std::vector<size_t>{3}) << "only the known client's answer reaches the receiver";
}

// Every other type as the catalogue's factory makes it: a handler that
// needs nothing of the application, an answer, and a type of neither table.
TEST_F(AgentMessageFactoryTest, OtherTypesAsTheCatalogueMakesThem) {
  EXPECT_NE(dynamic_cast<MirrorPingMsgEx*>(factory_.CreateMessage(MirrorPingMsg::kType).get()), nullptr);
  EXPECT_EQ(factory_.CreateMessage(uint16_t{4009})->msg_type, 4009);
  EXPECT_EQ(factory_.CreateMessage(uint16_t{2003})->msg_type, 0) << "a request type is no received message";
  for (uint16_t type : {HeartbeatMsg::kType, GetAllMgrIpRespMsg::kType, GetSlaInfoRespMsg::kType})
    EXPECT_EQ(factory_.CreateResponseMessage(type), nullptr) << "type " << type << " is no answer";
}

}  // namespace
}  // namespace agent_message_factory_test
