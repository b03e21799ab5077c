// RPC against the stand-in cluster with an injected clock: node resolution,
// which results are retried, the pauses between attempts, and the result
// translation of responses that carry system error numbers.
#include "net/rpc/RPC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "RpcTestSupport.h"
#include "clustermap/MirrorMapper.h"
#include "cluster-sim/ClusterSim.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/ExchangeRegistry.h"
#include "nodes/NodeStoreServers.h"
#include "support/LogLineFunction.h"

namespace rpc_test {
namespace {

using rpctest::EchoMsg;
using rpctest::EchoRespMsg;
using rpctest::ErrnoRespMsg;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;

constexpr uint16_t kEcho = 2001;
constexpr int kEchoResp = 2002;

class RPCTest : public testing::Test {
 protected:
  RPCTest() : cluster_(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000}) {
    AnswerWith({});
    port_ = cluster_.Listen(SimRole::kMds);
    mds_ = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 11, port_);
    EXPECT_TRUE(meta_nodes_.AddNode(mds_));
    mgr_.node = rpctest::LoopbackNode(node_env_, NODETYPE_Mgmt, 1, port_);
    mgr_.node->is_master.store(true);
    map_.app = &mgr_;
    map_.meta_nodes = &meta_nodes_;
    map_.meta_mirror = &mirror_;
  }

  // The handler answers with these result codes in turn, then with 0.
  void AnswerWith(std::vector<int32_t> results) {
    auto queue = std::make_shared<std::vector<int32_t>>(std::move(results));
    auto next = std::make_shared<std::atomic<size_t>>(0);
    cluster_.SetHandler(kEcho, [queue, next](const SimRequest& req) -> std::unique_ptr<NetMessage> {
      const size_t i = next->fetch_add(1);
      auto resp = std::make_unique<EchoRespMsg>();
      resp->result = i < queue->size() ? (*queue)[i] : 0;
      resp->text = req.As<EchoMsg>()->text;
      return resp;
    });
  }

  size_t EchoRequests() const { return cluster_.Requests(kEcho).size(); }

  rpctest::RpcNodeEnv node_env_;
  rpctest::FakeRpcClock clock_;
  ClusterSim cluster_;
  uint16_t port_ = 0;
  NodeStoreServers meta_nodes_{NODETYPE_Meta, node_env_};
  MirrorMapper mirror_;
  rpctest::FixedMasterMgr mgr_;
  std::shared_ptr<Node> mds_;
  ClusterMap map_;
};

struct Target {
  NodeType type;
  uint32_t id;
  bool by_group;
};
constexpr Target kMds{NODETYPE_Meta, 11, false};
constexpr Target kMgr{NODETYPE_Mgmt, 0, false};

TEST_F(RPCTest, RetriesAndPausesFollowTheResult) {
  struct Case {
    const char* what;
    std::vector<int32_t> results;  // answered in turn, then 0
    SimFault fault;                // met by the first requests
    Target target;
    LormErr err;
    size_t requests;
    std::vector<int> pauses;
  };
  const std::vector<int> kFullPauses = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10, 10};
  const Case cases[] = {
      {"first attempt answers", {}, {}, kMds, LormErr_OK, 1, {}},
      // Each failed exchange is resent once by the exchange itself.
      {"three try-again answers, then success", {}, SimFault::Control(0, "", 3), kMds, LormErr_OK, 4, {0, 1, 2}},
      {"three failed exchanges, then success", {}, SimFault::Close(6), kMds, LormErr_OK, 7, {0, 1, 2}},
      {"result TryAgain is retried", {22, 22}, {}, kMds, LormErr_OK, 3, {0, 1}},
      {"DontExist returns at once", {8}, {}, kMds, LormErr_DontExist, 1, {}},
      {"NotEmpty returns at once", {13}, {}, kMds, LormErr_NotEmpty, 1, {}},
      {"MgrNotMaster from a metadata node returns at once", {35}, {}, kMds, LormErr_MgrNotMaster, 1, {}},
      {"MgrNotMaster from the master mgr is retried", {35, 35}, {}, kMgr, LormErr_OK, 3, {0, 1}},
      {"never answering: sixteen attempts, no pause after the last", {}, SimFault::Control(0, ""), kMds,
       LormErr_RpcSendFailed, 16, kFullPauses},
      {"unknown node: sixteen look-ups", {}, {}, Target{NODETYPE_Meta, 99, false}, LormErr_RpcSendFailed, 0,
       kFullPauses},
      {"unknown mirror group: no node", {}, {}, Target{NODETYPE_Meta, 5, true}, LormErr_RpcSendFailed, 0,
       kFullPauses},
      {"other node type: no node", {}, {}, Target{NODETYPE_Client, 11, false}, LormErr_RpcSendFailed, 0,
       kFullPauses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ClearFaults();
    cluster_.ClearRecords();
    mgr_.node->is_master.store(true);
    AnswerWith(c.results);
    if (c.fault.kind != SimFault::Kind::kNone) cluster_.SetFault(kEcho, c.fault);
    rpctest::FakeRpcClock clock;
    RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
    EchoMsg req;
    req.text = "t";
    EXPECT_EQ(rpc.SendWithRetry(req, c.target.type, c.target.id, c.target.by_group, false), c.err);
    EXPECT_EQ(EchoRequests(), c.requests);
    EXPECT_EQ(clock.pauses(), c.pauses);
    if (c.err == LormErr_OK || c.results.size() > 0) {
      ASSERT_NE(rpc.resp, nullptr);
      EXPECT_EQ(rpc.resp->text, "t");
    }
  }
}

TEST_F(RPCTest, TriesLimitAndDisabledRetryMakeOneAttemptWithoutPause) {
  cluster_.SetFault(kEcho, SimFault::Control(0, ""));
  for (bool disable : {false, true}) {
    SCOPED_TRACE(disable ? "retry disabled" : "tries limit 1");
    socktest::LogCapture log;
    cluster_.ClearRecords();
    rpctest::FakeRpcClock clock;
    RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
    if (disable)
      rpc.retry_enabled = false;
    else
      rpc.tries_limit = 1;
    EchoMsg req;
    EXPECT_EQ(rpc.SendWithRetry(req, NODETYPE_Meta, 11, false, false), LormErr_RpcSendFailed);
    EXPECT_EQ(EchoRequests(), 1u);
    EXPECT_TRUE(clock.pauses().empty());
    EXPECT_EQ(rpc.resp, nullptr);
    // The final failure is still reported, though no pause follows it.
    const std::string text = log.Log();
    EXPECT_NE(text.find("Failed to rpc with mds.n11.11 rsptype=2002"), std::string::npos) << text;
    EXPECT_NE(text.find(disable ? "Send failed msg=2002 retries=1/16" : "Send failed msg=2002 retries=1/1"),
              std::string::npos)
        << text;
  }
}

// The application's clock is built over its exchange registry: once a stop
// aborts the exchanges, a pause of that clock ends at once and an RPC paced
// by it makes no further try, whether its target was found or not. The real
// clock of a process without an application is never aborted.
TEST_F(RPCTest, AStopOfTheApplicationsExchangesEndsItsPausesAndRetries) {
  ExchangeRegistry exchanges;
  RpcClock clock(exchanges);
  EXPECT_FALSE(clock.Aborted());
  EXPECT_FALSE(RpcClock::NeverAborted().Aborted());
  exchanges.AbortAll();
  EXPECT_TRUE(clock.Aborted());
  // Far longer than the test may take: only the abort ends it.
  auto paused = std::async(std::launch::async, [&] { clock.SleepSeconds(60); });
  EXPECT_EQ(paused.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  cluster_.SetFault(kEcho, SimFault::Control(0, ""));
  struct Case {
    const char* what;
    Target target;
    size_t requests;
  } cases[] = {
      {"a node that fails the exchange", kMds, 1},
      {"no node to send to", Target{NODETYPE_Meta, 99, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    socktest::LogCapture log;
    cluster_.ClearRecords();
    RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
    EchoMsg req;
    EXPECT_EQ(rpc.SendWithRetry(req, c.target.type, c.target.id, c.target.by_group, false), LormErr_RpcSendFailed);
    EXPECT_EQ(EchoRequests(), c.requests);
    const std::string text = log.Log();
    EXPECT_NE(text.find("Send failed msg=2002 retries=1/16"), std::string::npos) << text;
    EXPECT_EQ(text.find("retries=2/16"), std::string::npos) << text;
  }
}

// Operators find each line of a request by the function it names.
TEST_F(RPCTest, EachLineNamesItsFunction) {
  struct Case {
    const char* what;
    std::vector<int32_t> results;  // answered in turn, then 0
    SimFault fault;
    Target target;
    std::string text;
    std::string function;
  };
  const Case cases[] = {
      {"a failed exchange", {}, SimFault::Control(0, ""), kMds, "Failed to rpc with mds.n11.11 rsptype=2002", "SendOp"},
      {"a refusing answer", {8}, {}, kMds, "Result has err=DontExist rsptype=2002 node=mds.n11.11", "SendOp"},
      {"no node to send to",
       {},
       {},
       Target{NODETYPE_Meta, 99, false},
       "Node is invalid when send msg=",
       "SendWithRetry"},
      {"the pause before a retry", {22}, {}, kMds, "Send failed msg=2002 retries=1/1", "operator()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ClearFaults();
    AnswerWith(c.results);
    if (c.fault.kind != SimFault::Kind::kNone) cluster_.SetFault(kEcho, c.fault);
    socktest::LogCapture log;
    rpctest::FakeRpcClock clock;
    RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
    rpc.tries_limit = 1;
    EchoMsg req;
    (void)rpc.SendWithRetry(req, c.target.type, c.target.id, c.target.by_group, false);
    const std::string text = log.Log();
    const std::vector<std::string> lines = LogLinesWith(text, c.text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(LogLineFunction(lines.front()), c.function) << lines.front();
  }
}

// The after-send hook is how a caller hands work over while its request
// travels: it must run once per frame sent and, with no socket, before each
// pause, so that nothing waits for a retry's pause or for an unknown node.
struct RpcHookCalls {
  rpctest::FakeRpcClock* clock = nullptr;
  size_t with_socket = 0;
  // The pauses already taken at each call without a socket.
  std::vector<size_t> without_socket_at;
  static LormErr Record(Socket* sock, void* self) {
    auto* calls = static_cast<RpcHookCalls*>(self);
    if (sock)
      ++calls->with_socket;
    else
      calls->without_socket_at.push_back(calls->clock->pauses().size());
    return LormErr_OK;
  }
};

TEST_F(RPCTest, AfterSendHookRunsPerFrameSentAndBeforeEachPause) {
  struct Case {
    const char* what;
    SimFault fault;
    Target target;
    size_t frames;
    size_t pauses;
  };
  const Case cases[] = {
      {"first attempt answers", {}, kMds, 1, 0},
      {"three try-again answers, then success", SimFault::Control(0, "", 3), kMds, 4, 3},
      {"unknown node: no frame, a call before each pause", {}, Target{NODETYPE_Meta, 99, false}, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ClearFaults();
    cluster_.ClearRecords();
    AnswerWith({});
    if (c.fault.kind != SimFault::Kind::kNone) cluster_.SetFault(kEcho, c.fault);
    rpctest::FakeRpcClock clock;
    RpcHookCalls calls;
    calls.clock = &clock;
    RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
    rpc.after_send = &RpcHookCalls::Record;
    rpc.after_send_arg = &calls;
    EchoMsg req;
    req.text = "t";
    (void)rpc.SendWithRetry(req, c.target.type, c.target.id, c.target.by_group, false);
    EXPECT_EQ(EchoRequests(), c.frames);
    EXPECT_EQ(calls.with_socket, c.frames);
    ASSERT_EQ(clock.pauses().size(), c.pauses);
    std::vector<size_t> expected;
    for (size_t i = 0; i < c.pauses; ++i) expected.push_back(i);
    EXPECT_EQ(calls.without_socket_at, expected);
  }
}

TEST_F(RPCTest, MirrorGroupResolvesToItsMaster) {
  ASSERT_EQ(mirror_.MapGroup(5, 11, 12, 0, false), LormErr_OK);
  rpctest::FakeRpcClock clock;
  RPC<EchoRespMsg> rpc(map_, kEchoResp, clock);
  EchoMsg req;
  EXPECT_EQ(rpc.SendWithRetry(req, NODETYPE_Meta, 5, true, false), LormErr_OK);
  EXPECT_EQ(EchoRequests(), 1u);
}

TEST_F(RPCTest, ErrnoResultsAreTranslatedBeforeTheRetryRule) {
  struct Case {
    int32_t errno_result;
    LormErr err;
    size_t requests;
  };
  const Case cases[] = {
      {0, LormErr_OK, 1},
      {2, LormErr_DontExist, 1},
      {11, LormErr_RedirtyData, 1},  // not TryAgain: no retry
      {130, LormErr_OK, 2},          // MgrNotMaster from the master mgr: retried, then 0
      {200, LormErr_InternalError, 1},
      {-4, LormErr_InternalError, 1},
  };
  constexpr uint16_t kErrnoResp = 2184;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_result);
    cluster_.ClearRecords();
    auto first = std::make_shared<std::atomic<bool>>(true);
    const int32_t value = c.errno_result;
    cluster_.SetHandler(kEcho, [first, value](const SimRequest&) -> std::unique_ptr<NetMessage> {
      auto resp = std::make_unique<ErrnoRespMsg>();
      resp->result = first->exchange(false) ? value : 0;
      return resp;
    });
    rpctest::FakeRpcClock clock;
    RPC<ErrnoRespMsg> rpc(map_, kErrnoResp, clock);
    EchoMsg req;
    EXPECT_EQ(rpc.SendWithRetry(req, NODETYPE_Mgmt, 0, false, false), c.err);
    EXPECT_EQ(EchoRequests(), c.requests);
  }
}

// The one catalogue answer whose result is a system error number, and an
// ordinary answer beside it.
TEST(RpcResultTest, BucketLinkAnswerCarriesAnErrnoOthersALormErr) {
  s3link::BucketLinkOpRespMsg link;
  link.result = 2;
  EXPECT_EQ(RpcResult(link), LormErr_DontExist);
  link.result = 200;
  EXPECT_EQ(RpcResult(link), LormErr_InternalError);
  ErrnoRespMsg test_errno;
  test_errno.result = 2;
  EXPECT_EQ(RpcResult(test_errno), LormErr_DontExist);
  EchoRespMsg plain;
  plain.result = 2;
  EXPECT_EQ(RpcResult(plain), static_cast<LormErr>(2));
}

}  // namespace
}  // namespace rpc_test
