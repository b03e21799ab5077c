// The refresh works against a stand-in cluster of a mgr, two mds and two oss
// with OSDs and groups: stores mirror the description, new servers are asked
// for their information, up marks follow the states, removals follow.
#include "nodes/sync/NodeListWorks.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "common/toolkit/LogCapture.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/GetNodeInfoWork.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using synctest::Desc;

// Runs the works on the test's own thread by calling Process directly. What they report through
// the callbacks of targets_ is gathered in up_, info_ and queued_ for the tests to examine.
class NodeListWorksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.Install(cluster_);
    mgr_ = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
    // One listener per role, so both mds share a port and both oss share another.
    const uint16_t mds = cluster_.Listen(sim::SimRole::kMds);
    const uint16_t oss = cluster_.Listen(sim::SimRole::kOss);
    desc_.nodes = {Desc(4, 1, "mgr1"),       Desc(1, 11, "mds11", mds), Desc(1, 12, "mds12", mds),
                   Desc(2, 21, "oss21", oss), Desc(2, 22, "oss22", oss), Desc(3, 31, "client31"),
                   Desc(3, 32, "client32")};
    // The third number is the reach state: 0 is up, 1 pending and 2 down, as the marks checked
    // below show. Node 21 thus owns one down and one pending OSD, node 22 a single down one.
    desc_.mds_states = {{11, 0, 0, 0}, {12, 0, 2, 0}};
    desc_.osds = {{101, 21, 2, 0}, {102, 21, 1, 0}, {201, 22, 2, 0}};
    desc_.oss_groups = {{1, 101, 201}};
    state_.Set(desc_);

    // Must come before the callbacks are set, since it replaces the whole struct, including the
    // pointers to the stores.
    targets_ = holders_.Targets();
    targets_.mark_up = [this](NodeType type, uint32_t id, bool up) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A later mark overwrites an earlier one, so the map holds the latest state of each node.
      up_[{type, id}] = up;
    };
    targets_.queue = [this](std::unique_ptr<Work> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(std::move(work));
    };
    targets_.set_info = [this](NodeType type, uint32_t id, const GeneralNodeInfo& info) {
      std::lock_guard<std::mutex> lock(mutex_);
      info_[{type, id}] = info.info_text;
    };
  }

  // One refresh round: the three list works, then whatever they queued. The order matters because
  // a queued work looks its node up in the store by id, and the list works put it there.
  void RunRound() {
    GetMetaNodesWork(mgr_, targets_).Process(nullptr, 0, nullptr, 0);
    GetStorageNodesWork(mgr_, targets_).Process(nullptr, 0, nullptr, 0);
    GetClientNodesWork(mgr_, targets_).Process(nullptr, 0, nullptr, 0);
    std::vector<std::unique_ptr<Work>> works;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapped out under the lock and run without it. The queue callback takes the same mutex,
      // which is not recursive, so a work that queued another while the lock was held would hang,
      // and an addition to the vector being walked would break the loop.
      works.swap(queued_);
    }
    for (auto& work : works) work->Process(nullptr, 0, nullptr, 0);
  }

  static std::vector<uint32_t> Ids(AbstractNodeMap& store) {
    std::vector<uint32_t> ids;
    for (const auto& node : store.RefAllNodes()) ids.push_back(node->num_id);
    return ids;
  }

  LogCapture log_{Log_INFO};
  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_{1};  // one client per page
  sim::SimClusterDesc desc_;
  std::shared_ptr<Node> mgr_;
  synctest::SyncHolders holders_{env_};
  RefreshTargets targets_;

  std::mutex mutex_;
  std::map<std::pair<NodeType, uint32_t>, bool> up_;
  std::map<std::pair<NodeType, uint32_t>, std::string> info_;
  std::vector<std::unique_ptr<Work>> queued_;
};

TEST_F(NodeListWorksTest, StoresMirrorTheClusterAndFollowItsChanges) {
  RunRound();
  EXPECT_EQ(Ids(holders_.meta), (std::vector<uint32_t>{11, 12}));
  EXPECT_EQ(Ids(holders_.storage), (std::vector<uint32_t>{21, 22}));
  EXPECT_EQ(Ids(holders_.clients), (std::vector<uint32_t>{31, 32}));
  EXPECT_EQ(holders_.meta.root_node_id(), 11u);
  EXPECT_EQ(log_.Find("INFO", "Nodes added. added_node_count=2, node_type=mds").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Nodes added. added_node_count=2, node_type=oss").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Nodes added. added_node_count=2, node_type=client").size(), 1u);

  // Each new server was asked, on its own port, for its information.
  EXPECT_EQ(cluster_.Requests(6007).size(), 4u);
  // Two mds and two oss make four; the two clients are not asked.
  EXPECT_EQ(info_.size(), 4u);
  EXPECT_EQ(info_[std::make_pair(NODETYPE_Storage, 21u)], "sim oss");

  // Up marks: mds12 is down; oss21 has a pending OSD, oss22 only a down one.
  using Marks = std::map<std::pair<NodeType, uint32_t>, bool>;
  EXPECT_EQ(up_, (Marks{{{NODETYPE_Meta, 11}, true},
                        {{NODETYPE_Meta, 12}, false},
                        {{NODETYPE_Storage, 21}, true},
                        {{NODETYPE_Storage, 22}, false}}));

  // Nothing changed: no new lines, no new requests for information.
  log_.Clear();
  RunRound();
  EXPECT_TRUE(log_.Find("INFO", "Nodes added").empty());
  EXPECT_EQ(cluster_.Requests(6007).size(), 4u);

  // The OSD of oss22 comes up, mds12 and a client leave.
  desc_.osds[2].reach = 0;
  state_.Set(desc_);
  // Follows Set because desc_ still lists 12 and 32; setting it afterwards would bring them back.
  state_.RemoveNode(12);
  state_.RemoveNode(32);
  RunRound();
  EXPECT_EQ(Ids(holders_.meta), (std::vector<uint32_t>{11}));
  EXPECT_EQ(Ids(holders_.clients), (std::vector<uint32_t>{31}));
  // The mark turned from false to true because the only OSD of this server, 201, went from state 2
  // to 0.
  EXPECT_TRUE(up_[std::make_pair(NODETYPE_Storage, 22u)]);
  EXPECT_EQ(log_.Find("INFO", "Nodes removed. removed_node_count=1, node_type=mds").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Nodes removed. removed_node_count=1, node_type=client").size(), 1u);
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

TEST_F(NodeListWorksTest, FailedMappingLeavesMarksAndAsksNoServer) {
  // Hits the OSD mapping request alone, so the node list and the states before it still arrive.
  cluster_.SetFault(1025, sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  GetStorageNodesWork(mgr_, targets_).Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(Ids(holders_.storage), (std::vector<uint32_t>{21, 22}));
  EXPECT_TRUE(up_.empty());
  // Both servers are new to the store, yet no request for their information was queued: the work
  // ended at the failed mapping. No up mark was set either, as the mapping is what ties an OSD's
  // state to its server.
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(log_.Find("WARN", "Failed to download osd mapping from mgr daemon").size(), 1u);
  EXPECT_TRUE(holders_.osd_states.GetStateInfo(101).has_value()) << "states were applied before the mapping failed";
}

TEST(GetNodeInfoWorkTest, UnknownNodeAndTypeChangeNothing) {
  LoopbackNodeEnv env;
  LogCapture log(Log_INFO);
  NodeStoreServers meta(NODETYPE_Meta, env);
  RefreshTargets targets;
  targets.meta_nodes = &meta;
  bool stored = false;
  targets.set_info = [&](NodeType, uint32_t, const GeneralNodeInfo&) { stored = true; };
  // The store is empty, so there is no node to send a request to, and the work ends with a
  // warning.
  GetNodeInfoWork(42, NODETYPE_Meta, targets).Process(nullptr, 0, nullptr, 0);
  // Clients are refused for their type, before any id is looked up, which is why the warning
  // differs from the one above.
  GetNodeInfoWork(42, NODETYPE_Client, targets).Process(nullptr, 0, nullptr, 0);
  EXPECT_EQ(log.Find("WARN", "Unknown node id. node_id=42").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "Invalid node type. node_type=client").size(), 1u);
  EXPECT_FALSE(stored);
}

}  // namespace
