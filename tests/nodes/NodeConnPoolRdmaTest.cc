// The pool's RDMA routes, over the in-process fabric.
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/rdma/FakeRdmaVerbs.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_rdma_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

NicAddress RdmaNic(IpAddr ip) {
  NicAddress nic = TcpNic(ip);
  nic.type = NICADDRTYPE_RDMA;
  nic.SetName("ib0");
  return nic;
}

// A storage node with an RDMA NIC ahead of a loopback TCP NIC; the agent has
// an RDMA NIC and a TCP NIC of its own. The TCP listener and the fabric's
// listener share the node's port.
class NodeConnPoolRdmaTest : public ::testing::Test {
 protected:
  NodeConnPoolRdmaTest() {
    env_.SetLocalNics({RdmaNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(127, 0, 0, 1))});
    node_ = std::make_unique<Node>(env_, "oss1", 7, 0, listener_.port,
                                   NicAddressList{RdmaNic(IpAddr::V4(10, 0, 0, 2)), TcpNic(IpAddr::V4(127, 0, 0, 1))},
                                   nullptr);
    node_->node_type = NODETYPE_Storage;
    pool().set_rdma_allowed(true);
    pool().set_direct_channel(false);
  }
  // The pool's connections go with the node; nothing of the engine's is
  // left on the fabric after that.
  void TearDown() override {
    node_.reset();
    EXPECT_EQ(FakeRdmaVerbs::LiveText(fabric_.live()), FakeRdmaVerbs::LiveText({})) << "resources left behind";
  }
  NodeConnPool& pool() { return *node_->conn_pool(); }
  std::string RdmaTo() const { return "oss@10.0.0.2:" + std::to_string(listener_.port); }

  FakeNodeEnv env_;
  FakeRdmaVerbs fabric_;
  Listener listener_;
  std::unique_ptr<Node> node_;
};

TEST_F(NodeConnPoolRdmaTest, AnRdmaRouteIsTriedFirstAndCarriesTheSetUpFrames) {
  RDMASocketImpl listener(RdmaSettings::BuiltIn(), {});
  listener.BindToAddr(listener_.port);
  listener.Listen();
  auto accepted = std::async(std::launch::async, [&]() -> std::unique_ptr<Socket> {
    for (int round = 0; round < 8; ++round) {
      pollfd watch{listener.GetFD(), POLLIN, 0};
      if (poll(&watch, 1, 5000) <= 0) return nullptr;
      if (std::unique_ptr<Socket> s = listener.Accept(nullptr, nullptr)) return s;
    }
    return nullptr;
  });
  LogCapture log;
  Socket* s = pool().AcquireSocket(nullptr, {}, false);
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::unique_ptr<Socket> peer = accepted.get();
  ASSERT_TRUE(s && peer);
  EXPECT_EQ(s->sock_type_, NICADDRTYPE_RDMA);
  const std::string text = log.Log();
  EXPECT_NE(text.find("Establishing new rdma connection to=" + RdmaTo()), std::string::npos) << text;
  EXPECT_NE(text.find("Connected peer=" + RdmaTo() + " protocol=rdma"), std::string::npos) << text;
  EXPECT_EQ(text.find("fallback_route"), std::string::npos) << "the RDMA NIC is the first route";

  // The configured geometry reached the connect; the peer took it over.
  auto& rdma_peer = static_cast<RDMASocketImpl&>(*peer);
  EXPECT_EQ(rdma_peer.ibv_sock()->comm_ctx->buf_num, 40u);
  EXPECT_EQ(rdma_peer.ibv_sock()->comm_ctx->buf_size, 32768u);

  // The main pool of a stored node makes its channel indirect: one 44-byte
  // frame of type 4001 with the value 0.
  char frame[64];
  ASSERT_EQ(peer->RecvT(frame, sizeof(frame), 0, 5000), 44);
  EXPECT_EQ(static_cast<uint8_t>(frame[0]), 44);
  EXPECT_EQ(static_cast<uint8_t>(frame[16]) | static_cast<uint8_t>(frame[17]) << 8, 4001);
  EXPECT_EQ(std::string(frame + 40, 4), std::string(4, '\0'));

  pool().InvalidateSock(s);
  EXPECT_EQ(pool().estab_conns(), 0u);
}

TEST_F(NodeConnPoolRdmaTest, ARefusedRdmaRouteFallsBackToTcp) {
  LogCapture log;
  Socket* s = pool().AcquireSocket(nullptr, {}, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sock_type_, NICADDRTYPE_STANDARD);
  EXPECT_EQ(fabric_.connects.load(), 1);
  const std::string text = log.Log();
  EXPECT_NE(text.find("Failed to connnect peer=" + RdmaTo() + " protocol=rdma err=<10.0.0.2:" +
                      std::to_string(listener_.port) + " rejected connection>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("protocol=tcp+fallback_route"), std::string::npos) << text;
  pool().ReleaseSocket(s);
}

TEST_F(NodeConnPoolRdmaTest, RdmaNicsAreNotTriedWhileRdmaIsNotAllowed) {
  pool().set_rdma_allowed(false);
  Socket* s = pool().AcquireSocket(nullptr, {}, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sock_type_, NICADDRTYPE_STANDARD);
  EXPECT_EQ(fabric_.connects.load(), 0);
  pool().ReleaseSocket(s);
}

}  // namespace
}  // namespace node_conn_pool_rdma_test
