// The NIC detector: when its steps run, how it judges local NICs, which
// probe works a watched pool gets, and how long removed nodes are kept. The
// loop is driven pass by pass on the fake clock; works are taken from the
// queue and run on the test's thread unless a test starts the workers.
#include "nodes/NicDetectorV2.h"

#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Mutex.h"
#include "common/threading/WorkContainer.h"
#include "common/threading/Worker.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/rdma/FakeRdmaVerbs.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/NicDetectorWork.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/NodesTestSupport.h"

namespace nic_detector_v2_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;
using sim::ClusterSim;
using sim::SimRole;

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The level of the last line holding `what`, "[INFO]" say; "" when none.
std::string LevelOf(const std::string& text, const std::string& what) {
  const size_t at = text.rfind(what);
  if (at == std::string::npos) return "";
  // Walks back to the newline before the match; a match in the first line has none, so that line
  // begins at 0. The level is what stands between there and the first blank.
  const size_t start = text.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return text.substr(begin, text.find(' ', begin) - begin);
}

uint16_t ClosedPort() {
  // The listener is bound just long enough to learn a free port and is closed on return, so a
  // connection to that port is refused.
  Listener gone;
  return gone.port;
}

// State 0 means usable and 1 means down, as the verdicts in the tests below show.
NicAddress Nic(NicAddrType type, IpAddr ip, const char* name, uint32_t state = 0) {
  NicAddress nic = TcpNic(ip, state);
  nic.type = type;
  nic.SetName(name);
  return nic;
}

bool Watched(NicDetectorV2& d, NodeConnPool* pool) {
  // Works put pools back and remove themselves, possibly on worker threads, so both containers are
  // read only under the detector's mutex.
  ScopedLock lock(*d.mutex_);
  return d.detect_pools_->count(pool) != 0;
}

// Counts works from their creation until they have ended, so works still waiting in the queue are
// included.
size_t InFlight(NicDetectorV2& d) {
  ScopedLock lock(*d.mutex_);
  return d.detecting_works_->size();
}

// Runs every queued work on this thread, as a worker would.
size_t RunQueued(NicDetectorV2& d) {
  size_t ran = 0;
  PersonalWorkQueue personal;
  HighResolutionCidrStatsMap stats;
  std::vector<char> in(1 << 20);
  std::vector<char> out(1 << 20);
  // The pending count is read anew each round, so works queued by a running work are run as well.
  // Each work is destroyed at the end of its round, before the next is fetched.
  while (d.work_queue_->TotalPending() != 0) {
    std::unique_ptr<Work> work = d.work_queue_->FetchDirectWork(stats, -1, &personal);
    if (!work) break;
    work->Process(in.data(), static_cast<unsigned>(in.size()), out.data(), static_cast<unsigned>(out.size()));
    ++ran;
  }
  return ran;
}

class NicDetectorV2Test : public ::testing::Test {
 protected:
  // The detector is switched on before a test creates nodes or pools from this environment.
  NicDetectorV2Test() { env_.SetNicDetector(true); }
  std::shared_ptr<Node> MakeNode(uint16_t port, const NicAddressList& nics) {
    auto node = std::make_shared<Node>(env_, "oss1", 7, 0, port, nics, nullptr);
    node->node_type = NODETYPE_Storage;
    node->SetVersion(1, "7.3.0.0.1.abc");
    return node;
  }

  FakeNodeEnv env_;
};

// The pool has no marks, so the peer step leaves a visible trace without any network traffic: it
// takes the pool out of the watched set. The client row shows that a client runs the peer step but
// not the local one.
TEST_F(NicDetectorV2Test, StepsComeOnePeriodAfterTheLastAndOnlyWhereTheyApply) {
  struct Case {
    const char* what;
    NodeType type;
    unsigned period_ms;
    bool local_step;
  } cases[] = {
      {"agent", NODETYPE_Agent, 5000, true},
      {"management node", NODETYPE_Mgmt, 2000, true},
      {"client", NODETYPE_Client, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.SetLocalNodeType(c.type);
    std::shared_ptr<Node> node = MakeNode(0, nodestest::LoopbackNics());
    NicDetectorV2 d(env_, 0);
    EXPECT_EQ(d.PeriodMs(), c.period_ms);
    d.AddDetectPool(node->conn_pool());
    // Starts both periods at the current fake time; the passes below are measured from here.
    d.StampCycles();
    LogCapture log;
    // One millisecond short of the period, 4999 of 5000 for the agent, must do nothing; the single
    // millisecond added afterwards must trigger the step.
    env_.AdvanceMs(c.period_ms - 1);
    d.Pass();
    EXPECT_EQ(Count(log.Log(), "Local nic("), 0u) << "no step in the first period";
    EXPECT_TRUE(Watched(d, node->conn_pool()));
    env_.AdvanceMs(1);
    d.Pass();
    EXPECT_EQ(Count(log.Log(), "Local nic(name=lo ip=127.0.0.1 type=0) is valid"), c.local_step ? 1u : 0u)
        << log.Log();
    EXPECT_FALSE(Watched(d, node->conn_pool())) << "the peer cycle took the pool out";
    // The clock has not moved since the last pass, so a step here would mean that the period was
    // not restarted.
    d.Pass();
    EXPECT_EQ(Count(log.Log(), "Local nic("), c.local_step ? 1u : 0u) << "the next step is a period later";
  }
  env_.SetLocalNodeType(NODETYPE_Agent);
}

TEST_F(NicDetectorV2Test, ALocalNicIsJudgedByItsLinkThenByABindAndOnlyChangesAreStoredAndLoggedAtInfo) {
  // Each entry isolates one rule. The second has a link but an address this host lacks, so its
  // bind fails; the third has such an address too but stays valid, since a named NIC is judged by
  // its link alone; the last has a good address but no link.
  env_.SetLocalNics({
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(127, 0, 0, 1), "lo", 1),     // down, works again
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(192, 0, 2, 7), "lo"),        // not on this host
      Nic(NICADDRTYPE_NAMED, IpAddr::V4(192, 0, 2, 8), "lo"),           // the link alone
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(127, 0, 0, 1), "nosuch0"),  // no link
  });
  // A reference into the environment's own list, so the states the detector writes are visible
  // here.
  NicAddressList& nics = *env_.local_nic_list();
  NicDetectorV2 d(env_, 0);
  // Moves the wall clock to 1700000010, which lets the test tell a newly stored change time from
  // the starting time.
  env_.AdvanceReal(10);
  {
    LogCapture log;
    d.DetectLocal();
    const std::string text = log.Log();
    std::vector<uint32_t> states;
    for (const NicAddress& nic : nics) states.push_back(nic.state.load());
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(nics.front().state_time.tv_sec, 1700000010) << "a change stores its time";
    EXPECT_EQ(LevelOf(text, "Local nic(name=lo ip=127.0.0.1 type=0) is valid"), "[INFO]") << text;
    EXPECT_EQ(LevelOf(text, "Local nic(name=lo ip=192.0.2.7 type=0) is invalid"), "[INFO]") << text;
    EXPECT_NE(text.find("Local address is invalidate addr="), std::string::npos) << text;
    EXPECT_NE(text.find("Local nic(name=nosuch0 ip=127.0.0.1 type=0) is invalid"), std::string::npos) << text;
    // Only the first two entries reach the bind test.
    EXPECT_EQ(Count(text, "Check local tcp addr="), 2u) << "no bind test without a link, none for a named NIC";
  }
  // Unchanged results: the same verdicts, at DBG only, and no new time.
  LogCapture log;
  // The wall clock is now 1700000020. The stored time must remain 1700000010, since a repeated
  // verdict is not a change.
  env_.AdvanceReal(10);
  d.DetectLocal();
  const std::string text = log.Log();
  EXPECT_EQ(LevelOf(text, "Local nic(name=lo ip=192.0.2.7 type=0) is invalid"), "[DBG]") << text;
  EXPECT_EQ(LevelOf(text, "Local nic(name=lo ip=127.0.0.1 type=0) is valid"), "[DBG]") << text;
  EXPECT_EQ(nics.front().state_time.tv_sec, 1700000010);
}

// Expected works: the first NIC has two marks and gives two, one for each TCP pair; the marked
// RDMA NIC gives one; the down, the named and the unmarked NIC give none. That makes 3.
TEST_F(NicDetectorV2Test, APeerCycleMakesOneWorkPerTcpPairAndPerMarkedRdmaNicAndSkipsTheRest) {
  NicAddressList peers{
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(127, 0, 0, 1), "eth0"),
      Nic(NICADDRTYPE_RDMA, IpAddr::V4(10, 0, 0, 2), "ib0"),
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(10, 0, 0, 3), "eth1", 1),
      Nic(NICADDRTYPE_NAMED, IpAddr::V4(10, 0, 0, 4), "n0"),
      Nic(NICADDRTYPE_STANDARD, IpAddr::V4(10, 0, 0, 5), "eth2"),
  };
  FakeRdmaVerbs fabric;  // nothing listens on it
  // A closed port makes the TCP probes fail at once by refusal instead of waiting for a timeout.
  std::shared_ptr<Node> node = MakeNode(ClosedPort(), peers);
  NodeConnPool* pool = node->conn_pool();
  NicAddressListPtr list = pool->nic_list_ptr();
  NicAddress& local = env_.local_nic_list()->front();
  auto at = [&](int i) -> NicAddress& { return *std::next(list->begin(), i); };
  at(0).AddUnreachable(nullptr);
  // A second mark on the same peer, this time against a particular local NIC; it is a pair of its
  // own and needs its own probe.
  at(0).AddUnreachable(&local);
  at(1).AddUnreachable(&local);
  at(2).AddUnreachable(nullptr);  // down: skipped
  at(3).AddUnreachable(nullptr);  // named: never probed
  // at(4) has no marks

  NicDetectorV2 d(env_, 0);
  d.AddDetectPool(pool);
  LogCapture log;
  d.DetectPool(pool);
  EXPECT_EQ(InFlight(d), 3u);
  EXPECT_EQ(d.work_queue_->TotalPending(), 3u);
  // Handing out works takes the pool out of the watched set; a failed work is what brings it back.
  EXPECT_FALSE(Watched(d, pool));
  EXPECT_NE(log.Log().find("Peer nic(name=eth1 ip=10.0.0.3) is down and skip"), std::string::npos) << log.Log();

  // While a work lives no peer cycle starts, however long it takes.
  d.StampCycles();
  d.AddDetectPool(pool);
  // Three full periods go by with the works still unrun. Each pass finds them alive, leaves the
  // pool watched and restarts the period.
  for (int period = 0; period < 3; ++period) {
    env_.AdvanceMs(5000);
    d.Pass();
    EXPECT_TRUE(Watched(d, pool));
  }
  // The works fail (nothing listens): the pool comes back.
  EXPECT_EQ(RunQueued(d), 3u);
  EXPECT_EQ(InFlight(d), 0u);
  EXPECT_TRUE(Watched(d, pool));
  // Counted from the third pass of the loop at 15000 ms. Had that pass not restarted the period,
  // this one at 19999 ms would already begin a cycle.
  env_.AdvanceMs(4999);
  d.Pass();
  EXPECT_TRUE(Watched(d, pool)) << "a full period after the last pass that saw a work";
  env_.AdvanceMs(1);
  d.Pass();
  EXPECT_FALSE(Watched(d, pool));
  // The last pass queued new works for the same marks; they are run here while the node, the pool
  // and the detector still exist.
  RunQueued(d);
}

TEST_F(NicDetectorV2Test, AnsweredProbesClearTheirPairsAndAPoolWithoutMarksDropsOut) {
  ClusterSim cluster;
  // Replies to each ping with a pong, which is what a probe needs to count its peer as reachable.
  cluster.SetHandler(MirrorPingMsg::kType, [](const sim::SimRequest&) { return std::make_unique<MirrorPongMsg>(); });
  std::shared_ptr<Node> node = MakeNode(cluster.Listen(SimRole::kOss), nodestest::LoopbackNics());
  NodeConnPool* pool = node->conn_pool();
  NicAddress& peer = pool->nic_list_ptr()->front();
  NicAddress& local = env_.local_nic_list()->front();
  // Two marks, one against a local NIC and one against none, give two works. Each success clears
  // only its own mark, so both have to be checked.
  peer.AddUnreachable(&local);
  peer.AddUnreachable(nullptr);

  NicDetectorV2 d(env_, 0);
  d.DetectPool(pool);
  EXPECT_EQ(RunQueued(d), 2u);
  EXPECT_FALSE(peer.IsUnreachable(&local));
  EXPECT_FALSE(peer.IsUnreachable(nullptr));
  EXPECT_FALSE(Watched(d, pool));

  // The probes cleared the marks, so watching the pool again yields nothing to probe and the cycle
  // simply drops it.
  d.AddDetectPool(pool);
  d.DetectPool(pool);
  EXPECT_EQ(InFlight(d), 0u) << "an empty mark map makes no work";
  EXPECT_FALSE(Watched(d, pool));
}

TEST_F(NicDetectorV2Test, TheSynchronousFormsProbeOnTheCallersThread) {
  ClusterSim cluster;
  cluster.SetHandler(MirrorPingMsg::kType, [](const sim::SimRequest&) { return std::make_unique<MirrorPongMsg>(); });
  NicDetectorV2 d(env_, 0);
  struct Case {
    const char* what;
    bool answering;
    bool watched_after;
  } cases[] = {{"an answering peer", true, false}, {"a refusing peer", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<Node> node =
        MakeNode(c.answering ? cluster.Listen(SimRole::kOss) : ClosedPort(), nodestest::LoopbackNics());
    NicAddress& peer = node->conn_pool()->nic_list_ptr()->front();
    peer.AddUnreachable(nullptr);
    d.AddDetectPool(node->conn_pool());
    // Runs the probes before it returns, so the results can be read at once. Success clears the
    // mark and ends the watch; a refusal leaves both in place.
    d.SyncDetectPool(node->conn_pool());
    EXPECT_EQ(peer.IsUnreachable(nullptr), !c.answering);
    EXPECT_EQ(Watched(d, node->conn_pool()), c.watched_after);
    EXPECT_EQ(InFlight(d), 0u) << "no work is queued";
    // Asks directly whether the peer answers, once through each pool; the answer must agree with
    // the probe above.
    EXPECT_EQ(d.CheckIfPeerIsReachable(node, false), c.answering);
    EXPECT_EQ(d.CheckIfPeerIsReachable(node, true), c.answering) << "the sync pool, over the local list";
  }
}

TEST_F(NicDetectorV2Test, ARemovedNodeStaysUntilTheWorksOnItsPoolsHaveEnded) {
  std::shared_ptr<Node> node = MakeNode(0, nodestest::LoopbackNics());
  NodeConnPool* pool = node->conn_pool();
  pool->nic_list_ptr()->front().AddUnreachable(nullptr);
  // Observes the node without keeping it alive, so expiry shows when the last owner has let go.
  std::weak_ptr<Node> watch = node;

  NicDetectorV2 d(env_, 0);
  d.DetectPool(pool);
  // The two pools differ on purpose: a work refers to the main pool, while the sync pool is merely
  // watched.
  d.AddDetectPool(node->sync_pool());
  // The detector takes its own reference here. After the reset below the test holds none, so the
  // node lives only as long as the detector side keeps it.
  d.BackupDelNode(node);
  node.reset();
  // Two separate effects are checked: the node is kept because of the work on its main pool, yet
  // its sync pool leaves the watched set right away.
  d.ClearDelNodePools();
  EXPECT_FALSE(watch.expired()) << "a work still probes its main pool";
  EXPECT_FALSE(Watched(d, watch.lock()->sync_pool())) << "the pool no work refers to is no longer watched";

  // Ending the work removes the last reason to keep the node; the next clearing releases it.
  RunQueued(d);
  d.ClearDelNodePools();
  EXPECT_TRUE(watch.expired());
}

TEST_F(NicDetectorV2Test, TheWorkersCarryTheProbesAndEndWithTheDetector) {
  ClusterSim cluster;
  cluster.SetHandler(MirrorPingMsg::kType, [](const sim::SimRequest&) { return std::make_unique<MirrorPongMsg>(); });
  std::shared_ptr<Node> node = MakeNode(cluster.Listen(SimRole::kOss), nodestest::LoopbackNics());
  NicAddress& peer = node->conn_pool()->nic_list_ptr()->front();
  peer.AddUnreachable(nullptr);
  {
    // An inner scope, so that the detector is stopped and destroyed before the mark is checked.
    // Workers are numbered from 1, which makes the eighth nicdw8.
    NicDetectorV2 d(env_, 8);
    ASSERT_EQ(d.workers_.size(), 8u);
    EXPECT_EQ(d.workers_.back()->GetName(), "nicdw8");
    d.Start();
    d.DetectPool(node->conn_pool());
    // Stopping earlier could end the workers before one has taken the work. Once the request has
    // arrived, the probe is under way and Join has to let it finish and clear the mark.
    ASSERT_TRUE(cluster.WaitForRequest(MirrorPingMsg::kType, std::chrono::seconds(10)));
    d.TerminateSelf();
    d.Join();
  }
  EXPECT_FALSE(peer.IsUnreachable(nullptr));
}

// RDMA over the in-process fabric.
class NicDetectorRdmaTest : public NicDetectorV2Test {
 protected:
  NicDetectorRdmaTest() {
    env_.SetLocalNics({Nic(NICADDRTYPE_RDMA, IpAddr::V4(10, 0, 0, 1), "lo"),
                       Nic(NICADDRTYPE_STANDARD, IpAddr::V4(10, 0, 0, 1), "lo")});
  }
  NicAddress& LocalRdma() { return env_.local_nic_list()->front(); }

  FakeRdmaVerbs fabric_;
};

TEST_F(NicDetectorRdmaTest, ALocalRdmaNicNeedsABindAndAnActivePort) {
  EXPECT_TRUE(NicDetectorV2::CheckLocalRDMA(*env_.local_nic_list(), LocalRdma()));
  {
    fabric_.port_state = IBV_PORT_DOWN;
    LogCapture log;
    // 1 is the invalid verdict; address and bind are fine here, so the port state alone causes it.
    EXPECT_EQ(NicDetectorV2::DetectLocalNic(*env_.local_nic_list(), LocalRdma()), 1);
    EXPECT_NE(log.Log().find("Local nic(name=lo ip=10.0.0.1 type=1) is invalid"), std::string::npos) << log.Log();
    // Made active again so that the next failure can come only from the bind.
    fabric_.port_state = IBV_PORT_ACTIVE;
  }
  fabric_.fail_bind = true;
  LogCapture log;
  EXPECT_FALSE(NicDetectorV2::CheckLocalRDMA(*env_.local_nic_list(), LocalRdma()));
  EXPECT_NE(log.Log().find("Failed to check local rdma ip=10.0.0.1 err=RDMASocket unable to bind to port: 0"),
            std::string::npos)
      << log.Log();
}

TEST_F(NicDetectorRdmaTest, AnAnsweredRdmaProbeClearsItsPairButNotTheTwinsMark) {
  // The number is used twice: the RDMA listener takes it on the in-process fabric, while nothing
  // listens on it for real TCP.
  const uint16_t port = ClosedPort();
  RDMASocketImpl listener(RdmaSettings::BuiltIn(), {});
  listener.BindToAddr(port);
  listener.Listen();
  std::shared_ptr<Node> node = MakeNode(port, {Nic(NICADDRTYPE_RDMA, IpAddr::V4(10, 0, 0, 2), "ib0"),
                                               Nic(NICADDRTYPE_STANDARD, IpAddr::V4(10, 0, 0, 2), "eth0")});
  NodeConnPool* pool = node->conn_pool();
  NicAddressListPtr list = pool->nic_list_ptr();
  NicAddress& rdma = list->front();
  NicAddress& twin = list->back();
  // Marking an RDMA NIC also marks the TCP NIC with the same address. The assertion below confirms
  // this, since the test is about what happens to that second mark.
  pool->AddUnreachable(list, rdma, &LocalRdma(), true, false);
  ASSERT_TRUE(twin.IsUnreachable(&env_.local_nic_list()->back()));

  // The answering side needs its own thread, because RunQueued blocks this one inside the probe
  // until the answer has come.
  auto served = std::async(std::launch::async, [&]() {
    std::unique_ptr<Socket> s;
    // A readable descriptor does not yet mean a finished connection: Accept may return null while
    // the handshake goes on, so it is polled again, for at most 8 rounds.
    for (int round = 0; round < 8 && !s; ++round) {
      pollfd watch{listener.GetFD(), POLLIN, 0};
      if (poll(&watch, 1, 5000) <= 0) return false;
      s = listener.Accept(nullptr, nullptr);
    }
    if (!s) return false;
    // A ping without payload is just the 40-byte header, so exactly that much is read before the
    // answer goes out.
    char frame[40];
    if (s->RecvExactT(frame, sizeof(frame), 0, 5000) != static_cast<int64_t>(sizeof(frame))) return false;
    MirrorPongMsg pong;
    std::vector<char> answer = MsgLib::CreateMsgBuf(pong);
    s->Send(answer.data(), answer.size(), 0);
    // The prober closes the stream after the answer.
    try {
      // Keeps the accepted stream open until the prober has finished with it. Whether the close
      // shows up as an end of data, a timeout or an exception does not matter.
      char rest[16];
      (void)s->RecvT(rest, sizeof(rest), 0, 2000);
    } catch (const SocketException&) {
    }
    return true;
  });
  NicDetectorV2 d(env_, 0);
  d.DetectPool(pool);
  EXPECT_EQ(RunQueued(d), 2u) << "the RDMA NIC's work and the twin's";
  // A bounded wait, so a server side that is stuck is reported before get() could block on it.
  ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(served.get());
  EXPECT_FALSE(rdma.IsUnreachable(&LocalRdma()));
  EXPECT_TRUE(twin.IsUnreachable(&env_.local_nic_list()->back())) << "its own probe failed: 10.0.0.1 is not here";
}

// With an empty peer NIC list no pair is preferred: every multi-channel
// stream of every node but the local one, main or sync pool, is marked.
TEST(NicDetectorV2ExpiryTest, TheStoreWalkMarksTheStreamsOfEveryNodeButTheLocalOne) {
  FakeNodeEnv env;
  env.Change([](PoolSettings& s) { s.enable_multi_channel = true; });
  Listener listener;
  NodeStoreServers store(NODETYPE_Storage, env);
  std::vector<Socket*> lent;
  std::vector<NodeRef> nodes;
  // Streams are lent in a fixed order: indexes 0 and 1 are the main and sync pool of node 1,
  // indexes 2 and 3 those of node 2.
  for (uint32_t id : {1u, 2u}) {
    auto node = std::make_shared<Node>(env, "oss" + std::to_string(id), id, 0, listener.port, nodestest::LoopbackNics(),
                                       nullptr);
    node->node_type = NODETYPE_Storage;
    for (NodeConnPool* pool : {node->conn_pool(), node->sync_pool()}) {
      // The stream is opened while the pool still has its loopback NICs; the update below then
      // replaces them with an empty list. The stream stays lent, so the walk has to mark streams
      // that are in use.
      Socket* s = pool->AcquireSocket(nullptr, {}, true);
      ASSERT_NE(s, nullptr);
      std::set<const NicAddress*> went_down;
      pool->UpdateNics(0, {}, went_down);
      lent.push_back(s);
    }
    ASSERT_TRUE(store.AddNodeEx(node, nullptr));
    nodes.push_back(node);
  }
  // Node 1 becomes the local one, so the walk has to pass over its two streams.
  env.SetLocalNode(nodes.front());
  // The count covers both pools of node 2. It also shows that the local node's sync stream, which
  // is not checked by itself below, was left alone.
  EXPECT_EQ(NicDetectorV2::ExpireLowPriorityStreamsByRole(&store), 2u);
  EXPECT_FALSE(static_cast<PooledSocket*>(lent[0])->expired_) << "the local node's streams";
  EXPECT_TRUE(static_cast<PooledSocket*>(lent[2])->expired_);
  EXPECT_TRUE(static_cast<PooledSocket*>(lent[3])->expired_);
  // Without a store there is nothing to walk, and the count is 0.
  EXPECT_EQ(NicDetectorV2::ExpireLowPriorityStreamsByRole(nullptr), 0u);
  // The environment was created first and is destroyed last, so the local node is taken out of it
  // before the nodes, the store and the listener go away.
  env.SetLocalNode(nullptr);
}

}  // namespace
}  // namespace nic_detector_v2_test
