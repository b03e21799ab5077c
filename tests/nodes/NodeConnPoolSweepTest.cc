// The pool's sweeps: which idle streams the failed-NIC and same-route
// sweeps close and which they leave, and which streams the expiry of
// lower-priority pairs marks. Streams lead to a loopback listener whose
// kernel backlog accepts them; nobody reads.
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/SocketTestSupport.h"
#include "common/threading/Mutex.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_sweep_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

// Streams opened by the fixture run from kLoop to kLoop, so kLoop names both ends of their NIC
// pair. kOther is a loopback address that no stream uses, and serves as the one that must not
// match.
const IpAddr kLoop = IpAddr::V4(127, 0, 0, 1);
const IpAddr kOther = IpAddr::V4(127, 0, 0, 2);

SimpleNicAddress Failed(IpAddr ip, NicAddrType type = NICADDRTYPE_STANDARD) {
  return SimpleNicAddress{ip, type};
}

// Fills a zeroed address from the right: a tail of 4 bytes starts at index 12, so {127, 0, 0, 1}
// gives the IPv4-compatible form ::127.0.0.1. The tail may hold at most 16 bytes.
IpAddr V6(std::initializer_list<uint8_t> tail) {
  uint8_t bytes[16] = {};
  size_t at = 16 - tail.size();
  for (uint8_t b : tail) bytes[at++] = b;
  return IpAddr::V6(bytes);
}

// A storage node at 127.0.0.1 reached from the agent's NIC 127.0.0.1; with
// multi-channel on, every stream records its NIC pair.
class NodeConnPoolSweepTest : public ::testing::Test {
 protected:
  NodeConnPoolSweepTest() {
    // The limit of 4 leaves room for the three streams one test holds at once. Acquire() waits at
    // the limit, so a lower value would make such a test hang rather than fail.
    env_.Change([](PoolSettings& s) {
      s.nr_conn_socks_pernode = 4;
      s.enable_multi_channel = true;
    });
    MakeNode(NicAddressList{TcpNic(kLoop)});
  }
  void MakeNode(const NicAddressList& peers) {
    // Assigning node_ destroys the previous node, so pool() then refers to a new pool with its
    // counts at zero. Socket pointers taken from the earlier node must not be used after this.
    node_ = std::make_unique<Node>(env_, "oss1", 7, 0, listener_.port, peers, nullptr);
    node_->node_type = NODETYPE_Storage;
  }
  NodeConnPool& pool() { return *node_->conn_pool(); }
  PooledSocket* Acquire() { return static_cast<PooledSocket*>(pool().AcquireSocket(nullptr, {}, true)); }
  // Returns a reference into the env's own list, not a copy, so a changed state time reaches the
  // pool and the address can serve as a key for an unreachable pair.
  NicAddress& Local() { return env_.local_nic_list()->front(); }
  // Sets the local NIC's last state change `ms` before the fake wall clock.
  void LocalChangedAgo(long ms) {
    timespec at = env_.NowReal();
    // Works in whole seconds: 2000 takes off 2 s, while a value below 1000 would take off nothing.
    at.tv_sec -= ms / 1000;
    Local().state_time = at;
  }
  void SetPeers(const NicAddressList& peers) {
    std::set<const NicAddress*> went_down;
    pool().UpdateNics(0, peers, went_down);
  }

  // Members are destroyed in reverse order, so the node goes first, while the listener, the env it
  // was given and the log capture still exist.
  LogCapture log_;
  FakeNodeEnv env_;
  Listener listener_;
  std::unique_ptr<Node> node_;
};

// Two streams: one idle, one in use. Which of them a NIC-error sweep
// closes.
TEST_F(NodeConnPoolSweepTest, TheNicErrorSweepClosesOnlyRecentlyUsedIdleStreamsOverAFailedNic) {
  struct Case {
    const char* what;
    SimpleNicAddressSet local;
    SimpleNicAddressSet peer;
    bool idle_sweep_between;  // an idle sweep cleared the marks after the release
    unsigned closed;
  } cases[] = {
      {"empty sets", {}, {}, false, 0},
      {"failed peer NIC", {}, {Failed(kLoop)}, false, 1},
      {"failed local NIC", {Failed(kLoop)}, {}, false, 1},
      {"both sets name it: one close", {Failed(kLoop)}, {Failed(kLoop)}, false, 1},
      {"failed peer NIC of another type", {}, {Failed(kLoop, NICADDRTYPE_RDMA)}, false, 0},
      {"another address", {Failed(kOther)}, {Failed(kOther)}, false, 0},
      {"the IPv6 form of the address", {}, {Failed(V6({127, 0, 0, 1}))}, false, 0},
      {"not handed out since the last idle sweep", {}, {Failed(kLoop)}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeNode(NicAddressList{TcpNic(kLoop)});
    PooledSocket* idle = Acquire();
    // Taken before the first stream is released; otherwise the pool would hand out that same
    // stream again instead of opening a second.
    PooledSocket* busy = Acquire();
    ASSERT_TRUE(idle && busy);
    pool().ReleaseSocket(idle);
    if (c.idle_sweep_between) pool().ResetStreamsIdleFlag();
    EXPECT_EQ(pool().DisconnAndResetNicsErrStreams(c.local, c.peer), c.closed);
    // With one stream closed the counts are 1 established and 0 available; with none closed they
    // are 2 and 1. The busy stream accounts for the difference in both cases.
    EXPECT_EQ(pool().estab_conns(), 2u - c.closed) << "the stream in use stays open";
    EXPECT_EQ(pool().avail_conns(), 1u - c.closed);
    if (c.closed == 0) {
      EXPECT_EQ(Acquire(), idle) << "the idle stream is still handed out";
    }
    pool().ReleaseSocket(busy);
  }
}

TEST_F(NodeConnPoolSweepTest, TheSameRouteSweepClosesIdleStreamsOverTheFailedRouteAndAnswersZero) {
  PooledSocket* failed = Acquire();
  PooledSocket* idle = Acquire();
  PooledSocket* idle_too = Acquire();
  ASSERT_TRUE(failed && idle && idle_too);
  pool().ReleaseSocket(idle);
  pool().ReleaseSocket(idle_too);
  // The avail_conns check below is what proves that neither call closed a stream, since a returned
  // zero says nothing about it.
  EXPECT_EQ(pool().InvalidateSameAddrSocketStreams(kLoop, kOther, NICADDRTYPE_STANDARD), 0u);
  EXPECT_EQ(pool().InvalidateSameAddrSocketStreams(kLoop, kLoop, NICADDRTYPE_RDMA), 0u);
  EXPECT_EQ(pool().avail_conns(), 2u) << "another peer or type closes nothing";

  // Reporting the one stream in use as failed also sweeps the two idle ones on its route, so the
  // established count drops from 3 to 0. The log line counts the two that were idle.
  pool().InvalidateConnStreamSocket(failed);
  EXPECT_EQ(pool().estab_conns(), 0u);
  EXPECT_EQ(pool().avail_conns(), 0u);
  EXPECT_NE(log_.Log().find("Currently available connections: 2"), std::string::npos);
}

// Peer NIC lists for the expiry. The stream runs over 127.0.0.1 -> 127.0.0.1.
TEST_F(NodeConnPoolSweepTest, StreamsOffThePreferredPairsAreMarkedExpiredAndThoseOnThemCleared) {
  NicAddress down = TcpNic(kLoop, NICSTATE_DOWN);
  struct Case {
    const char* what;
    NicAddressList peers;
    // At 60 s the local NIC counts as stable, and the pair with kOther displaces the stream's own.
    // At 2 s it does not, and the stream stays unmarked.
    long local_changed_ms_ago;
    unsigned marked;
  } cases[] = {
      {"its pair is the first stable one", {TcpNic(kLoop)}, 60000, 0},
      {"an empty peer list", {}, 60000, 1},
      {"an earlier peer NIC has a stable pair", {TcpNic(kOther), TcpNic(kLoop)}, 60000, 1},
      {"the earlier pair's local NIC changed 2 s ago", {TcpNic(kOther), TcpNic(kLoop)}, 2000, 0},
      {"its peer NIC is down", {down}, 60000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeNode(NicAddressList{TcpNic(kLoop)});
    PooledSocket* s = Acquire();
    ASSERT_TRUE(s);
    pool().ReleaseSocket(s);
    LocalChangedAgo(c.local_changed_ms_ago);
    // The new list is set only after the stream exists, because an empty list or one whose NIC is
    // down could not have produced a stream over kLoop.
    SetPeers(c.peers);
    EXPECT_EQ(pool().ExpireLowPriorityStreams(), c.marked);
    EXPECT_EQ(s->expired_, c.marked == 1);
    EXPECT_EQ(pool().estab_conns(), 1u) << "marking closes nothing";
  }
  // log_ collects over the whole loop, so these two lines stem from different cases: the first
  // from a marked stream, the second from the NIC that is down.
  EXPECT_NE(log_.Log().find("SetExpiredForce tcp 127.0.0.1=>127.0.0.1"), std::string::npos);
  EXPECT_NE(log_.Log().find("Peer nic is down and try next peer=127.0.0.1"), std::string::npos);

  // Preferred again: the mark goes; marked once more, the release closes it.
  SetPeers(NicAddressList{TcpNic(kLoop)});
  PooledSocket* s = Acquire();
  SetPeers(NicAddressList{});
  // The stream is in use here and is marked all the same; closing it is left to its release.
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 1u);
  SetPeers(NicAddressList{TcpNic(kLoop)});
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 0u);
  EXPECT_FALSE(s->expired_);
  SetPeers(NicAddressList{});
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 1u);
  pool().ReleaseSocket(s);
  EXPECT_EQ(pool().estab_conns(), 0u);
}

TEST_F(NodeConnPoolSweepTest, AnRdmaPairIsPreferredOnlyWhileRdmaIsAllowed) {
  NicAddress rdma_local = TcpNic(kLoop);
  rdma_local.type = NICADDRTYPE_RDMA;
  NicAddress rdma_peer = TcpNic(kLoop);
  rdma_peer.type = NICADDRTYPE_RDMA;
  // The pool's stream stands in for an RDMA stream: its pair is what the
  // expiry judges.
  env_.SetLocalNics({TcpNic(kLoop), rdma_local});
  MakeNode(NicAddressList{TcpNic(kLoop)});
  PooledSocket* s = Acquire();
  ASSERT_TRUE(s);
  // The reference must lead into the env's list. rdma_local is a separate copy, and the state time
  // set below would not reach the env through it.
  NicAddress& local = env_.local_nic_list()->back();
  local.state_time.tv_sec = env_.NowReal().tv_sec - 60;
  s->channel_nic_ = rdma_peer;
  s->channel_local_nic_ = &local;
  SetPeers(NicAddressList{rdma_peer});
  pool().set_rdma_allowed(false);
  // The RDMA pair is the sole candidate, so forbidding RDMA leaves no preferred pair and the
  // stream is marked. Allowing it again makes the next sweep clear the mark.
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 1u);
  EXPECT_TRUE(s->expired_);
  pool().set_rdma_allowed(true);
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 0u);
  EXPECT_FALSE(s->expired_);
  pool().ReleaseSocket(s);
}

TEST_F(NodeConnPoolSweepTest, AStreamMadeWithoutMultiChannelIsNeverMarked) {
  env_.Change([](PoolSettings& s) { s.enable_multi_channel = false; });
  MakeNode(NicAddressList{TcpNic(kLoop)});
  PooledSocket* s = Acquire();
  ASSERT_TRUE(s);
  SetPeers(NicAddressList{});
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 0u);
  // An empty set of preferred pairs would mark a stream that had recorded a pair. This one has
  // none, so there is nothing to judge it by.
  EXPECT_EQ(pool().ExpireLowPriorityStreams(NodeConnPool::PreferredPairs{}), 0u);
  EXPECT_FALSE(s->expired_);
  pool().ReleaseSocket(s);
  EXPECT_EQ(pool().avail_conns(), 1u);
}

TEST_F(NodeConnPoolSweepTest, APairMarkedUnreachableIsNotPreferred) {
  PooledSocket* s = Acquire();
  ASSERT_TRUE(s);
  // Makes the pair old enough to be stable, so that the unreachable entry is the only reason left
  // for marking the stream.
  LocalChangedAgo(60000);
  NicAddressListPtr peers = pool().nic_list_ptr();
  {
    // The NIC's mutex guards its unreachable map. The list is the pool's own, held through a
    // shared pointer, so the sweep sees the entry.
    ScopedLock guard(peers->front().mutex);
    peers->front().unreachable[&Local()] = env_.NowReal();
  }
  EXPECT_EQ(pool().ExpireLowPriorityStreams(), 1u);
  pool().ReleaseSocket(s);
  EXPECT_EQ(pool().estab_conns(), 0u) << "an expired stream closes on release";
}

}  // namespace
}  // namespace node_conn_pool_sweep_test
