/*
 * Checks how a node's connection pool hands out, reuses and closes sockets, how it picks a route,
 * and what it records when a connect fails. Acquiring reuses an idle socket or opens a new one up
 * to a limit; releasing makes the socket idle again or closes it. A fake environment supplies
 * settings, clock and local NICs, so sockets age without real waiting. Results are read from
 * estab_conns, which counts idle and busy sockets together, from avail_conns, which counts the
 * idle ones, and from captured log text.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/sock/NamedSocket.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

// Searches again one character past each hit, so overlapping matches count too: "aa" occurs three
// times in "aaaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A port on which nothing listens.
uint16_t ClosedPort() {
  // The port is copied into the return value before the listener is destroyed, so the caller gets
  // a number that was valid a moment ago and now refuses connects.
  Listener gone;
  return gone.port;
}

// A storage node whose NICs lead to a loopback listener; connects are
// accepted by the kernel's backlog, nobody reads.
class NodeConnPoolTest : public ::testing::Test {
 protected:
  NodeConnPoolTest() {
    // With a limit of 2, two sockets in use fill the pool and a third request meets the limit.
    env_.Change([](PoolSettings& s) { s.nr_conn_socks_pernode = 2; });
    node_ = std::make_unique<Node>(env_, "oss1", 7, 0, listener_.port, nodestest::LoopbackNics(), nullptr);
    node_->node_type = NODETYPE_Storage;
  }
  NodeConnPool& pool() { return *node_->conn_pool(); }
  // Waits by default, so a third call while two sockets are in use blocks until another thread
  // releases or invalidates one.
  Socket* Acquire(bool wait = true) { return pool().AcquireSocket(nullptr, {}, wait); }

  FakeNodeEnv env_;
  Listener listener_;
  std::unique_ptr<Node> node_;
};

TEST_F(NodeConnPoolTest, AtTheLimitANonWaitingCallerGetsNullAndAWaitingOneTheReleasedSocket) {
  Socket* a = Acquire();
  Socket* b = Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Being at the limit is no error for a caller that does not wait: it gets null instead of an
  // exception, and the established count stays at 2.
  EXPECT_EQ(Acquire(false), nullptr);
  EXPECT_EQ(pool().estab_conns(), 2u);

  // The waiter needs its own thread because the release comes from this one. The timeout below
  // shows that it really blocks and does not return early.
  auto waiter = std::async(std::launch::async, [&] { return Acquire(true); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  pool().ReleaseSocket(b);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The waiter receives the released socket itself. No connection is opened, so the established
  // count stays at 2, and nothing is left idle.
  EXPECT_EQ(waiter.get(), b);
  EXPECT_EQ(pool().estab_conns(), 2u);
  EXPECT_EQ(pool().avail_conns(), 0u);

  // An invalidated socket frees its slot: a waiter connects anew.
  auto second = std::async(std::launch::async, [&] { return Acquire(true); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  pool().InvalidateSock(a);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Socket* fresh = second.get();
  ASSERT_NE(fresh, nullptr);
  // Tells a new connection from a reused one. Comparing pointers with the closed socket would
  // prove nothing, as its memory may have been used again.
  EXPECT_TRUE(fresh->first_used());
  EXPECT_EQ(pool().estab_conns(), 2u);
}

TEST_F(NodeConnPoolTest, TheOldestIdleSocketIsReusedFirst) {
  Socket* older = Acquire();
  Socket* newer = Acquire();
  // The newer socket is released first, so a pool that went by release order would hand it out
  // next. Getting the older one shows that the order of creation decides.
  pool().ReleaseSocket(newer);
  pool().ReleaseSocket(older);
  EXPECT_EQ(pool().avail_conns(), 2u);
  Socket* again = Acquire();
  EXPECT_EQ(again, older);
  EXPECT_FALSE(again->first_used());
  EXPECT_EQ(pool().avail_conns(), 1u);
  EXPECT_EQ(pool().estab_conns(), 2u);
}

TEST_F(NodeConnPoolTest, ReleaseClosesSocketsPastTheirAgeOrMarkedExpired) {
  struct Case {
    const char* what;
    // Time between acquire and release on the fake clock. Against a limit of 900 s, 899 is kept
    // and 901 is closed; the exact limit is not covered.
    unsigned age_secs;
    uint32_t fallback_secs;
    bool expired;
    bool kept;
  } cases[] = {
      {"young", 0, 900, false, true},
      {"just below the limit", 899, 900, false, true},
      {"past the limit", 901, 900, false, false},
      {"a lowered limit applies at the next release", 61, 60, false, false},
      {"expired whatever its age", 0, 900, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.Change([&](PoolSettings& s) { s.conn_fallback_secs = c.fallback_secs; });
    auto* s = static_cast<PooledSocket*>(Acquire());
    s->expired_ = c.expired;
    env_.Advance(c.age_secs);
    pool().ReleaseSocket(s);
    // From here on only the counters are read, because the release may have destroyed the socket.
    EXPECT_EQ(pool().avail_conns(), c.kept ? 1u : 0u);
    EXPECT_EQ(pool().estab_conns(), c.kept ? 1u : 0u);
    // Empties the pool between cases. A kept socket would otherwise be reused by the next case and
    // bring along its age, such as the 899 s of the second case.
    pool().InvalidateAllAvailSocks();
    EXPECT_EQ(pool().estab_conns(), 0u);
  }
}

TEST_F(NodeConnPoolTest, RouteChoiceSkipsDownAndFilteredNicsAndLogsTheFallback) {
  struct Case {
    const char* what;
    NicAddressList peers;
    std::string skipped_line;
  } cases[] = {
      {"a down NIC",
       {TcpNic(IpAddr::V4(127, 0, 0, 2), 1), TcpNic(IpAddr::V4(127, 0, 0, 1))},
       "Peer nic is down and try next peer=127.0.0.2"},
      {"a NIC outside the net filter",
       {TcpNic(IpAddr::V4(127, 0, 0, 2)), TcpNic(IpAddr::V4(127, 0, 0, 1))},
       "Couldn't conn to 127.0.0.2:tcp cause net filter"},
  };
  env_.filter().ParsefilterList({"10.0.0.0/8"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A capture for each case, so a line logged by an earlier one cannot satisfy the checks.
    LogCapture log;
    Node node(env_, "oss2", 8, 0, listener_.port, c.peers, nullptr);
    node.node_type = NODETYPE_Storage;
    Socket* s = node.conn_pool()->AcquireSocket(nullptr, {}, true);
    EXPECT_EQ(s->peer_addr().ToStr(), "127.0.0.1");
    std::string text = log.Log();
    EXPECT_NE(text.find(c.skipped_line), std::string::npos) << text;
    EXPECT_NE(
        text.find("Connected peer=oss@127.0.0.1:" + std::to_string(listener_.port) + " protocol=tcp+fallback_route"),
        std::string::npos)
        << text;
  }
}

TEST_F(NodeConnPoolTest, UnusableRoutesAreNeverTried) {
  NicAddress rdma = TcpNic(IpAddr::V4(127, 0, 0, 1));
  rdma.type = NICADDRTYPE_RDMA;
  struct Case {
    const char* what;
    NicAddress peer;
    bool mark_unreachable;
  } cases[] = {
      {"an RDMA NIC without the pool's permission", rdma, false},
      {"a NIC whose unbound pair is recorded unreachable", TcpNic(IpAddr::V4(127, 0, 0, 1)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Node node(env_, "oss3", 9, 0, listener_.port, {c.peer}, nullptr);
    // Null in place of a local NIC stands for the unbound pair, that is, a connect not tied to one
    // local NIC.
    if (c.mark_unreachable) node.conn_pool()->nic_list_ptr()->front().AddUnreachable(nullptr);
    EXPECT_THROW(node.conn_pool()->AcquireSocket(nullptr, {}, true), SocketConnectException);
    EXPECT_EQ(node.conn_pool()->estab_conns(), 0u);
    // The exception alone could also come from a refused connect. The missing log line shows that
    // no connect was started.
    EXPECT_EQ(log.Log().find("Establishing new"), std::string::npos) << log.Log();
  }
}

// What a failed connect records while a NIC detector runs depends on the
// kind of process and on whether the local NIC itself is at fault.
TEST_F(NodeConnPoolTest, AFailedConnectRecordsWhatTheNicDetectorNeeds) {
  // The possible traces of a failure: the peer NIC marked unreachable under a null local NIC, the
  // same mark under a given local NIC, the local NIC's state set to 1, or none of these.
  enum class Recorded { kUnboundPair, kBoundPair, kLocalNicDown, kNothing };
  struct Case {
    const char* what;
    NodeType self;
    bool multi_channel;
    // The env's answer about the local NIC: 0 means it works, 1 that it is at fault. Cases that
    // should not ask still carry 1, so a needless check would lead to a different record.
    uint32_t local_check;
    Recorded recorded;
    const char* line;
  } cases[] = {
      {"server without multi-channel", NODETYPE_Agent, false, 1, Recorded::kUnboundPair,
       "Local 0.0.0.0 can't conn to peer=127.0.0.1(tcp)"},
      {"client records the peer NIC alone", NODETYPE_Client, true, 1, Recorded::kUnboundPair,
       "AddDetectPool, Can't conn to peer=127.0.0.1(tcp)"},
      {"server whose local NIC works", NODETYPE_Agent, true, 0, Recorded::kBoundPair,
       "Local 127.0.0.1 can't conn to peer=127.0.0.1(tcp)"},
      {"server whose local NIC is at fault", NODETYPE_Agent, true, 1, Recorded::kLocalNicDown,
       "Local 127.0.0.1(tcp) is not work"},
      {"process of no kind", NODETYPE_Invalid, true, 1, Recorded::kNothing, ""},
  };
  env_.SetNicDetector(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NicAddress& local = env_.local_nic_list()->front();
    // The local NIC belongs to the env and outlives each case. The case with the faulty NIC leaves
    // its state at 1, which would fail the state check of the one after it.
    local.state.store(0);
    env_.Change([&](PoolSettings& s) { s.enable_multi_channel = c.multi_channel; });
    env_.SetLocalNodeType(c.self);
    env_.SetLocalNicCheck(c.local_check);
    // The env's counters run on across cases, so each case compares the difference with its own
    // starting value.
    const int registered_before = env_.registered_pools();
    const int checks_before = env_.local_checks();
    LogCapture log;
    // Built after the settings and the process kind are in place, with a port that refuses, so
    // that the acquire below runs into the failure handling.
    Node node(env_, "oss5", 11, 0, ClosedPort(), nodestest::LoopbackNics(), nullptr);
    EXPECT_THROW(node.conn_pool()->AcquireSocket(nullptr, {}, true), SocketConnectException);

    const NicAddress& peer = node.conn_pool()->nic_list_ptr()->front();
    // The two marks exclude each other: a failure is recorded under null or under the local NIC,
    // not under both.
    EXPECT_EQ(peer.IsUnreachable(nullptr), c.recorded == Recorded::kUnboundPair);
    EXPECT_EQ(peer.IsUnreachable(&local), c.recorded == Recorded::kBoundPair);
    EXPECT_EQ(local.state.load(), c.recorded == Recorded::kLocalNicDown ? 1u : 0u);
    if (c.recorded == Recorded::kLocalNicDown) {
      EXPECT_EQ(local.state_time.tv_sec, 1700000000);
    }
    // The pool registers with the env only when a pair was recorded. A local NIC set down, or a
    // process of no kind, leaves the count unchanged.
    const bool pair_recorded = c.recorded == Recorded::kUnboundPair || c.recorded == Recorded::kBoundPair;
    EXPECT_EQ(env_.registered_pools() - registered_before, pair_recorded ? 1 : 0);
    // Only a server with multi-channel asks whether its local NIC works.
    EXPECT_EQ(env_.local_checks() - checks_before, c.self == NODETYPE_Agent && c.multi_channel ? 1 : 0);
    if (*c.line) {
      EXPECT_NE(log.Log().find(c.line), std::string::npos) << log.Log();
    }
  }
  env_.SetLocalNodeType(NODETYPE_Agent);
}

TEST_F(NodeConnPoolTest, ARecordedUnboundPairIsNotTriedAgain) {
  env_.SetNicDetector(true);
  LogCapture log;
  Node node(env_, "oss5", 11, 0, ClosedPort(), nodestest::LoopbackNics(), nullptr);
  EXPECT_THROW(node.conn_pool()->AcquireSocket(nullptr, {}, true), SocketConnectException);
  // The first failure marked the only pair unreachable, so this call finds no route left and
  // throws without connecting. That is why the log shows a single attempt.
  EXPECT_THROW(node.conn_pool()->AcquireSocket(nullptr, {}, true), SocketConnectException);
  EXPECT_EQ(Count(log.Log(), "Establishing new tcp connection"), 1u) << log.Log();
}

TEST_F(NodeConnPoolTest, FailureOverEveryRouteThrowsGivesTheSlotBackAndLogsOncePerStreak) {
  LogCapture log;
  Node node(env_, "oss4", 10, 0, ClosedPort(), nodestest::LoopbackNics(), nullptr);
  node.node_type = NODETYPE_Storage;
  for (int i = 0; i < 2; ++i) {
    socktest::ExpectThrowText<SocketConnectException>([&] { node.conn_pool()->AcquireSocket(nullptr, {}, true); },
                                                      "Connect failed on all available routes",
                                                      "SocketConnectException");
    // The slot reserved for the attempt has to come back on failure; otherwise repeated failures
    // would use up the limit with no socket open.
    EXPECT_EQ(node.conn_pool()->estab_conns(), 0u);
  }
  std::string text = log.Log();
  // Two failures in a row log the line about the NICs once, for the streak, but the line about the
  // routes twice, once for each throw.
  EXPECT_EQ(Count(text, "Failed to connect by all nics peer=oss.oss4.10"), 1u) << text;
  EXPECT_EQ(Count(text, "Failed to connect by all available routes"), 2u) << text;

  // The next success is logged even over a route that worked before; the one
  // after it is not.
  node.UpdateNics(0, listener_.port, nodestest::LoopbackNics(), nodestest::LoopbackNics());
  Socket* a = node.conn_pool()->AcquireSocket(nullptr, {}, true);
  // The first socket is still in use, so this is a second real connect and not a reuse, which
  // would have had no success to log.
  Socket* b = node.conn_pool()->AcquireSocket(nullptr, {}, true);
  ASSERT_TRUE(a && b);
  // The newline in the pattern keeps out lines that end in "+fallback_route". One match for two
  // connects means that only the first success after the streak was logged.
  EXPECT_EQ(Count(log.Log(), " protocol=tcp\n"), 1u) << log.Log();
}

TEST_F(NodeConnPoolTest, InvalidatingClosesIdleSocketsAndRefusesForeignOnes) {
  LogCapture log;
  Socket* a = Acquire();
  Socket* b = Acquire();
  pool().ReleaseSocket(a);
  // This socket never belonged to the pool and lives on the stack, so the pool must neither count
  // it nor delete it. The counts stay at 2 established and 1 idle.
  StandardSocket foreign(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  pool().InvalidateThisSock(&foreign);
  EXPECT_NE(log.Log().find("Failed to remove a missing socket peer="), std::string::npos);
  EXPECT_EQ(pool().estab_conns(), 2u);
  EXPECT_EQ(pool().avail_conns(), 1u);

  // Invalidating the socket in use also closes the idle one, which takes the established count
  // from 2 straight to 0.
  pool().InvalidateSock(b);
  EXPECT_EQ(pool().estab_conns(), 0u);
  EXPECT_EQ(pool().avail_conns(), 0u);
}

// The idle sweep closes a connection only after a whole period without use:
// a hand-out between two sweeps keeps it for one more.
TEST_F(NodeConnPoolTest, TheIdleSweepClosesAConnectionAtTheSecondSweepWithoutUse) {
  Socket* a = Acquire();
  Socket* b = Acquire();
  EXPECT_EQ(pool().InvalidateAllAvailSocks(false), 0u) << "both in use";
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 0u) << "nothing idle";
  pool().ReleaseSocket(a);
  pool().ReleaseSocket(b);

  // Both were handed out since the last sweep: they survive it.
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 0u);
  EXPECT_EQ(pool().avail_conns(), 2u);
  // One is used again before the next sweep; only the other goes.
  Socket* again = Acquire();
  pool().ReleaseSocket(again);
  // The first sweep cleared both marks, and only the socket handed out again got a new one. This
  // sweep closes the other and clears that mark, so the next sweep closes the last socket.
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 1u);
  EXPECT_EQ(pool().estab_conns(), 1u);
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 1u);
  EXPECT_EQ(pool().estab_conns(), 0u);
  EXPECT_EQ(pool().avail_conns(), 0u);
}

TEST_F(NodeConnPoolTest, SocketConnGroupsSocketsByRoute) {
  // Raises the limit of a pool that already exists; two sockets are in use at most here, so the
  // test stays below it.
  env_.Change([](PoolSettings& s) { s.nr_conn_socks_pernode = 3; });
  Socket* a = Acquire();
  // The result is dropped on purpose: the socket stays in use and must still appear in the dump as
  // established but not available.
  Acquire();
  pool().ReleaseSocket(a);
  env_.Advance(5);
  std::string dump = pool().SocketConn(true, true);
  std::string route = "127.0.0.1 to 127.0.0.1:" + std::to_string(listener_.port);
  // The route's row reads 2 established, 1 available, then 5 and 5 from the clock's 5 s step.
  // Without the second flag the row ends after the first two numbers.
  EXPECT_EQ(dump, "max_conn=0 estab_conns=2 avail_conns=1\n" + route + " 2 1 5 5 \n");
  EXPECT_EQ(pool().SocketConn(true, false), "max_conn=0 estab_conns=2 avail_conns=1\n" + route + " 2 1 \n");
}

TEST_F(NodeConnPoolTest, ANamedPoolConnectsOverItsUnixDomainPath) {
  TempDir dir;
  const std::string path = dir.File("named.sock");
  NamedSocket endpoint(SocketSettings::BuiltIn(), path, {});
  // The path must be bound and listening before the pool connects. Without that the acquire would
  // fail like the one on "nobody.sock" below.
  endpoint.BindToPath();
  endpoint.Listen();

  NodeConnPool named(*node_, env_, path);
  LogCapture log;
  Socket* s = named.AcquireSocket(nullptr, {}, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->peer_name_, "localhost:" + path);
  EXPECT_EQ(s->sock_type_, NICADDRTYPE_NAMED);
  EXPECT_EQ(named.estab_conns(), 1u);
  // A named pool has no NICs to choose from; the path is its only route.
  EXPECT_TRUE(named.nic_list().empty());
  EXPECT_NE(log.Log().find("Connected to node. localhost=" + path + ". protocol=named"), std::string::npos)
      << log.Log();
  named.ReleaseSocket(s);
  // Getting the same pointer back shows that named sockets return to the idle list and are reused
  // like those over a NIC.
  EXPECT_EQ(named.AcquireSocket(nullptr, {}, false), s);
  named.ReleaseSocket(s);

  NodeConnPool nobody(*node_, env_, dir.File("nobody.sock"));
  socktest::ExpectThrowText<SocketConnectException>([&] { nobody.AcquireSocket(nullptr, {}, false); },
                                                    "Connect failed on all available routes", "SocketConnectException");
  EXPECT_EQ(nobody.estab_conns(), 0u);
  EXPECT_NE(log.Log().find("Failed to init socket localhost=" + dir.File("nobody.sock")), std::string::npos);
}

// A pool that reaches the failure bookkeeping without a local NIC list.
class NoLocalNicsPool : public NodeConnPool {
 public:
  // Passes null as the local NIC list, a state the fixture's env does not produce. The
  // using-declaration below lets the test call the base class's failure handler directly.
  NoLocalNicsPool(Node& owner, NodeEnv& env, uint16_t port)
      : NodeConnPool(owner, env, port, nodestest::LoopbackNics(), nullptr) {}
  using NodeConnPool::HandleConnException;
};

TEST_F(NodeConnPoolTest, AFailureWithoutALocalNicListIsReportedWithAStackDump) {
  env_.SetLocalNodeText("agent.a1.5");
  NoLocalNicsPool bare(*node_, env_, listener_.port);
  NicAddress peer = TcpNic(IpAddr::V4(127, 0, 0, 1));
  LogCapture log;
  // Hands the handler an exception object without any connect or throw, so the captured log holds
  // what the handler itself reports.
  bare.HandleConnException(peer, nullptr, listener_.port, {}, nullptr, nullptr, SocketConnectException("refused"),
                           true);
  const std::string text = log.Log();
  EXPECT_NE(text.find("Unexpected local_nic_list is null local_node=agent.a1.5 peer_node=" + node_->ToStr()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DumpStack"), std::string::npos) << "the call stack follows the error line";
}

}  // namespace
}  // namespace node_conn_pool_test
