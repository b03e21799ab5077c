// One request over several network planes of a management node: which CIDRs
// get a work, how the answers decide the result, when the caller returns,
// the retry after a failed exchange; the local CIDRs that are up; and the
// NIC-pair records of the NIC status report.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "net/msg/NetMessageHeader.h"
#include "net/rpc/MsgTk.h"
#include "net/rpc/SpecialWork.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/SocketTk.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeEnv.h"
#include "support/LoopbackNodeEnv.h"
#include "support/WaitUntil.h"

namespace {

using sim::ClusterSim;
using sim::SimAddress;
using sim::SimAddrMode;
using sim::SimFault;
using sim::SimRole;
using socktest::LogCapture;

constexpr int32_t kRefused = LormErr_InternalError;
constexpr unsigned kSendFailed = LormErr_RpcSendFailed;

NicAddress PlaneNic(IpAddr ip, uint32_t state = NICSTATE_UP) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = NICADDRTYPE_STANDARD;
  nic.state.store(state);
  nic.SetName("lo");
  return nic;
}

// The agent's planes: c1 (127.0.0.1) and c2 (127.0.0.2) where the node is,
// c3 (127.0.0.3) where the agent has a NIC and the node none, c4 where the
// agent's NIC is down. Channels bind to the local NIC of their plane.
class PlaneNodeEnv : public LoopbackNodeEnv {
 public:
  PoolSettings Settings() const override {
    PoolSettings s;
    s.enable_multi_channel = true;
    return s;
  }
  NicAddressListPtr local_nic_list() const override { return nics_; }
  std::string QueryCidrByIp(const IpAddr& addr) const override {
    const std::string text = addr.ToStr();
    if (text == "127.0.0.1") return "c1";
    if (text == "127.0.0.2") return "c2";
    if (text == "127.0.0.3") return "c3";
    if (text == "127.0.0.4") return "c4";
    return "";
  }
  int CidrToId(const std::string& cidr) const override {
    return cidr.size() == 2 && cidr[0] == 'c' ? cidr[1] - '0' : -1;
  }
  timespec NowReal() const override { return real_now; }

  timespec real_now{1700000000, 0};

 private:
  NicAddressListPtr nics_ = std::make_shared<NicAddressList>(
      NicAddressList{PlaneNic(IpAddr::V4(127, 0, 0, 1)), PlaneNic(IpAddr::V4(127, 0, 0, 2)),
                     PlaneNic(IpAddr::V4(127, 0, 0, 3)), PlaneNic(IpAddr::V4(127, 0, 0, 4), NICSTATE_DOWN)});
};

// A queue with `count` started workers whose buffers are `buf_len` bytes;
// stopped and joined on destruction (each worker ends its current work
// first).
class PlaneQueue {
 public:
  explicit PlaneQueue(int count = 3, uint64_t buf_len = 65536) : queue_(std::make_shared<MultiWorkQueue>(0, 1000)) {
    for (int i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>("plane" + std::to_string(i), queue_, QueueWorkType_DIRECT);
      worker->SetBufferLengths(buf_len, buf_len, 0);
      workers_.push_back(std::move(worker));
    }
    for (auto& w : workers_) w->Start();
  }
  ~PlaneQueue() { Stop(); }
  // True when every worker ended within the bound.
  bool Stop() {
    bool joined = true;
    for (auto& w : workers_) w->TerminateAndWake();
    for (auto& w : workers_) joined = w->TimedJoin(30000) && joined;
    workers_.clear();
    return joined;
  }
  MultiWorkQueue* get() { return queue_.get(); }

 private:
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The stand-in as the management node on 127.0.0.1 (c1) and 127.0.0.2 (c2)
// on one port.
class MsgTkSpecialTest : public ::testing::Test {
 protected:
  MsgTkSpecialTest() {
    port_ = sim_.Listen(SimRole::kMgr);
    Serve(SimAddrMode::kListen);
    node_ = std::make_shared<Node>(
        env_, "mgr1", 1, 0, port_,
        NicAddressList{PlaneNic(IpAddr::V4(127, 0, 0, 1)), PlaneNic(IpAddr::V4(127, 0, 0, 2))}, nullptr);
    node_->node_type = NODETYPE_Mgmt;
  }
  void Serve(SimAddrMode second) { sim_.ServeAddresses({SimAddress{SimRole::kMgr, "127.0.0.2", port_, second}}); }
  unsigned Send(const std::string& cidrs, PlaneQueue& queue) {
    SimpleMsg req(sim::kSimOsdStateReqType);
    return mc::MsgTk::SendReq(node_, &req, sim::kSimOsdStateRespType, cidrs, queue.get());
  }
  // The OSD-state requests the stand-in received on each address.
  std::multiset<std::string> Reached() {
    std::multiset<std::string> at;
    for (const auto& r : sim_.Requests(sim::kSimOsdStateReqType)) at.insert(r->local_ip);
    return at;
  }

  LogCapture log_;
  PlaneNodeEnv env_;
  ClusterSim sim_;
  uint16_t port_ = 0;
  std::shared_ptr<Node> node_;
};

TEST_F(MsgTkSpecialTest, AnAcceptFromAnyPlaneWinsOverARefusalAndRefusalsBeatNoAnswer) {
  struct Case {
    int32_t first;
    int32_t second;
    unsigned result;
  };
  const Case cases[] = {
      {0, kRefused, 0},
      {kRefused, 0, 0},
      {kRefused, LormErr_RpcSendFailed, static_cast<unsigned>(kRefused)},
      {LormErr_RpcSendFailed, LormErr_RpcSendFailed, kSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
    sim_.ClearRecords();
    sim_.SetOsdStateResult("127.0.0.1", c.first);
    sim_.SetOsdStateResult("127.0.0.2", c.second);
    PlaneQueue queue;
    EXPECT_EQ(Send("c1,c2", queue), c.result);
    EXPECT_EQ(Reached(), (std::multiset<std::string>{"127.0.0.1", "127.0.0.2"}));
  }
  // Each plane went over its own stream, bound to the agent's NIC there.
  EXPECT_EQ(node_->conn_pool()->SpecialStreamCounts(), (std::map<std::string, size_t>{{"c1", 1}, {"c2", 1}}));
  const std::string log = log_.Log();
  EXPECT_NE(log.find("Mgr node can't accept osd state cidr=c2 result=" + LormErrToStr(kRefused)), std::string::npos)
      << log;
  EXPECT_NE(log.find("Mgr node accept osd state cidr=c1"), std::string::npos);
}

TEST_F(MsgTkSpecialTest, NoUsablePlaneGivesSendFailedAtOnceWithNothingQueued) {
  const char* lists[] = {"", ",,", "c4", "c4,,c9", "c9"};
  PlaneQueue queue;
  for (const char* cidrs : lists) {
    SCOPED_TRACE(cidrs);
    EXPECT_EQ(Send(cidrs, queue), kSendFailed);
    EXPECT_EQ(queue.get()->TotalPending(), 0u);
  }
  EXPECT_TRUE(sim_.Requests(sim::kSimOsdStateReqType).empty());
  const std::string log = log_.Log();
  EXPECT_EQ(CountOf(log, "MC send request new_cidr_list is null"), 5u) << log;
  EXPECT_NE(log.find("No good local nic for cidr=c4 and will not send msg to mgr.mgr1.1"), std::string::npos);
  EXPECT_NE(log.find("MC send request cidrs=c4,,c9 new_cidr_list.size=2"), std::string::npos);
}

TEST_F(MsgTkSpecialTest, APlaneListedTwiceIsSentTwiceAndAPlaneWithoutAPeerNicCountsAsDone) {
  PlaneQueue queue;
  EXPECT_EQ(Send("c1,c1", queue), 0u);
  EXPECT_EQ(Reached(), (std::multiset<std::string>{"127.0.0.1", "127.0.0.1"}));

  // The agent has a NIC up in c3, the node none: no stream, no answer.
  EXPECT_EQ(Send("c3", queue), kSendFailed);
  EXPECT_NE(log_.Log().find("Failed to acquire socket from=mgr.mgr1.1 cidr=c3"), std::string::npos) << log_.Log();
  EXPECT_EQ(node_->conn_pool()->SpecialStreamCounts().count("c3"), 0u);
}

TEST_F(MsgTkSpecialTest, AWrongAnswerTypeClosesThePlanesStreamAndIsTriedOnceMore) {
  struct Case {
    int wrong_answers;
    unsigned result;
  };
  const Case cases[] = {{1, 0}, {-1, kSendFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong_answers);
    sim_.ClearRecords();
    sim_.SetFault(sim::kSimOsdStateReqType, SimFault::Control(7, "not now", c.wrong_answers));
    const uint64_t connections = sim_.ConnectionCount();
    PlaneQueue queue;
    EXPECT_EQ(Send("c1", queue), c.result);
    // One try and one retry, never a third.
    EXPECT_EQ(Reached(), (std::multiset<std::string>{"127.0.0.1", "127.0.0.1"}));
    // The failed stream was closed: the retry connected anew.
    EXPECT_EQ(sim_.ConnectionCount() - connections, 2u);
    sim_.ClearFaults();
    node_->conn_pool()->InvalidateAllAvailableSpecialStreams(false);
  }
  EXPECT_NE(log_.Log().find("Receive invalid response msg_type=4009 expected_type=1058 peer=mgr.mgr1.1 cidr=c1"),
            std::string::npos)
      << log_.Log();
}

TEST_F(MsgTkSpecialTest, ASilentPeerLetsTheCallerGoOnceEveryWorkHasFramedTheRequest) {
  Serve(SimAddrMode::kSilent);
  sim_.SetOsdStateResult("127.0.0.1", kRefused);
  PlaneQueue queue;
  // c2 never answers: nothing decided when the first slice ends.
  EXPECT_EQ(Send("c2", queue), kSendFailed);
  // c1 refuses at once; c2's works wait on.
  EXPECT_EQ(Send("c1,c2", queue), static_cast<unsigned>(kRefused));
  EXPECT_EQ(log_.Log().find("Failed to send peer=mgr.mgr1.1 cidr=c2"), std::string::npos);
  // Ending the silent address breaks the waiting work's stream; its retry
  // finds nothing listening. Only then can its worker end.
  Serve(SimAddrMode::kRefuse);
  EXPECT_TRUE(queue.Stop());
  EXPECT_NE(log_.Log().find("Failed to send peer=mgr.mgr1.1 cidr=c2"), std::string::npos) << log_.Log();
}

TEST_F(MsgTkSpecialTest, ARequestThatDoesNotFitTheWorkBufferIsNotSent) {
  PlaneQueue queue(1, 16);
  EXPECT_EQ(Send("c1", queue), kSendFailed);
  EXPECT_NE(log_.Log().find("[ERR]"), std::string::npos);
  EXPECT_NE(log_.Log().find("Failed to encode msg=ChangeOsdConsistencyStates"), std::string::npos) << log_.Log();
  EXPECT_EQ(sim_.ConnectionCount(), 0u);
}

// A worker that could not allocate a buffer gives its works null with length
// 0. Without the input buffer the request cannot be framed; without an
// output buffer that holds at least a header no answer can be read, so the
// peer must not get a request whose outcome the agent could only report as
// failed. Either way nothing is sent, the work fails with the send failure
// and counts as done.
TEST_F(MsgTkSpecialTest, AWorkWithoutItsWorkersBuffersSendsNothingAndFailsWithTheSendFailure) {
  struct Case {
    bool in;
    unsigned out_len;
    const char* logged;
  };
  const Case cases[] = {
      {false, 65536, "Failed to encode msg=ChangeOsdConsistencyStates"},
      {false, 0, "Failed to encode msg=ChangeOsdConsistencyStates"},
      {true, 0, "No buffer for the exchange, not sending to peer=mgr.mgr1.1 cidr=c1 out_len=0"},
      {true, kNetMessageHeaderSize - 1,
       "No buffer for the exchange, not sending to peer=mgr.mgr1.1 cidr=c1 out_len=39"},
  };
  std::vector<char> in(65536);
  std::vector<char> out(65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in ? "in" : "no in") + ", out_len " + std::to_string(c.out_len));
    SimpleMsg req(sim::kSimOsdStateReqType);
    auto args = std::make_shared<mc::SpecialWorkArgs>(node_, &req, sim::kSimOsdStateRespType, 1);
    mc::SpecialWork work(args, "c1");
    work.Process(c.in ? in.data() : nullptr, c.in ? 65536 : 0, c.out_len ? out.data() : nullptr, c.out_len);
    {
      ScopedLock lock(args->result_mutex);
      EXPECT_EQ(args->result, kSendFailed);
    }
    {
      ScopedLock lock(args->done_mutex);
      EXPECT_EQ(args->nr_done, 1u);
    }
    EXPECT_EQ(args->nr_pending.load(), 0u);
    EXPECT_NE(log_.Log().find(c.logged), std::string::npos) << log_.Log();
  }
  // No stream of the plane was ever taken: nothing left the agent.
  EXPECT_EQ(node_->conn_pool()->SpecialStreamCounts().count("c1"), 0u);
  // A request sent with whole buffers afterwards is the only one the peer
  // recorded.
  PlaneQueue queue(1);
  EXPECT_EQ(Send("c1", queue), 0u);
  EXPECT_EQ(Reached(), (std::multiset<std::string>{"127.0.0.1"}));
  EXPECT_EQ(sim_.ConnectionCount(), 1u);
}

TEST(MsgTkLocalCidrsTest, OnlyNicsThatAreUpCountAndAnAddressInNoCidrGivesTheEmptyName) {
  PlaneNodeEnv env;
  env.local_nic_list()->push_back(PlaneNic(IpAddr::V4(10, 1, 1, 1)));
  EXPECT_EQ(mc::MsgTk::GetLocalUpCidrs(env), (std::set<std::string>{"", "c1", "c2", "c3"}));
}

// The node's NICs carry marks on the main list and on the sync list.
TEST(MsgTkNicStatusTest, EachMarkedPeerNicGivesOneRecordPerListWithTheAgeOfEachMark) {
  PlaneNodeEnv env;
  const NicAddressList main_nics{PlaneNic(IpAddr::V4(10, 0, 0, 2)), PlaneNic(IpAddr::V4(10, 0, 1, 2))};
  NicAddress v6 = PlaneNic(IpAddr::V4(0, 0, 0, 0));
  ASSERT_TRUE(SocketTk::IpstrToAddr("fd00::2", &v6.ip));
  const NicAddressList sync_nics{PlaneNic(IpAddr::V4(10, 0, 0, 2)), v6};
  auto marked = std::make_shared<Node>(env, "oss7", 70007, 0, 1, main_nics, &sync_nics);
  auto clean = std::make_shared<Node>(env, "oss8", 8, 0, 1, main_nics, nullptr);

  NicAddress& local = env.local_nic_list()->front();
  NicAddressList& main_list = *marked->conn_pool()->nic_list_ptr();
  NicAddressList& sync_list = *marked->sync_pool()->nic_list_ptr();
  main_list.front().AddUnreachable(&local, timespec{1700000000 - 61, 0});
  main_list.front().AddUnreachable(nullptr, timespec{1700000000 - 2, 500000000});
  sync_list.front().AddUnreachable(nullptr, timespec{1700000000, 0});
  sync_list.back().AddUnreachable(nullptr, timespec{1700000000 - 10, 0});

  std::vector<DumpNicStatusData> got = mc::MsgTk::GetNicStatusData({clean, marked});
  ASSERT_EQ(got.size(), 3u);
  auto pairs = [](const DumpNicStatusData& d) {
    std::map<std::string, uint64_t> m;
    for (const NicReachability& r : d.unreachable) m[r.peer_address] = r.seconds;
    return m;
  };
  EXPECT_EQ(got[0].node_id, static_cast<uint16_t>(70007));
  EXPECT_FALSE(got[0].sync_nic);
  EXPECT_EQ(got[0].address, "10.0.0.2");
  EXPECT_EQ(got[0].nic_type, static_cast<uint32_t>(NICADDRTYPE_STANDARD));
  // 1.5 s since marking is one whole second.
  EXPECT_EQ(pairs(got[0]), (std::map<std::string, uint64_t>{{"127.0.0.1", 61}, {"0.0.0.0", 1}}));
  EXPECT_TRUE(got[1].sync_nic);
  EXPECT_EQ(got[1].address, "10.0.0.2");
  EXPECT_EQ(pairs(got[1]), (std::map<std::string, uint64_t>{{"0.0.0.0", 0}}));
  EXPECT_TRUE(got[2].sync_nic);
  EXPECT_EQ(got[2].address, "fd00::2");
  EXPECT_EQ(pairs(got[2]), (std::map<std::string, uint64_t>{{"::", 10}}));
}

}  // namespace
