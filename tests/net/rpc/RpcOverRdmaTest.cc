// Requests over a pool's RDMA route to the stand-in listening over RDMA, in
// process on the fake fabric: the whole path from the request exchange
// through the RDMA engine on both sides and back.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "RpcTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "net/rdma/FakeRdmaVerbs.h"
#include "net/rpc/MsgLib.h"
#include "support/LoopbackNodeEnv.h"

namespace rpc_over_rdma_test {
namespace {

using sim::ClusterSim;
using sim::SimRequest;
using sim::SimRole;

constexpr uint16_t kEcho = 2001;
constexpr uint32_t kEchoResp = 2002;
constexpr RpcTimeoutCfg kWait{5000, false, true};

NicAddress Nic(IpAddr ip, NicAddrType type, const char* name) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = type;
  nic.SetName(name);
  return nic;
}

// The agent has an RDMA NIC ahead of loopback; answers are decoded with the
// exchange tests' classes.
class RdmaNodeEnv : public LoopbackNodeEnv {
 public:
  RdmaNodeEnv()
      : LoopbackNodeEnv(&rpctest::CreateRpcTestMessage,
                        NicAddressList{Nic(IpAddr::V4(10, 0, 0, 1), NICADDRTYPE_RDMA, "ib0"),
                                       Nic(IpAddr::V4(127, 0, 0, 1), NICADDRTYPE_STANDARD, "lo")}) {}
};

// Answers with the request's text repeated `value` times.
std::unique_ptr<NetMessage> Repeat(const SimRequest& req) {
  auto resp = std::make_unique<rpctest::EchoRespMsg>();
  const auto* msg = req.As<rpctest::EchoMsg>();
  for (int32_t i = 0; i < msg->value; ++i) resp->text += msg->text;
  resp->result = msg->value;
  return resp;
}

TEST(RpcOverRdmaTest, RequestsAndAnswersLongerThanOneBufferPassOverRdma) {
  FakeRdmaVerbs fabric;
  RdmaNodeEnv node_env;
  {
    ClusterSim cluster(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
    cluster.SetHandler(kEcho, &Repeat);
    const uint16_t port = cluster.Listen(SimRole::kMds);
    ASSERT_EQ(cluster.ListenRdma(SimRole::kMds, port), port);
    auto node = std::make_shared<Node>(node_env, "mds1", 3, 0, port,
                                       NicAddressList{Nic(IpAddr::V4(10, 0, 0, 2), NICADDRTYPE_RDMA, "ib0"),
                                                      Nic(IpAddr::V4(127, 0, 0, 1), NICADDRTYPE_STANDARD, "lo")},
                                       nullptr);
    node->node_type = NODETYPE_Meta;
    node->conn_pool()->set_rdma_allowed(true);

    struct Case {
      const char* what;
      int32_t times;
      std::string text;
    } cases[] = {
        {"a short answer", 1, "alpha"},
        // 100000 bytes: several buffers of 32768 bytes and more than the
        // first receive buffer of the exchange.
        {"an answer longer than one RDMA buffer", 10000, "0123456789"},
        {"a short answer after it", 2, "omega"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      rpctest::EchoMsg req;
      req.value = c.times;
      req.text = c.text;
      MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &req, kEchoResp, kWait);
      ASSERT_EQ(ctx.err, LormErr_OK);
      auto* resp = dynamic_cast<rpctest::EchoRespMsg*>(ctx.resp_msg);
      ASSERT_NE(resp, nullptr);
      std::string want;
      for (int32_t i = 0; i < c.times; ++i) want += c.text;
      EXPECT_EQ(resp->text.size(), want.size());
      EXPECT_EQ(resp->text, want) << "the answer arrives whole";
    }
    EXPECT_EQ(fabric.connects.load(), 1) << "one RDMA connection carried every request";
    EXPECT_EQ(cluster.ConnectionCount(), 1u) << "the stand-in accepted that one connection only";
    EXPECT_GE(fabric.data_sends.load(), 2 + 4 + 2) << "the long answer took several messages";
    node.reset();
    cluster.Stop();
  }
  EXPECT_EQ(FakeRdmaVerbs::LiveText(fabric.live()), FakeRdmaVerbs::LiveText({}));
}

}  // namespace
}  // namespace rpc_over_rdma_test
