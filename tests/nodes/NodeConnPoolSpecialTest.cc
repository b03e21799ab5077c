// The pool's special streams: which peer NIC a CIDR key connects over, the
// reuse of idle streams, the age rule on release, and what each invalidation
// closes and leaves.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/SocketTestSupport.h"
#include "net/sock/StandardSocket.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_special_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

// Follows special streams, which the pool keeps by CIDR key, apart from its ordinary connections.
// A stream is acquired under a key, which reuses an idle one or connects over the peer NIC of that
// CIDR, and is given back under the same key, where it turns idle or is closed. The invalidating
// calls close streams and differ in which idle ones they take along. The tests judge the outcome
// by the counts per key, by whether the same pointer comes back, and by the captured log.
const IpAddr kPlaneOne = IpAddr::V4(127, 0, 0, 1);
const IpAddr kPlaneTwo = IpAddr::V4(127, 0, 0, 2);

// A management node reached at 127.0.0.1 (CIDR "c1") and 127.0.0.2 ("c2")
// on one port; the agent has a NIC in each CIDR. The kernel's backlog
// accepts the connections, nobody reads.
class NodeConnPoolSpecialTest : public ::testing::Test {
 public:
  // The second listener takes the first one's port on the other loopback address, because a node
  // has a single port for its NICs. Multi-channel is switched on before the node is made, and the
  // rows that need it off change it and build a new node.
  NodeConnPoolSpecialTest() : second_(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {}) {
    second_.Bind(kPlaneTwo, first_.port);
    second_.Listen();
    env_.SetCidr("127.0.0.1", "c1");
    env_.SetCidr("127.0.0.2", "c2");
    env_.SetLocalNics({TcpNic(kPlaneOne), TcpNic(kPlaneTwo)});
    env_.Change([](PoolSettings& s) { s.enable_multi_channel = true; });
    MakeNode();
  }
  // Replacing the node drops the old pool with its streams, so pointers to them must not be used
  // afterwards.
  void MakeNode() {
    node_ = std::make_unique<Node>(env_, "mgr1", 1, 0, first_.port,
                                   NicAddressList{TcpNic(kPlaneOne), TcpNic(kPlaneTwo)}, nullptr);
    node_->node_type = NODETYPE_Mgmt;
  }
  NodeConnPool& pool() { return *node_->conn_pool(); }
  // Index 0 is the NIC of "c1" and 1 that of "c2". The index is not checked, and the reference
  // points into the current list, so changes through it affect the pool directly.
  NicAddress& Peer(size_t index) {
    auto it = pool().nic_list_ptr()->begin();
    std::advance(it, index);
    return *it;
  }
  // Gives 0 for a key without streams and for an unknown key alike. Tests that care about the
  // difference read the whole map. Lent and idle streams both count.
  size_t Streams(const std::string& key) {
    auto counts = pool().SpecialStreamCounts();
    auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
  }

  // Declared first, so it captures from the start and outlives the node, as do the environment and
  // the listeners.
  LogCapture log_;
  FakeNodeEnv env_;
  Listener first_;
  StandardSocket second_;
  std::unique_ptr<Node> node_;
};

// One stream per key shows which plane was chosen, at both the peer and the local end. A key that
// no NIC's CIDR matches yields null and must not leave an empty entry in the map.
TEST_F(NodeConnPoolSpecialTest, AKeyConnectsOverThePeerNicOfItsCidrOnlyAndAnUnknownKeyIsNotCreated) {
  Socket* one = pool().AcquireSpecialSocket("c1");
  Socket* two = pool().AcquireSpecialSocket("c2");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->peer_addr().ToStr(), "127.0.0.1");
  EXPECT_EQ(two->peer_addr().ToStr(), "127.0.0.2");
  // Bound to the local NIC of the same plane.
  EXPECT_EQ(two->local_conn_addr_.rfind("127.0.0.2:", 0), 0u) << two->local_conn_addr_;
  EXPECT_NE(log_.Log().find("Get new sock local=" + two->local_conn_addr_ + " peer=" + two->peer_name_ + " cidr=c2"),
            std::string::npos)
      << log_.Log();
  // Special streams are not the pool's ordinary ones.
  EXPECT_EQ(pool().estab_conns(), 0u);

  EXPECT_EQ(pool().AcquireSpecialSocket("c9"), nullptr);
  EXPECT_EQ(pool().SpecialStreamCounts(), (std::map<std::string, size_t>{{"c1", 1}, {"c2", 1}}));
}

// Each peer NIC that cannot serve the key is passed over with its reason.
TEST_F(NodeConnPoolSpecialTest, APeerNicThatCannotServeTheKeyIsSkipped) {
  struct Case {
    const char* name;
    bool multi_channel;
    // Runs after MakeNode, because it changes the NICs of the node just built or marks one of
    // them.
    void (*prepare)(NodeConnPoolSpecialTest&);
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"peer down", true, [](NodeConnPoolSpecialTest& t) { t.Peer(0).state.store(NICSTATE_DOWN); },
       "Peer nic is down and try next peer=127.0.0.1"},
      {"unbound route marked, multi-channel off", false,
       [](NodeConnPoolSpecialTest& t) { t.Peer(0).AddUnreachable(nullptr); }, "local_nic_list=1"},
      {"no local NIC up, multi-channel off", false,
       [](NodeConnPoolSpecialTest& t) { t.env_.local_nic_list()->front().state.store(NICSTATE_DOWN); },
       "local_nic_list=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row takes a local NIC down in the environment, which outlives the rows, so the NICs
    // are brought up before each.
    for (NicAddress& local : *env_.local_nic_list()) local.state.store(NICSTATE_UP);
    env_.Change([&](PoolSettings& s) { s.enable_multi_channel = c.multi_channel; });
    MakeNode();
    c.prepare(*this);
    EXPECT_EQ(pool().AcquireSpecialSocket("c1"), nullptr);
    EXPECT_NE(log_.Log().find(c.logged), std::string::npos) << log_.Log();
    // A failed acquire leaves no key behind, unlike a closed stream, whose key stays with a count
    // of 0.
    EXPECT_TRUE(pool().SpecialStreamCounts().empty());
    // The other plane is not affected.
    EXPECT_NE(pool().AcquireSpecialSocket("c2"), nullptr);
  }
}

// The age limit is applied on release and not here: a stream idle for 100000 seconds, far beyond
// 900, is still handed out. Reuse must also flip its flags to lent, recently used and not first
// used.
TEST_F(NodeConnPoolSpecialTest, AnIdleStreamIsReusedWhateverItsAgeBeforeAnyNewConnect) {
  Socket* s = pool().AcquireSpecialSocket("c1");
  ASSERT_TRUE(s);
  auto* pooled = static_cast<PooledSocket*>(s);
  pool().ReleaseSpecialStreamSocket("c1", s);
  EXPECT_TRUE(pooled->available_);
  env_.Advance(100000);
  // Cleared by hand to prove that acquiring sets it again.
  pooled->recently_used_ = false;
  EXPECT_EQ(pool().AcquireSpecialSocket("c1"), s);
  EXPECT_FALSE(pooled->available_);
  EXPECT_TRUE(pooled->recently_used_);
  EXPECT_FALSE(pooled->first_used_);
  EXPECT_NE(log_.Log().find("Get pool sock local=" + s->local_conn_addr_ + " peer=" + s->peer_name_ +
                            " cidr=c1 create_time=100000(s)"),
            std::string::npos)
      << log_.Log();
  // Lent out: a second acquire connects a new stream.
  Socket* other = pool().AcquireSpecialSocket("c1");
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, s);
  EXPECT_EQ(Streams("c1"), 2u);
}

// With conn_fallback_secs 900 a stream's age decides on release whether it
// turns idle or is closed.
TEST_F(NodeConnPoolSpecialTest, ReleaseKeepsAStreamUpToTheFallbackAgeAndClosesOlderOrExpiredOnes) {
  struct Case {
    const char* name;
    // The limit itself still counts as young enough: 900000 ms is exactly 900 s and stays idle,
    // while 900001 ms is closed.
    unsigned released_after_ms;
    bool expired;
    // A zero connect time switches the age rule off, so the stream stays idle after 5000 s.
    bool no_connect_time;
    bool stays_idle;
  };
  const std::vector<Case> cases = {
      {"at the limit", 900000, false, false, true},
      {"one ms past the limit", 900001, false, false, false},
      {"expired while young", 0, true, false, false},
      {"no connect time, very old", 5000000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pool for each row, so that a stream left idle by the previous one is not reused with
    // its old age.
    MakeNode();
    Socket* s = pool().AcquireSpecialSocket("c1");
    ASSERT_TRUE(s);
    auto* pooled = static_cast<PooledSocket*>(s);
    pooled->expired_ = c.expired;
    if (c.no_connect_time) pooled->connect_time_ = Time(timespec{});
    env_.AdvanceMs(c.released_after_ms);
    pool().ReleaseSpecialStreamSocket("c1", s);
    EXPECT_EQ(Streams("c1"), c.stays_idle ? 1u : 0u);
    if (c.stays_idle) {
      // Getting the same pointer back proves that the stream was idle in the pool and not merely
      // counted.
      EXPECT_EQ(pool().AcquireSpecialSocket("c1"), s);
    } else {
      // The key stays, with no stream.
      EXPECT_EQ(pool().SpecialStreamCounts().count("c1"), 1u);
    }
  }
}

// One failure closes the failed stream and the idle streams under both keys. Of the four streams
// here only the lent one of "c2" is left, which gives the counts 0 and 1.
TEST_F(NodeConnPoolSpecialTest, AFailedStreamTakesEveryIdleSpecialStreamOfEveryKeyWithIt) {
  Socket* idle_one = pool().AcquireSpecialSocket("c1");
  Socket* idle_two = pool().AcquireSpecialSocket("c2");
  Socket* busy_two = pool().AcquireSpecialSocket("c2");
  Socket* failed = pool().AcquireSpecialSocket("c1");
  ASSERT_TRUE(idle_one && idle_two && busy_two && failed);
  // Released only after the four acquires, since an idle stream would otherwise be handed out
  // again in place of a new one.
  pool().ReleaseSpecialStreamSocket("c1", idle_one);
  pool().ReleaseSpecialStreamSocket("c2", idle_two);

  // The expected lines are put together now because the streams they are read from are closed by
  // the call below.
  const std::string idle_two_line = "Disconnected to node. peer=mgr@" + idle_two->peer_name_ +
                                    " local_conn_addr=" + idle_two->local_conn_addr_ + " type=0";
  const std::string busy_two_line = "Disconnected to node. peer=mgr@" + busy_two->peer_name_ +
                                    " local_conn_addr=" + busy_two->local_conn_addr_;

  pool().InvalidateSpecialStreamSocket("c1", failed);
  EXPECT_EQ(pool().SpecialStreamCounts(), (std::map<std::string, size_t>{{"c1", 0}, {"c2", 1}}));
  const std::string log = log_.Log();
  EXPECT_NE(log.find(idle_two_line), std::string::npos) << log;
  EXPECT_EQ(log.find(busy_two_line), std::string::npos) << log;
  // The lent stream of the other key stays usable and can be given back.
  pool().ReleaseSpecialStreamSocket("c2", busy_two);
  // Shows that the surviving stream went back to idle as usual.
  EXPECT_EQ(pool().AcquireSpecialSocket("c2"), busy_two);
}

// With true, an idle stream is closed only if its recently used mark is clear; with false, idle
// streams are closed whatever their mark. The return value is the number closed, one in each call
// here.
TEST_F(NodeConnPoolSpecialTest, TheIdleSweepFormClosesOnlyStreamsNotUsedSinceTheirMarkWasCleared) {
  Socket* recent = pool().AcquireSpecialSocket("c1");
  Socket* stale = pool().AcquireSpecialSocket("c2");
  ASSERT_TRUE(recent && stale);
  pool().ReleaseSpecialStreamSocket("c1", recent);
  pool().ReleaseSpecialStreamSocket("c2", stale);
  static_cast<PooledSocket*>(stale)->recently_used_ = false;
  EXPECT_EQ(pool().InvalidateAllAvailableSpecialStreams(true), 1u);
  EXPECT_EQ(pool().SpecialStreamCounts(), (std::map<std::string, size_t>{{"c1", 1}, {"c2", 0}}));
  EXPECT_EQ(pool().InvalidateAllAvailableSpecialStreams(false), 1u);
  EXPECT_EQ(Streams("c1"), 0u);
}

TEST_F(NodeConnPoolSpecialTest, ThePoolsIdleSweepClosesIdleSpecialStreamsWhoseMarkIsClearAndKeepsTheirMarks) {
  Socket* recent = pool().AcquireSpecialSocket("c1");
  Socket* stale = pool().AcquireSpecialSocket("c2");
  Socket* lent = pool().AcquireSpecialSocket("c2");
  ASSERT_TRUE(recent && stale && lent);
  pool().ReleaseSpecialStreamSocket("c1", recent);
  pool().ReleaseSpecialStreamSocket("c2", stale);
  static_cast<PooledSocket*>(stale)->recently_used_ = false;
  // The lent stream gets a clear mark too, which shows that being lent protects it from the sweep.
  static_cast<PooledSocket*>(lent)->recently_used_ = false;
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 1u);
  // The 1 under "c2" is the lent stream, as the idle one there was closed.
  EXPECT_EQ(pool().SpecialStreamCounts(), (std::map<std::string, size_t>{{"c1", 1}, {"c2", 1}}));
  // The sweep clears no special stream's mark: a stream handed out once is
  // never found inactive.
  EXPECT_EQ(pool().DisconnAndResetIdleStreams(), 0u);
  EXPECT_EQ(Streams("c1"), 1u);
  pool().InvalidateSpecificSpecialStreamSocket("c2", lent);
}

// Streams lead to the old port, so a port change makes the idle ones useless. Those in use are
// left to their holders, who still have to give them back or invalidate them.
TEST_F(NodeConnPoolSpecialTest, ANewPortClosesTheIdleOrdinaryAndSpecialStreams) {
  Socket* special = pool().AcquireSpecialSocket("c1");
  Socket* lent = pool().AcquireSpecialSocket("c2");
  Socket* ordinary = pool().AcquireSocket(nullptr, {}, true);
  ASSERT_TRUE(special && lent && ordinary);
  pool().ReleaseSpecialStreamSocket("c1", special);
  pool().ReleaseSocket(ordinary);
  const NicAddressList same = pool().nic_list();
  std::set<const NicAddress*> went_down;
  pool().UpdateNics(first_.port, same, went_down);
  EXPECT_EQ(Streams("c1"), 1u) << "the same port closes nothing";
  EXPECT_EQ(pool().avail_conns(), 1u);
  // The sum is an int, so it is cast back to the 16 bits of a port. Nothing has to listen there,
  // because no connect follows.
  pool().UpdateNics(static_cast<uint16_t>(first_.port + 1), same, went_down);
  EXPECT_EQ(Streams("c1"), 0u);
  EXPECT_EQ(Streams("c2"), 1u) << "a lent stream stays";
  // Counts ordinary streams only, so the lent special stream does not show up.
  EXPECT_EQ(pool().estab_conns(), 0u);
  pool().InvalidateSpecificSpecialStreamSocket("c2", lent);
}

// A stream is looked up under the key passed in and not across the keys. A wrong key must produce
// an error line and leave the stream connected and counted.
TEST_F(NodeConnPoolSpecialTest, AStreamNotInTheMapIsReportedAndLeftOpen) {
  Socket* s = pool().AcquireSpecialSocket("c1");
  ASSERT_TRUE(s);
  const std::string report = "Tried to remove a socket not found in the pool. peer=" + s->peer_name_;
  // Under a key it does not belong to, and under a key that does not exist.
  pool().InvalidateSpecificSpecialStreamSocket("c2", s);
  pool().InvalidateSpecificSpecialStreamSocket("c7", s);
  const std::string log = log_.Log();
  size_t reports = 0;
  for (size_t at = log.find(report); at != std::string::npos; at = log.find(report, at + 1)) {
    ++reports;
    // Steps back to the start of the line holding the report to check its level. If no line break
    // comes before it, rfind returns npos, and adding 1 wraps to 0, the start of the text.
    EXPECT_EQ(log.compare(log.rfind('\n', at) + 1, 5, "[ERR]"), 0);
  }
  EXPECT_EQ(reports, 2u) << log;
  EXPECT_EQ(Streams("c1"), 1u);
  // Still open and still the pool's.
  const char byte = 'x';
  // A successful send shows that the connection was not closed by the two failed removals.
  EXPECT_EQ(s->Send(&byte, 1, 0), 1);
  pool().InvalidateSpecificSpecialStreamSocket("c1", s);
  EXPECT_EQ(Streams("c1"), 0u);
}

TEST_F(NodeConnPoolSpecialTest, DestroyingThePoolClosesItsSpecialStreamsLentOrIdle) {
  Socket* lent = pool().AcquireSpecialSocket("c1");
  // The first stream is still lent, so this connects a second one.
  Socket* idle = pool().AcquireSpecialSocket("c1");
  ASSERT_TRUE(lent && idle);
  pool().ReleaseSpecialStreamSocket("c1", idle);
  // Both connections wait in the listener's backlog. Accepting them gives the test the far ends,
  // where closing can be observed once the pool's own stream objects are gone.
  std::unique_ptr<Socket> far_a = first_.socket.Accept(nullptr, nullptr);
  std::unique_ptr<Socket> far_b = first_.socket.Accept(nullptr, nullptr);
  ASSERT_TRUE(far_a && far_b);
  node_.reset();
  char byte = 0;
  for (Socket* far : {far_a.get(), far_b.get()}) {
    // Both far ends must see the disconnect, so the lent stream is closed with the pool as well.
    // Pointers still held by a borrower are void from then on.
    EXPECT_THROW(far->RecvT(&byte, 1, 0, 10000), SocketDisconnectException);
  }
}

}  // namespace
}  // namespace node_conn_pool_special_test
