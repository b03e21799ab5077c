// The pool's unreachable NIC pairs: how marks are set and cleared on the
// snapshot a stream kept and on the current list, and the probe of one pair.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "common/threading/Mutex.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/msg/NetMessageHeader.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/StandardSocket.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_pair_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;
using sim::ClusterSim;
using sim::SimRole;

// Checks how a pool records which peer NICs cannot be reached from which local NICs, and how a
// probe clears such a mark or leaves it. Marks live on the peer entry, keyed by a pointer to the
// local NIC, with null for an unbound route. The fixture builds a node on a fake environment, and
// the tests fetch list entries by type and address, mark a pair through the pool, then read the
// entries back. Several tests replace the pool's list in between, so that an older snapshot and
// the current list have to be followed side by side.
NicAddress RdmaNic(IpAddr ip) {
  NicAddress nic = TcpNic(ip);
  nic.type = NICADDRTYPE_RDMA;
  nic.SetName("ib0");
  return nic;
}

// Returns a pointer into the list itself, so marks made by the pool show up through it. The type
// is part of the search because the RDMA and the TCP entry share one address. The result is null
// when nothing matches, and the tests dereference it unchecked, so they may only ask for entries
// the fixture put there.
NicAddress* Find(NicAddressList& list, NicAddrType type, const std::string& ip) {
  for (NicAddress& nic : list) {
    if (nic.type == type && nic.ip.ToStr() == ip) return &nic;
  }
  return nullptr;
}

// Takes the NIC's own mutex, which guards the map. The count covers every key, the null one of an
// unbound route included.
size_t Marks(const NicAddress& nic) {
  ScopedLock guard(nic.mutex);
  return nic.unreachable.size();
}

// Gives the seconds of the mark for exactly this local NIC, or 0 if there is none, so comparing
// with a real time also proves that the mark exists.
time_t MarkedAt(const NicAddress& nic, const NicAddress* local) {
  ScopedLock guard(nic.mutex);
  auto found = nic.unreachable.find(local);
  return found == nic.unreachable.end() ? 0 : found->second.tv_sec;
}

// The number is copied into the return value before the listener is destroyed, so the caller gets
// a port that was just in use and that nobody listens on any more.
uint16_t ClosedPort() {
  Listener gone;
  return gone.port;
}

// The agent has an RDMA NIC with a TCP entry on the same address, and a
// loopback NIC; the storage node has the same pair of entries on its own
// address and a loopback NIC.
class NodeConnPoolPairTest : public ::testing::Test {
 protected:
  NodeConnPoolPairTest() {
    env_.SetNicDetector(true);
    env_.SetLocalNics({RdmaNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(10, 0, 0, 1)),
                       TcpNic(IpAddr::V4(127, 0, 0, 1))});
    node_ = MakeNode(0);
  }
  // A new node brings a new pool whose entries carry no marks. The RDMA entry must stay first,
  // because a test drops it with pop_front. Port 0 will do for tests that never connect, and the
  // version matters only to the probe, which treats old peers differently.
  std::unique_ptr<Node> MakeNode(uint16_t port, const std::string& version = "7.3.0.0.1.abc") {
    auto node = std::make_unique<Node>(env_, "oss1", 7, 0, port,
                                       NicAddressList{RdmaNic(IpAddr::V4(10, 0, 0, 2)), TcpNic(IpAddr::V4(10, 0, 0, 2)),
                                                      TcpNic(IpAddr::V4(127, 0, 0, 1))},
                                       nullptr);
    node->node_type = NODETYPE_Storage;
    node->SetVersion(1, version);
    return node;
  }
  // The pool belongs to node_, so a reference or entry pointer taken earlier is void once node_ is
  // assigned again.
  NodeConnPool& pool() { return *node_->conn_pool(); }
  // Hands out the list that is current now. A caller that keeps the result across UpdateList holds
  // the old snapshot, which is how the tests make a stale one.
  NicAddressListPtr list() { return pool().nic_list_ptr(); }
  NicAddress* Local(NicAddrType type, const std::string& ip) { return Find(*env_.local_nic_list(), type, ip); }
  NicAddress* Peer(NicAddressList& nics, NicAddrType type, const std::string& ip) { return Find(nics, type, ip); }
  // Port 0 equals the port of the nodes used with this helper, so only the list changes. The set
  // of NICs that went down is not looked at.
  void UpdateList(const NicAddressList& nics) {
    std::set<const NicAddress*> went_down;
    pool().UpdateNics(0, nics, went_down);
  }
  // Replaces the pool's list with a fresh copy of the same NICs.
  void Renew() {
    NicAddressList same = pool().nic_list();
    UpdateList(same);
  }

  // Declared ahead of node_, so it is destroyed after the node that was built on it.
  FakeNodeEnv env_;
  std::unique_ptr<Node> node_;
};

// Each row runs on a fresh node, marks one pair and counts the marks on the snapshot's two entries
// for 10.0.0.2. For example, the stale row marks the RDMA pair through a replaced list and expects
// one mark on both twins in the snapshot, one on both in the current list, and a single
// registration.
TEST_F(NodeConnPoolPairTest, MarkingAPairFollowsTheRulesOfTwinsAndListsAndKeepsTheFirstTime) {
  const NicAddrType kTcp = NICADDRTYPE_STANDARD;
  const NicAddrType kRdma = NICADDRTYPE_RDMA;
  struct Case {
    const char* what;
    bool detector;
    NicAddrType peer_type;
    // False passes a null local NIC, which marks the unbound route.
    bool local_given;
    bool twins;
    bool stale;            // marked through a snapshot the pool replaced
    bool drop_from_current;  // ... and whose NIC left the current list
    size_t rdma_marks;       // on the marked list's RDMA entry
    size_t twin_marks;       // on its TCP entry of the same address
    // The twin's mark is then looked up under the local TCP entry and not under the local RDMA
    // entry the call was given.
    bool twin_key_is_local_tcp;
    size_t current_marks;  // on the same NIC of the current list (stale only)
    // How far registered_pools() rises. It is 1 when the mark reached the current list, even if
    // the snapshot and the twin were marked too, and 0 when it did not.
    int registered;
  } cases[] = {
      {"no NIC detector marks nothing", false, kRdma, true, true, false, false, 0, 0, false, 0, 0},
      {"an RDMA pair marks its TCP twin by the local twin", true, kRdma, true, true, false, false, 1, 1, true, 0, 1},
      {"an unbound RDMA pair marks the twin unbound", true, kRdma, false, true, false, false, 1, 1, false, 0, 1},
      {"without twin marking the twin stays", true, kRdma, true, false, false, false, 1, 0, false, 0, 1},
      {"a TCP pair has no twin", true, kTcp, true, true, false, false, 0, 1, false, 0, 1},
      {"a stale snapshot marks the current list too", true, kRdma, true, true, true, false, 1, 1, true, 1, 1},
      {"a NIC gone from the current list is marked in the snapshot only", true, kRdma, true, true, true, true, 1, 1,
       true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_ = MakeNode(0);
    // Set for every row, because the first one switches it off.
    env_.SetNicDetector(c.detector);
    NicAddressListPtr snapshot = list();
    if (c.stale) {
      NicAddressList next = pool().nic_list();
      // The first entry is the RDMA NIC, so the marked NIC is missing from the new list while its
      // TCP twin is still there.
      if (c.drop_from_current) next.pop_front();
      UpdateList(next);
    }
    // Has to come from the snapshot: the call below passes false for the look-up, so the peer must
    // itself be an entry of the list handed in.
    NicAddress* peer = Peer(*snapshot, c.peer_type, "10.0.0.2");
    NicAddress* local = c.local_given ? Local(c.peer_type, "10.0.0.1") : nullptr;
    const int before = env_.registered_pools();
    pool().AddUnreachable(snapshot, *peer, local, c.twins, false);

    NicAddress* rdma = Peer(*snapshot, kRdma, "10.0.0.2");
    NicAddress* tcp = Peer(*snapshot, kTcp, "10.0.0.2");
    EXPECT_EQ(Marks(*rdma), c.rdma_marks);
    EXPECT_EQ(Marks(*tcp), c.twin_marks);
    if (c.rdma_marks != 0) {
      EXPECT_TRUE(rdma->IsUnreachable(local));
    }
    if (c.twin_key_is_local_tcp) {
      EXPECT_TRUE(tcp->IsUnreachable(Local(kTcp, "10.0.0.1")));
    }
    // With the NIC dropped, the search in the current list would return null, so that row relies
    // on the registration count instead.
    if (c.stale && !c.drop_from_current) {
      NicAddress* now = Peer(*list(), c.peer_type, "10.0.0.2");
      EXPECT_EQ(Marks(*now), c.current_marks);
      EXPECT_EQ(Marks(*Peer(*list(), kTcp, "10.0.0.2")), c.current_marks);
    }
    EXPECT_EQ(env_.registered_pools() - before, c.registered);
  }
  // The fixture's setting is restored so that the marks below do not depend on which row ran last.
  env_.SetNicDetector(true);

  // Marking again keeps the time of the first mark.
  NicAddress* peer = Peer(*list(), kTcp, "127.0.0.1");
  NicAddress* local = Local(kTcp, "127.0.0.1");
  pool().AddUnreachable(list(), *peer, local, false, false);
  // If the second call replaced the time, the mark would read 1700000030.
  env_.AdvanceReal(30);
  pool().AddUnreachable(list(), *peer, local, false, false);
  EXPECT_EQ(MarkedAt(*peer, local), 1700000000);
}

// With the last argument true the pool searches the list for the NIC that equals the one passed
// and marks that entry. A NIC without a match leaves the pool unregistered.
TEST_F(NodeConnPoolPairTest, TheLookUpFindsTheSameNicAndMarksNothingWithoutOne) {
  // A separate object with marks of its own, so a mark set on the wrong object would show here.
  NicAddress copy = *Peer(*list(), NICADDRTYPE_STANDARD, "10.0.0.2");
  pool().AddUnreachable(list(), copy, nullptr, false, true);
  EXPECT_EQ(Marks(copy), 0u) << "the copy is not an entry of the list";
  EXPECT_TRUE(Peer(*list(), NICADDRTYPE_STANDARD, "10.0.0.2")->IsUnreachable(nullptr));

  NicAddress stranger = TcpNic(IpAddr::V4(10, 9, 9, 9));
  const int before = env_.registered_pools();
  pool().AddUnreachable(list(), stranger, nullptr, false, true);
  EXPECT_EQ(env_.registered_pools(), before);
}

// The stream carries the snapshot, its peer NIC and its local NIC, and the pool takes the pair
// from those. The list is renewed first, so the mark must reach both the kept snapshot and the
// current list.
TEST_F(NodeConnPoolPairTest, AStreamMarksItsPairOnceThroughItsSnapshot) {
  NicAddressListPtr snapshot = list();
  Renew();
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  s.peer_nics_ = snapshot;
  // Stored as a copy, so the entry to mark has to be found in the snapshot.
  s.peer_nic_ = *Peer(*snapshot, NICADDRTYPE_STANDARD, "127.0.0.1");
  NicAddress* local = Local(NICADDRTYPE_STANDARD, "127.0.0.1");
  s.local_nic_ = local;
  const int before = env_.registered_pools();

  pool().AddUnreachable(&s);
  EXPECT_TRUE(Peer(*snapshot, NICADDRTYPE_STANDARD, "127.0.0.1")->IsUnreachable(local));
  EXPECT_TRUE(Peer(*list(), NICADDRTYPE_STANDARD, "127.0.0.1")->IsUnreachable(local));
  // Marking takes the snapshot and the local NIC away from the stream. With these gone, the second
  // call below has no pair left to mark, and a null stream is accepted and ignored as well.
  EXPECT_EQ(s.peer_nics_, nullptr);
  EXPECT_EQ(s.local_nic_, nullptr);
  EXPECT_EQ(env_.registered_pools() - before, 1);

  pool().AddUnreachable(&s);
  pool().AddUnreachable(nullptr);
  EXPECT_EQ(env_.registered_pools() - before, 1) << "a stream marks its pair at most once";
}

TEST_F(NodeConnPoolPairTest, ClearingRemovesOnlyThatPairOnBothListsAndLeavesTheTwin) {
  NicAddressListPtr snapshot = list();
  NicAddress* rdma = Peer(*snapshot, NICADDRTYPE_RDMA, "10.0.0.2");
  NicAddress* local = Local(NICADDRTYPE_RDMA, "10.0.0.1");
  pool().AddUnreachable(snapshot, *rdma, local, true, false);
  // Adds a second key, the unbound route, to the same peer NIC. It must survive when the bound
  // pair is cleared.
  pool().AddUnreachable(snapshot, *rdma, nullptr, false, false);
  Renew();
  // Marks again through the replaced snapshot, so the pair is on both lists whatever the renewal
  // carried over.
  pool().AddUnreachable(snapshot, *rdma, local, true, false);
  NicAddress* current = Peer(*list(), NICADDRTYPE_RDMA, "10.0.0.2");
  ASSERT_TRUE(current->IsUnreachable(local));

  // Removes the one key from the RDMA entry of the snapshot and from its counterpart in the
  // current list.
  pool().DeleteUnreachable(snapshot, *rdma, local);
  EXPECT_FALSE(rdma->IsUnreachable(local));
  EXPECT_TRUE(rdma->IsUnreachable(nullptr)) << "another pair of the same peer NIC";
  EXPECT_FALSE(current->IsUnreachable(local));
  EXPECT_TRUE(Peer(*snapshot, NICADDRTYPE_STANDARD, "10.0.0.2")->IsUnreachable(Local(NICADDRTYPE_STANDARD, "10.0.0.1")))
      << "the twin is probed and cleared on its own";
}

TEST_F(NodeConnPoolPairTest, AServersMarksPassToTheSameNicsOfANewListThatAreUp) {
  struct Case {
    const char* what;
    NodeType owner;
    uint32_t new_state;
    bool kept;
  } cases[] = {
      {"storage node, NIC up", NODETYPE_Storage, 0, true},
      {"storage node, NIC now down", NODETYPE_Storage, 1, false},
      {"metadata node", NODETYPE_Meta, 0, true},
      {"management node", NODETYPE_Mgmt, 0, true},
      {"client", NODETYPE_Client, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_ = MakeNode(0);
    // Must be set before the list is replaced, since the node type decides whether marks are
    // carried over: the server types keep them, a client starts with none.
    node_->node_type = c.owner;
    NicAddress* local = Local(NICADDRTYPE_STANDARD, "127.0.0.1");
    pool().AddUnreachable(list(), *Peer(*list(), NICADDRTYPE_STANDARD, "127.0.0.1"), local, false, false);
    NicAddressList next = pool().nic_list();
    // State 1 is down. The marked NIC then reaches the new list without its mark.
    for (NicAddress& nic : next) nic.state.store(c.new_state);
    UpdateList(next);
    EXPECT_EQ(Peer(*list(), NICADDRTYPE_STANDARD, "127.0.0.1")->IsUnreachable(local), c.kept);
    // A NIC that had no mark must not pick one up from its neighbour.
    EXPECT_EQ(Marks(*Peer(*list(), NICADDRTYPE_STANDARD, "10.0.0.2")), 0u);
  }
}

// Probes that decide without connecting.
TEST_F(NodeConnPoolPairTest, AProbeThatNeedsNoStreamDecidesFromTheNics) {
  env_.SetCidr("10.0.0.1", "front");
  env_.SetCidr("10.0.0.2", "back");
  env_.SetCidr("127.0.0.1", "lo");
  NicAddress named = TcpNic(IpAddr::V4(127, 0, 0, 1));
  named.type = NICADDRTYPE_NAMED;
  // Goes straight into the current list, ahead of taking the entry pointers, because a probe of
  // this type needs an entry that can hold a mark.
  list()->push_back(named);
  NicAddress* tcp_peer = Peer(*list(), NICADDRTYPE_STANDARD, "10.0.0.2");
  NicAddress* local_front = Local(NICADDRTYPE_STANDARD, "10.0.0.1");
  NicAddress* lo_peer = Peer(*list(), NICADDRTYPE_STANDARD, "127.0.0.1");
  NicAddress* lo_local = Local(NICADDRTYPE_STANDARD, "127.0.0.1");
  struct Case {
    const char* what;
    NicAddress* peer;
    NicAddress* local;
    uint32_t local_state;
    bool result;
    // Follows the result: true clears the mark and false leaves it. A local NIC that is down
    // therefore ends its pair's mark, while a CIDR mismatch keeps it.
    bool mark_after;
    const char* line;
  } cases[] = {
      {"a local NIC in another CIDR", tcp_peer, local_front, 0, false, true, ""},
      {"a local NIC that is down", lo_peer, lo_local, 1, true, false, ""},
      {"no local NIC in the peer's CIDR", tcp_peer, nullptr, 0, false, true, "Not find good local nic cidr=back"},
      {"a named NIC", &list()->back(), lo_local, 0, false, true, "Not support nic_type=named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    if (c.local) c.local->state.store(c.local_state);
    pool().AddUnreachable(list(), *c.peer, c.local, false, false);
    // Null buffers of size 0 are enough, as these rows are decided before a message is sent or
    // received.
    EXPECT_EQ(pool().CheckPair(list(), *c.peer, c.local, nullptr, 0, nullptr, 0), c.result);
    EXPECT_EQ(c.peer->IsUnreachable(c.local), c.mark_after);
    if (*c.line) {
      EXPECT_NE(log.Log().find(c.line), std::string::npos) << log.Log();
    }
    EXPECT_EQ(log.Log().find("connect success"), std::string::npos) << "no stream was opened";
    // The local NICs are shared by the rows, so a NIC taken down for one must be up again for the
    // next.
    if (c.local) c.local->state.store(0);
  }
}

// Probes over loopback TCP from an unbound stream.
TEST_F(NodeConnPoolPairTest, ATcpProbeRecoversOnAnAnswerOrAConnectToAnOldPeerAndFailsOtherwise) {
  ClusterSim cluster;
  // Only the cluster's port replies to the ping. The plain listener below completes the TCP
  // connect but never sends anything.
  cluster.SetHandler(MirrorPingMsg::kType, [](const sim::SimRequest&) { return std::make_unique<MirrorPongMsg>(); });
  const uint16_t answering = cluster.Listen(SimRole::kOss);
  Listener silent;
  const uint16_t refusing = ClosedPort();
  struct Case {
    const char* what;
    uint16_t port;
    // Decides what a connect alone is worth. The same silent listener fails the probe at 7.3.0.1.1
    // and passes it at 7.2.9.9.1, because the older peer is not expected to answer.
    const char* version;
    bool result;
    const char* line;
  } cases[] = {
      {"an answer", answering, "7.3.0.0.1.abc", true, "is recovered"},
      {"a silent listener", silent.port, "7.3.0.1.1.abc", false, "connect success but tx/rx msg failed"},
      {"a silent peer older than the probe", silent.port, "7.2.9.9.1.abc", true, "is recovered"},
      {"a refused connect", refusing, "7.3.0.0.1.abc", false,
       "Failed to connnect to node with tcp when detect peer nic. peer=127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_ = MakeNode(c.port, c.version);
    NicAddress* peer = Peer(*list(), NICADDRTYPE_STANDARD, "127.0.0.1");
    // Marked first, so that a recovery has something to clear. The null local NIC makes the probe
    // connect from an unbound stream, which the log shows as 0.0.0.0.
    pool().AddUnreachable(list(), *peer, nullptr, false, false);
    LogCapture log;
    char send[4096];
    char recv[4096];
    EXPECT_EQ(pool().CheckPair(list(), *peer, nullptr, send, sizeof(send), recv, sizeof(recv)), c.result);
    // The mark is gone exactly when the probe succeeded.
    EXPECT_EQ(peer->IsUnreachable(nullptr), !c.result);
    const std::string text = log.Log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    if (c.result) {
      EXPECT_NE(text.find("tcp: 0.0.0.0 -> 127.0.0.1:" + std::to_string(c.port) + " is recovered"), std::string::npos)
          << text;
    }
  }

  // The probe frame: a bare header of type 1105 that asks for the pair probe.
  sim::SimRequestPtr ping = cluster.WaitForRequest(MirrorPingMsg::kType, std::chrono::seconds(5));
  ASSERT_TRUE(ping);
  ASSERT_EQ(ping->frame.size(), 40u);
  NetMessageHeader header = NetMessageHeader::Decode(ping->frame.data(), ping->frame.size());
  EXPECT_EQ(header.msg_type, 1105);
  EXPECT_EQ(header.feature_flags, 0x0001);
  EXPECT_EQ(header.user_id, 0xFFFFFFFFu);
  EXPECT_EQ(header.target_id, 0);
}

TEST_F(NodeConnPoolPairTest, TheSmallQueriesAnswerFromTheCurrentList) {
  env_.SetCidr("10.0.0.2", "back");
  NicAddressList nics = pool().nic_list();
  nics.push_back(RdmaNic(IpAddr::V4(10, 0, 0, 3)));
  nics.push_back(RdmaNic(IpAddr::V4(10, 0, 0, 4)));
  nics.back().state.store(1);
  UpdateList(nics);
  EXPECT_EQ(pool().GetUpRdmaCidr(), (std::set<std::string>{"", "back"}));

  // The NIC is matched by type and address, so a freshly built one will do. The next call names an
  // address the list lacks and changes nothing.
  pool().UpdateNicsStatus(RdmaNic(IpAddr::V4(10, 0, 0, 2)), NICSTATE_DOWN);
  pool().UpdateNicsStatus(RdmaNic(IpAddr::V4(10, 9, 9, 9)), NICSTATE_DOWN);
  EXPECT_EQ(Peer(*list(), NICADDRTYPE_RDMA, "10.0.0.2")->state.load(), 1u);
  EXPECT_EQ(Peer(*list(), NICADDRTYPE_STANDARD, "10.0.0.2")->state.load(), 0u) << "another NIC type";
  EXPECT_EQ(pool().GetUpRdmaCidr(), (std::set<std::string>{""}));

  std::string name = "unset";
  bool has_time = true;
  // Both outputs are overwritten even though the call returns false, so callers cannot rely on
  // their earlier values.
  EXPECT_FALSE(pool().GetFirstPeerName(NICADDRTYPE_STANDARD, name, has_time));
  EXPECT_EQ(name, "busy");
  EXPECT_FALSE(has_time);

  Listener listener;
  // The earlier node has port 0. This one points at a real listener, so a stream can be connected,
  // lent out and returned.
  node_ = std::make_unique<Node>(env_, "oss2", 8, 0, listener.port, nodestest::LoopbackNics(), nullptr);
  Socket* s = pool().AcquireSocket(nullptr, {}, false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(pool().GetFirstPeerName(NICADDRTYPE_STANDARD, name, has_time)) << "lent out, not idle";
  pool().ReleaseSocket(s);
  // The idle stream is TCP, so asking for RDMA finds none.
  EXPECT_FALSE(pool().GetFirstPeerName(NICADDRTYPE_RDMA, name, has_time));
  EXPECT_TRUE(pool().GetFirstPeerName(NICADDRTYPE_STANDARD, name, has_time));
  EXPECT_EQ(name, s->peer_name_);
  EXPECT_TRUE(has_time);

  // No local RDMA NIC that is up: the peer counts as down without a try.
  for (NicAddress& local : *env_.local_nic_list()) {
    if (local.type == NICADDRTYPE_RDMA) local.state.store(1);
  }
  EXPECT_EQ(pool().DetectPeerNicStatus(RdmaNic(IpAddr::V4(10, 0, 0, 2))), NICSTATE_DOWN);
  for (NicAddress& local : *env_.local_nic_list()) local.state.store(0);
}

}  // namespace
}  // namespace node_conn_pool_pair_test
