// The server statistics poll against the stand-in: a pass's works bring the
// servers' figures and per-network samples into the node stores; an answer
// that names another node is refused; a node whose work has not finished
// gets no second one; the capacity totals come from the master.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StatsTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimCapacity.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimSettingsTable.h"
#include "cluster-sim/SimStatsTable.h"
#include "common/toolkit/LogCapture.h"
#include "stats/DataRequestorIOStats.h"
#include "stats/GetCapacityReportWork.h"

namespace server_stats_poll_test {
namespace {

// Runs passes of the I/O statistics requestor against servers inside the test process and reads
// the results from the node stores. A Cluster sets up the master, the servers and the stores, and
// catches queued works in a list instead of giving them to worker threads. QueuePass therefore
// only fills that list, and nothing reaches the stores until RunQueued runs the works on the
// test's own thread. This split lets a test look at the moment between queueing and running. The
// figures built here, with Sample for the time-stamped ones, are what the tests later look up by
// node number.
HighResolutionStats Sample(uint64_t time, uint64_t read) {
  HighResolutionStats s;
  s.stats_time = time;
  s.bytes_read = read;
  return s;
}

// Null stands for an unknown id as well as for a node of another class, so callers check the
// pointer before they use it.
std::shared_ptr<MetaNodeEx> MetaOf(NodeStoreMetaEx& store, uint32_t id) {
  return std::dynamic_pointer_cast<MetaNodeEx>(store.RefNode(id));
}
std::shared_ptr<StorageNodeEx> StorageOf(NodeStoreStorageEx& store, uint32_t id) {
  return std::dynamic_pointer_cast<StorageNodeEx>(store.RefNode(id));
}

// A master with the CIDR list and capacity totals, one metadata and one
// storage server with figures, and the stores that know both servers.
struct Cluster {
  LoopbackNodeEnv env;
  sim::SimClusterState state;
  sim::SimSettingsTable settings;
  // Built from state, which must therefore be declared before it. A description set later still
  // shows in the answers.
  sim::SimCapacity capacity{state};
  sim::SimStatsTable table;
  // The object servers plays both the metadata and the storage server, on two ports, so its
  // request counts cover both.
  sim::ClusterSim mgr, servers;
  uint16_t mds_port = 0, oss_port = 0;
  NodeStoreMetaEx meta{env};
  NodeStoreStorageEx storage{env};
  std::shared_ptr<Node> master;
  // Owns the works handed over as plain pointers by the enqueue function below.
  std::vector<std::unique_ptr<Work>> queued;

  Cluster() {
    settings.Install(mgr);
    capacity.Install(mgr);
    table.Install(servers);
    master = statstest::ServerNode(env, NODETYPE_Mgmt, 1, mgr.Listen(sim::SimRole::kMgr));
    mds_port = servers.ListenAsServer(sim::SimRole::kMds, 4);
    oss_port = servers.ListenAsServer(sim::SimRole::kOss, 5);
    // The empty pieces at the front and in the middle are deliberate: the list must come out as
    // net-a and net-b.
    settings.SetValue("cidr_priority", ",net-a,,net-b");
    sim::SimServerFigures mds;
    mds.node_id = "mds4";
    mds.node_num_id = 4;
    mds.flag = true;
    // The position decides the meaning: the tests find u32[2] again as the session count, u64[0]
    // as the total disk space and u64[3] as the free inodes.
    mds.u32[2] = 12;
    mds.u64[0] = 1000;
    mds.u64[3] = 7;
    mds.samples = {Sample(100, 1)};
    mds.by_cidr["net-a"] = {Sample(100, 2), Sample(200, 3)};
    table.Set(mds_port, mds);
    sim::SimServerFigures oss;
    oss.node_id = "oss5";
    oss.node_num_id = 5;
    oss.u32[1] = 9;
    oss.u64[1] = 500;
    oss.samples = {Sample(100, 4)};
    OsdTargetInfo target;
    target.osd_id = 51;
    target.text = "t51";
    target.capacity_1 = 2048;
    target.state = 1;
    oss.targets = {target};
    table.Set(oss_port, oss);
    // EXPECT, because a fatal ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(meta.AddNode(statstest::ServerNode(env, NODETYPE_Meta, 4, mds_port)));
    EXPECT_TRUE(storage.AddNode(statstest::ServerNode(env, NODETYPE_Storage, 5, oss_port)));
  }

  DataRequestorIOStats::Deps Deps() {
    DataRequestorIOStats::Deps deps;
    deps.meta_nodes = &meta;
    deps.storage_nodes = &storage;
    deps.enqueue = [this](Work* work) { queued.emplace_back(work); };
    // Reads the member at each call, so a test can take the master away after the requestor was
    // built.
    deps.ref_master = [this] { return master; };
    return deps;
  }

  // Runs and drops every queued work.
  void RunQueued() {
    for (auto& work : queued) work->Process(nullptr, 0, nullptr, 0);
    // Destroying the works matters too: a node gets no new work while its last one still exists
    // unrun.
    queued.clear();
  }
};

TEST(ServerStatsPollTest, CidrListDropsEmptyPieces) {
  Cluster c;
  DataRequestorIOStats io(5000, c.Deps());
  EXPECT_EQ(io.GetCidrVec(), (std::vector<std::string>{"net-a", "net-b"}));
  c.master = nullptr;
  EXPECT_TRUE(io.GetCidrVec().empty());
}

TEST(ServerStatsPollTest, PassBringsFiguresAndSamplesIntoTheStores) {
  Cluster c;
  DataRequestorIOStats io(5000, c.Deps());
  io.QueuePass();
  // One work for each of the two servers and one for the capacity totals.
  ASSERT_EQ(c.queued.size(), 3u);
  c.RunQueued();

  auto mds = MetaOf(c.meta, 4);
  ASSERT_NE(mds, nullptr);
  EXPECT_TRUE(mds->responding());
  ServerReport report = mds->report();
  EXPECT_TRUE(report.flag);
  EXPECT_EQ(report.session_count, 12u);
  EXPECT_EQ(report.disk_space_total, 1000u);
  EXPECT_EQ(report.inode_space_free, 7u);
  EXPECT_EQ(mds->CopyHighResStats("").size(), 1u);
  EXPECT_EQ(mds->CopyHighResStats("net-a").size(), 2u);
  // The network is in the master's list, but the server has no samples for it, so the result is
  // empty and not an error.
  EXPECT_TRUE(mds->CopyHighResStats("net-b").empty());
  auto oss = StorageOf(c.storage, 5);
  ASSERT_NE(oss, nullptr);
  EXPECT_EQ(oss->report().counters[1], 9u);
  EXPECT_EQ(oss->report().disk_space_free, 500u);
  // The per-target records are kept whole, also once the server stops
  // answering.
  auto targets = [&oss] {
    std::vector<std::string> listed;
    for (const OsdTargetInfo& t : oss->report().osds)
      listed.push_back(std::to_string(t.osd_id) + ":" + t.text + ":" + std::to_string(t.capacity_1) + ":" +
                       std::to_string(t.state));
    return listed;
  };
  EXPECT_EQ(targets(), (std::vector<std::string>{"51:t51:2048:1"}));
  oss->SetNotResponding();
  EXPECT_EQ(targets(), (std::vector<std::string>{"51:t51:2048:1"}));
  // One node request and one per network to each server.
  EXPECT_EQ(c.servers.Requests(RequestMdsDataMsg::kType).size(), 1u);
  EXPECT_EQ(c.servers.Requests(RequestOssDataMsg::kType).size(), 1u);
  // Two servers times two networks, net-a and net-b, make 4.
  EXPECT_EQ(c.servers.Requests(GetHighResStatsMsg::kType).size(), 4u);
}

TEST(ServerStatsPollTest, AnswerNamingAnotherNodeChangesNothing) {
  LogCapture log;
  Cluster c;
  sim::SimServerFigures other;
  other.node_id = "mds9";
  other.node_num_id = 9;
  other.u64[0] = 42;
  // The server on node 4's port now says it is node 9, so the poll of node 4 gets an answer with
  // the wrong name.
  c.table.Set(c.mds_port, other);
  DataRequestorIOStats io(5000, c.Deps());
  io.QueuePass();
  c.RunQueued();
  EXPECT_EQ(MetaOf(c.meta, 9), nullptr);
  auto mds = MetaOf(c.meta, 4);
  ASSERT_NE(mds, nullptr);
  // Neither the 42 of the wrong answer nor any other figure arrived, and node 9 was not created
  // from it.
  EXPECT_EQ(mds->report().disk_space_total, 0u);
  EXPECT_EQ(c.meta.GetSize(), 1u);
  EXPECT_EQ(log.Find("WARN", "Refused statistics that name another node").size(), 1u);
}

TEST(ServerStatsPollTest, NodeWithAWorkUnderWayGetsNoSecond) {
  Cluster c;
  DataRequestorIOStats io(5000, c.Deps());
  io.QueuePass();
  ASSERT_EQ(c.queued.size(), 3u);
  // The node works have not run: the next pass queues the capacity work only.
  io.QueuePass();
  // The three from the first pass plus one more capacity work. Without the check a slow server
  // would collect a new work with each pass.
  EXPECT_EQ(c.queued.size(), 4u);
  // The works are dropped without having run, and that alone frees their nodes: the next pass
  // queues the full three again.
  c.queued.clear();
  io.QueuePass();
  EXPECT_EQ(c.queued.size(), 3u);
}

TEST(ServerStatsPollTest, DownNodeIsMarkedWithoutARequest) {
  Cluster c;
  // Must come before QueuePass, so that the pass already finds the node down.
  ASSERT_TRUE(c.meta.SetNodeIsUp(4, false));
  DataRequestorIOStats io(5000, c.Deps());
  io.QueuePass();
  c.RunQueued();
  EXPECT_FALSE(MetaOf(c.meta, 4)->responding());
  EXPECT_TRUE(c.servers.Requests(RequestMdsDataMsg::kType).empty());
}

TEST(ServerStatsPollTest, CapacityOfStorageTargetsChangesOnlyTheSpaceTotals) {
  Cluster c;
  sim::SimClusterDesc desc;
  // The master answers the totals over the targets of each type.
  desc.osd_sizes = {{101, 500, 200, 30, 12, 2}, {102, 300, 100, 20, 8, 2}, {11, 90, 40, 30, 10, 1}};
  c.state.Set(desc);
  GetCapacityReportWork work([&] { return c.master; }, &c.meta, &c.storage);
  ASSERT_TRUE(work.GetCapacityByType(2));
  // The two rows of type 2 add up: 500 + 300 = 800 in total and 200 + 100 = 300 free. The type 1
  // row is left out.
  EXPECT_EQ(c.storage.mgr_report_total_space(), 800u);
  EXPECT_EQ(c.storage.mgr_report_free_space(), 300u);
  // kUnset tells "never reported" from a real total of 0, and the storage answer must leave it
  // standing.
  EXPECT_EQ(c.meta.mgr_report_total_inode(), NodeStoreMetaEx::kUnset);
  EXPECT_EQ(c.meta.mgr_report_total_space(), NodeStoreMetaEx::kUnset);
  ASSERT_TRUE(work.GetCapacityByType(1));
  EXPECT_EQ(c.meta.mgr_report_total_space(), 90u);
  EXPECT_EQ(c.meta.mgr_report_free_inode(), 10u);
  // With no master to ask the call returns false.
  GetCapacityReportWork none([] { return std::shared_ptr<Node>(); }, &c.meta, &c.storage);
  EXPECT_FALSE(none.GetCapacityByType(2));
}

TEST(ServerStatsPollTest, StopDuringTheWaitEndsTheThread) {
  Cluster c;
  // The interval is far above the join limit, so the join can succeed only if the stop also ends a
  // wait that has begun.
  DataRequestorIOStats io(3600 * 1000, c.Deps());
  io.Start();
  io.TerminateSelf();
  EXPECT_TRUE(io.TimedJoin(10000));
}

}  // namespace
}  // namespace server_stats_poll_test
