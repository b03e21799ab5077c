// A request over a socket the caller opened: whether any complete answer
// came back, with the caller's buffers and without. (Beside the exchange
// tests, whose request classes the stand-in decodes.)
#include "nodes/SendReqSpecifySock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "RpcTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "net/sock/StandardSocket.h"

namespace send_req_specify_sock_test {
namespace {

using rpctest::EchoMsg;
using rpctest::EchoRespMsg;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;

constexpr uint16_t kEcho = 2001;

TEST(SendReqSpecifySockTest, AnswerArrivesOrNot) {
  struct Case {
    const char* what;
    std::function<void(ClusterSim&)> script;
    size_t send_len;  // 0: no caller buffers
    size_t recv_len;
    bool answered;
    size_t requests;
  };
  const Case cases[] = {
      {"caller's buffers", [](ClusterSim&) {}, 256, 256, true, 1},
      {"fresh buffers", [](ClusterSim&) {}, 0, 0, true, 1},
      {"send buffer only: fresh buffers", [](ClusterSim&) {}, 8, 0, true, 1},
      {"answer of any type counts",
       [](ClusterSim& c) {
         c.SetHandler(kEcho, [](const SimRequest&) { return std::make_unique<rpctest::OtherRespMsg>(); });
       },
       256, 256, true, 1},
      {"control answer counts", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(0, "")); }, 256, 256, true, 1},
      {"answer too large for the receive buffer",
       [](ClusterSim& c) {
         c.SetHandler(kEcho, [](const SimRequest&) {
           auto resp = std::make_unique<EchoRespMsg>();
           // 500 characters of text alone exceed the 256-byte receive buffer, whatever the header
           // adds.
           resp->text.assign(500, 'z');
           return resp;
         });
       },
       256, 256, false, 1},
      {"request too large for the send buffer", [](ClusterSim&) {}, 44, 256, false, 0},
      {"receive buffer below a header", [](ClusterSim&) {}, 256, 16, false, 0},
      {"connection closed", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Close()); }, 256, 256, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterSim cluster(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
    // The plain answer is installed before the script runs, so that a script setting its own
    // handler replaces it.
    cluster.SetHandler(kEcho, [](const SimRequest&) { return std::make_unique<EchoRespMsg>(); });
    c.script(cluster);
    const uint16_t port = cluster.Listen(SimRole::kMgr);
    StandardSocket sock(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
    sock.Connect(IpAddr::V4(127, 0, 0, 1), port);
    EchoMsg req;
    req.text = "probe";
    // A length of 0 still allocates one byte, but the call below then gets a null pointer instead
    // of the vector's data.
    std::vector<char> send_buf(c.send_len ? c.send_len : 1);
    std::vector<char> recv_buf(c.recv_len ? c.recv_len : 1);
    EXPECT_EQ(
        mc::SendReqSpecifySock(&req, &sock, c.send_len ? send_buf.data() : nullptr, static_cast<unsigned>(c.send_len),
                               c.recv_len ? recv_buf.data() : nullptr, static_cast<unsigned>(c.recv_len)),
        c.answered);
    // The count below is exact, so the request is first given up to two seconds to show up in the
    // records.
    if (c.requests) {
      EXPECT_NE(cluster.WaitForRequest(kEcho, std::chrono::milliseconds(2000)), nullptr);
    }
    EXPECT_EQ(cluster.Requests(kEcho).size(), c.requests);
  }
}

}  // namespace
}  // namespace send_req_specify_sock_test
