// The two sync threads against a stand-in master: the node chain of the
// synchroniser, its once-per-failure warning, the requestor's rounds (a kind
// queued again only once its last work is gone) and its prompt stop, and
// an exception of either thread handed to the application; the requestor's
// wait for the master's information and the synchroniser's request for the
// management addresses.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "common/threading/ThreadingApp.h"
#include "common/threading/Work.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/rpc/ClusterMap.h"
#include "net/sock/StandardSocket.h"
#include "net/udp/UDPServer.h"
#include "nodes/MgrRequestMsgs.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/CoreSync.h"
#include "nodes/sync/GetNodeInfoWork.h"
#include "nodes/sync/NodeListRequestor.h"
#include "nodes/sync/NodeListWorks.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/UdpTestEnv.h"
#include "support/WaitUntil.h"

namespace {

using synctest::Desc;

class FixedMaster : public MasterMgrSource {
 public:
  std::shared_ptr<Node> RefMasterMgrWithin(int) override {
    asked++;
    return node;
  }
  std::shared_ptr<Node> node;
  // One per pass of the requestor.
  std::atomic<int> asked{0};
};

// A master lookup that finds none for its first `silent` calls.
class LateMaster : public MasterMgrSource {
 public:
  LateMaster(std::shared_ptr<Node> node, int silent) : node_(std::move(node)), silent_(silent) {}
  std::shared_ptr<Node> RefMasterMgrWithin(int) override { return asked_++ < silent_ ? nullptr : node_; }

 private:
  const std::shared_ptr<Node> node_;
  const int silent_;
  int asked_ = 0;
};

// A master lookup that fails as no lookup is meant to.
class BrokenMaster : public MasterMgrSource {
 public:
  std::shared_ptr<Node> RefMasterMgrWithin(int) override { throw std::runtime_error("lookup broke"); }
};

// The application of the threads under test: it records the exceptions
// it is handed.
class RecordingApp : public ThreadingApp {
 public:
  void HandleModuleException(std::exception& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    caught_.push_back(e.what());
  }
  uint64_t QueueThresholdMs() override { return 500; }
  uint64_t CalcThresholdMs() override { return 1500; }
  bool ResyncOplogDelayIgnoreReadonlyIo() override { return true; }
  std::vector<std::string> Caught() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caught_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> caught_;
};

// Makes `app` the application of the threads constructed while it lives.
class WithApp {
 public:
  explicit WithApp(ThreadingApp* app) : previous_(Thread::CurrentApp()) { Thread::SetCurrentApp(app); }
  ~WithApp() { Thread::SetCurrentApp(previous_); }

 private:
  ThreadingApp* const previous_;
};

class SyncThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.Install(cluster_);
    master_.node = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
    sim::SimClusterDesc desc;
    desc.nodes = {Desc(1, 11, "mds11"), Desc(2, 21, "oss21"), Desc(2, 22, "oss22")};
    desc.mds_states = {{11, 0, 0, 0}};
    desc.ec_group_ids = {7};
    desc.ec_groups = {ECGroup{2, 1, 21, {1, 2, 3}}};
    state_.Set(desc);
    targets_ = holders_.Targets();
  }

  // Without management addresses to ask, and with quota lists and S3
  // settings dropped unless a test names where their downloads go.
  CoreSync::Deps Deps() {
    CoreSync::Deps deps{.mgr_udp = NoMgrAddresses(),
                        .set_exceeded_inode_projects = [](const std::list<uint64_t>&) {},
                        .sync_s3_info = [](auto&, auto&, auto&, auto&, auto&, S3InfoForm) {}};
    deps.masters = &master_;
    deps.targets = targets_;
    deps.ec_mapper = &holders_.ec;
    return deps;
  }
  // The fixture's UDP server with no management address to ask.
  NodesTk::MgrUdpContact NoMgrAddresses() {
    return NodesTk::MgrUdpContact{.server = &udp_, .cluster_addr = [] { return std::string(); }, .port = 0};
  }

  // CTX: the requestor's wait for the master logs its tries there.
  LogCapture log_{Log_CTX};
  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  FixedMaster master_;
  synctest::SyncHolders holders_{env_};
  RefreshTargets targets_;
  NetFilter udp_filter_;
  AckCache udp_acks_;
  UDPServer udp_{&udp_filter_, NicAddressList{}, &udp_acks_, 0, UdpTestEnv(nullptr, 65536)};
};

TEST_F(SyncThreadsTest, NodeChainFillsStoresStatesAndEcGroups) {
  CoreSync sync(Deps());
  ASSERT_TRUE(sync.DownloadAndSyncNodes());
  EXPECT_EQ(holders_.meta.GetSize(), 1u);
  EXPECT_EQ(holders_.storage.GetSize(), 2u);
  ASSERT_TRUE(sync.DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Meta));
  EXPECT_TRUE(holders_.meta_states.GetStateInfo(11).has_value());
  // The download's last line follows the states it stored.
  const auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("] Download mds osd states and buddy groups done"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().rfind("[DBG] [", 0), 0u) << lines.back();
  ASSERT_TRUE(sync.DownloadAndSyncOsdStatesAndEcGroups());
  log_.Clear();
  EXPECT_FALSE(sync.DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Client));
  EXPECT_TRUE(log_.Lines().empty()) << "an unknown type is refused without a line";
}

TEST_F(SyncThreadsTest, FailuresAreReportedAsTheLoopNeedsThem) {
  CoreSync sync(Deps());
  cluster_.SetFault(1017, sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  EXPECT_FALSE(sync.DownloadAndSyncNodes());
  EXPECT_EQ(log_.Find("WARN", "Failed to fetch mds nodes. err=").size(), 1u);
  EXPECT_EQ(holders_.storage.GetSize(), 0u);

  cluster_.SetFault(1053, sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(sync.DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Meta));
  EXPECT_EQ(log_.Find("WARN", "Download from management node failed").size(), 1u) << "once per run of failures";
  cluster_.ClearFaults();
  EXPECT_TRUE(sync.DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Meta));
  cluster_.SetFault(1053, sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  EXPECT_FALSE(sync.DownloadAndSyncOsdStatesAndMirrorGroups(NODETYPE_Meta));
  EXPECT_EQ(log_.Find("WARN", "Download from management node failed").size(), 2u);
  // Every download ends with its last line, failed or not.
  EXPECT_EQ(log_.Find("DBG", "] Download mds osd states and buddy groups done").size(), 5u);

  cluster_.SetFault(1214, sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  EXPECT_FALSE(sync.DownloadAndSyncOsdStatesAndEcGroups());
  EXPECT_EQ(log_.Find("WARN", "Failed to fetch ec groups").size(), 1u);

  FixedMaster none;
  CoreSync::Deps deps = Deps();
  deps.masters = &none;
  CoreSync without(deps);
  EXPECT_FALSE(without.DownloadAndSyncNodes());
}

TEST_F(SyncThreadsTest, OverQuotaProjectsAndS3InfoGoWhereTheApplicationSays) {
  sim::SimClusterDesc desc = state_.Get();
  desc.exceeded_inode_projects = {70, 71};
  desc.buckets.resize(1);
  desc.buckets[0].bucket_id = 3;
  state_.Set(desc);
  std::list<uint64_t> projects = {1};
  std::list<uint32_t> bucket_ids;
  CoreSync::Deps deps = Deps();
  deps.set_exceeded_inode_projects = [&](const std::list<uint64_t>& ids) { projects = ids; };
  deps.sync_s3_info = [&](std::list<uint32_t>& ids, auto&, auto&, auto&, auto&, S3InfoForm) { bucket_ids = ids; };
  CoreSync sync(deps);
  ASSERT_TRUE(sync.UpdateExceedInodeProjQuotaLists());
  EXPECT_EQ(projects, (std::list<uint64_t>{70, 71}));
  auto requests = cluster_.Requests(2119);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->As<ListProjectQuotaInfoMsg>()->query_type, 6u);
  ASSERT_TRUE(sync.DownloadAndSyncS3Info());
  EXPECT_EQ(bucket_ids, std::list<uint32_t>{3});

  cluster_.SetGlobalFault(sim::SimFault::Close());
  EXPECT_FALSE(sync.UpdateExceedInodeProjQuotaLists());
  EXPECT_FALSE(sync.DownloadAndSyncS3Info());
  EXPECT_EQ(projects, (std::list<uint64_t>{70, 71}));
  EXPECT_EQ(log_.Find("ERR", "Communication with master mgr failed.").size(), 1u);
  EXPECT_EQ(log_.Find("WARN", "Failed to fetch s3 info from mgr=mgr.mgr1.1").size(), 1u);
}

TEST_F(SyncThreadsTest, RequestorQueuesARoundAndStopsPromptly) {
  std::mutex mutex;
  std::condition_variable queued_cond;
  std::vector<std::unique_ptr<Work>> queued;
  targets_.queue = [&](std::unique_ptr<Work> work) {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back(std::move(work));
    queued_cond.notify_all();
  };
  NodeListRequestor requestor(&master_, targets_, NoMgrAddresses());
  requestor.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(queued_cond.wait_for(lock, std::chrono::seconds(5), [&] { return queued.size() >= 3; }));
  }
  const auto stop_at = std::chrono::steady_clock::now();
  requestor.TerminateSelf();
  ASSERT_TRUE(requestor.TimedJoin(3000)) << "the five-second wait ends at once";
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(3));
  std::vector<std::unique_ptr<Work>> round;
  {
    std::lock_guard<std::mutex> lock(mutex);
    round.swap(queued);
  }
  EXPECT_EQ(round.size(), 3u);
  // The works queue information requests through the same hook.
  for (auto& work : round) work->Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(holders_.meta.GetSize(), 1u);
  EXPECT_EQ(holders_.storage.GetSize(), 2u);
}

// With the master hung, the works of a round would wait in the queue (or
// hang on a worker) while every later round added three more. A kind is
// queued again only once its last work is gone.
TEST_F(SyncThreadsTest, RequestorQueuesAKindOnlyOnceItsLastWorkIsGone) {
  std::mutex mutex;
  std::condition_variable queued_cond;
  std::vector<std::unique_ptr<Work>> queued;
  targets_.queue = [&](std::unique_ptr<Work> work) {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back(std::move(work));
    queued_cond.notify_all();
  };
  NodeListRequestor requestor(&master_, targets_, NoMgrAddresses(), std::chrono::milliseconds(10));
  requestor.Start();
  // Many passes, none of whose works has run.
  (void)WaitUntil([&] { return master_.asked.load() >= 20; }, std::chrono::seconds(10));
  EXPECT_GE(master_.asked.load(), 20);
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_EQ(queued.size(), 3u);
    // The storage refresh ends (run, or dropped with the queue).
    auto storage = std::find_if(queued.begin(), queued.end(),
                                [](const auto& w) { return dynamic_cast<GetStorageNodesWork*>(w.get()) != nullptr; });
    ASSERT_NE(storage, queued.end());
    queued.erase(storage);
    ASSERT_TRUE(queued_cond.wait_for(lock, std::chrono::seconds(10), [&] { return queued.size() >= 3; }));
    EXPECT_NE(dynamic_cast<GetStorageNodesWork*>(queued.back().get()), nullptr);
  }
  requestor.TerminateSelf();
  ASSERT_TRUE(requestor.TimedJoin(3000));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(queued.size(), 3u) << "one of each kind";
}

// An exception out of either thread's loop goes to the application, which
// stops the process in order; the thread ends.
TEST_F(SyncThreadsTest, AnExceptionOfEitherThreadGoesToTheApplication) {
  RecordingApp app;
  BrokenMaster broken;
  WithApp with(&app);
  targets_.queue = [](std::unique_ptr<Work>) {};
  NodeListRequestor requestor(&broken, targets_, NoMgrAddresses(), std::chrono::milliseconds(10));
  CoreSync::Deps deps = Deps();
  deps.masters = &broken;
  // The project-quota refresh is the first job due, a second after the start.
  deps.set_exceeded_inode_projects = [](const std::list<uint64_t>&) {};
  CoreSync sync(deps);
  requestor.Start();
  sync.Start();
  EXPECT_TRUE(requestor.TimedJoin(10000));
  EXPECT_TRUE(sync.TimedJoin(10000));
  EXPECT_EQ(app.Caught(), (std::vector<std::string>{"lookup broke", "lookup broke"}));
  EXPECT_EQ(log_.Find("DBG", "Module stopped").size(), 1u) << "the requestor's, after the handler";
}

TEST_F(SyncThreadsTest, CoreSyncStopsDuringItsWait) {
  CoreSync sync(Deps());
  sync.Start();
  sync.TerminateSelf();
  EXPECT_TRUE(sync.TimedJoin(3000));
}

// The wait for the master's information: as many tries as the UDP server
// has sockets (one here) plus one, each a heartbeat sweep and a lookup; the
// master found has its information request queued, and the request asks
// the master for it.
TEST_F(SyncThreadsTest, MgrNodeInfoIsQueuedForAMasterFoundWithinTheTries) {
  NodeStoreServers mgr_nodes(NODETYPE_Mgmt, env_);
  // The sweep sees a master at once; the lookup decides.
  mgr_nodes.AddNode(master_.node);
  targets_.mgr_nodes = &mgr_nodes;
  std::vector<std::unique_ptr<Work>> queued;
  targets_.queue = [&](std::unique_ptr<Work> work) { queued.push_back(std::move(work)); };
  std::vector<std::pair<NodeType, uint32_t>> infos;
  targets_.set_info = [&](NodeType type, uint32_t id, const GeneralNodeInfo&) { infos.emplace_back(type, id); };
  NetFilter filter;
  AckCache acks;
  UDPServer udp(&filter, NicAddressList{}, &acks, 0, UdpTestEnv(nullptr, 65536));
  ASSERT_EQ(udp.SocketCount(), 1u);
  int addr_reads = 0;
  NodesTk::MgrUdpContact contact{&udp, [&] { return ++addr_reads, std::string(); }, 0};

  struct Case {
    const char* what;
    int silent_lookups;
    bool found;
    size_t tries;
  } cases[] = {
      {"a master at once", 0, true, 1},
      {"a master on the last try", 1, true, 2},
      {"no master within the tries", 2, false, 2},
  };
  for (const auto& c : cases) {
    log_.Clear();
    queued.clear();
    addr_reads = 0;
    LateMaster masters(master_.node, c.silent_lookups);
    NodeListRequestor requestor(&masters, targets_, contact, NodeListRequestor::kInterval,
                                std::chrono::milliseconds(1));
    EXPECT_EQ(requestor.getMgrNodeInfo(), c.found) << c.what;
    EXPECT_EQ(log_.Find("CTX", "Waiting for management node...").size(), c.tries) << c.what;
    EXPECT_EQ(addr_reads, static_cast<int>(c.tries)) << c.what << ": the addresses are read for every try";
    ASSERT_EQ(queued.size(), c.found ? 1u : 0u) << c.what;
    if (!c.found) continue;
    ASSERT_NE(dynamic_cast<GetNodeInfoWork*>(queued.front().get()), nullptr) << c.what;
    infos.clear();
    queued.front()->Process(nullptr, 0, nullptr, 0);
    EXPECT_EQ(infos, (std::vector<std::pair<NodeType, uint32_t>>{{NODETYPE_Mgmt, master_.node->num_id}})) << c.what;
  }
}

// A requestor told to stop ends the wait for the master at its first try.
TEST_F(SyncThreadsTest, MgrNodeInfoEndsWithTheStop) {
  NodeStoreServers mgr_nodes(NODETYPE_Mgmt, env_);
  targets_.mgr_nodes = &mgr_nodes;
  int queued = 0;
  targets_.queue = [&](std::unique_ptr<Work>) { ++queued; };
  NetFilter filter;
  AckCache acks;
  UDPServer udp(&filter, NicAddressList{}, &acks, 0, UdpTestEnv(nullptr, 65536));
  master_.node = nullptr;
  NodeListRequestor requestor(&master_, targets_,
                              NodesTk::MgrUdpContact{&udp, [] { return std::string("127.0.0.1"); }, 9});
  requestor.TerminateSelf();
  EXPECT_FALSE(requestor.getMgrNodeInfo());
  EXPECT_EQ(log_.Find("CTX", "Waiting for management node...").size(), 1u);
  EXPECT_EQ(master_.asked.load(), 0);
  EXPECT_EQ(queued, 0);
}

// The request for the management addresses goes out, to every configured
// address, only while no master is known.
TEST_F(SyncThreadsTest, ManagementAddressesAreAskedForOnlyWithoutAMaster) {
  StandardSocket mgr(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  mgr.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  ASSERT_EQ(getsockname(mgr.GetFD(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
  NetFilter filter;
  AckCache acks;
  UDPServer udp(&filter, NicAddressList{}, &acks, 0, UdpTestEnv(nullptr, 65536));
  CoreSync::Deps deps = Deps();
  deps.mgr_udp = {&udp, [] { return std::string("127.0.0.1"); }, ntohs(bound.sin_port)};
  CoreSync sync(deps);

  sync.SendGetAllMgrIpMsgToMgr();
  EXPECT_EQ(master_.asked.load(), 1);
  master_.node = nullptr;
  sync.SendGetAllMgrIpMsgToMgr();
  EXPECT_EQ(master_.asked.load(), 2);

  std::vector<char> frame(64);
  ASSERT_TRUE(mgr.WaitForIncomingData(2000));
  ASSERT_EQ(mgr.Recv(frame.data(), frame.size(), 0), 40);
  uint16_t type, flags;
  std::memcpy(&type, frame.data() + 16, 2);
  std::memcpy(&flags, frame.data() + 4, 2);
  EXPECT_EQ(type, GetAllMgrIpMsg::kType);
  EXPECT_EQ(flags, 0) << "asked without IPv6 addresses";
  EXPECT_FALSE(mgr.WaitForIncomingData(100)) << "one request, from the call without a master";
}

}  // namespace
