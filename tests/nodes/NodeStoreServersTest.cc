/*
 * Checks how a NodeStoreServers admits, merges, syncs, finds and removes nodes, and how its rules
 * differ by node type. Nodes enter through AddNodeEx, AddNode or SyncNodes; a node already known
 * by id and name is merged into the stored object, so references taken earlier see the new values.
 * Later tests build on that: a merge that brings the master flag wakes a waiter, and removals
 * reach the attached listeners. Lookups by osd or mirror group go through a function the caller
 * passes in.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "nodes/NodeStoreServers.h"
#include "common/toolkit/LogCapture.h"
#include "nodes/NodesTestSupport.h"
#include "support/TaskState.h"
#include "support/WaitUntil.h"

namespace {
using nodestest::FakeNodeEnv;
using nodestest::MakeNode;

// The id and name that admission goes by, enough to describe a node in a table row.
struct Stored {
  uint32_t id;
  std::string name;
};

// RefAllNodes returns the nodes sorted by id, so the expected lists are written in that order.
std::vector<uint32_t> Ids(NodeStoreServers& store) {
  std::vector<uint32_t> ids;
  for (auto& node : store.RefAllNodes()) ids.push_back(node->num_id);
  return ids;
}

class NodeStoreServersTest : public ::testing::Test {
 protected:
  void Fill(NodeStoreServers& store, const std::vector<Stored>& nodes) {
    // An ASSERT in a helper leaves only the helper: the test is marked as failed but goes on after
    // Fill.
    for (const Stored& s : nodes) ASSERT_TRUE(store.AddNodeEx(MakeNode(env_, s.name, s.id), nullptr));
  }
  FakeNodeEnv env_;
};

TEST_F(NodeStoreServersTest, AdmissionDecidesByIdAndName) {
  // The result alone does not say whether a node was added. A known name sent with id 5 gives true
  // and is not stored, the same name with id 0 gives false, and a merge gives false too. That is
  // why each row also lists the ids afterwards. In the first row 1, 2 and 4 are taken, so 3 is the
  // smallest free id.
  struct Case {
    const char* what;
    NodeType store_type;
    std::vector<Stored> stored;
    Stored added;
    bool through_add_node;
    bool result;
    uint32_t out_id;
    std::vector<uint32_t> ids_after;
  } cases[] = {
      {"mgr store gives id 0 the smallest free id",
       NODETYPE_Mgmt,
       {{1, "a"}, {2, "b"}, {4, "d"}},
       {0, "c"},
       false,
       true,
       3,
       {1, 2, 3, 4}},
      {"mgr store with an empty map starts at 1", NODETYPE_Mgmt, {}, {0, "c"}, false, true, 1, {1}},
      // Known, under the stored id: the answer is true, nothing is added.
      {"a name known under another id is not added", NODETYPE_Mgmt, {{1, "a"}}, {5, "a"}, false, true, 1, {1}},
      {"mgr store: a name known under another id keeps the known id",
       NODETYPE_Mgmt,
       {{1, "a"}},
       {0, "a"},
       false,
       false,
       1,
       {1}},
      {"meta store keeps same names under different ids", NODETYPE_Meta, {{1, "a"}}, {5, "a"}, false, true, 5, {1, 5}},
      {"an id stored under another name is a conflict", NODETYPE_Meta, {{1, "a"}}, {1, "z"}, false, false, 0, {1}},
      {"a known node is merged, not added", NODETYPE_Storage, {{1, "a"}}, {1, "a"}, false, false, 1, {1}},
      {"AddNode refuses id 0 outside the mgr store", NODETYPE_Storage, {}, {0, "a"}, true, false, 0, {}},
      {"AddNode on the mgr store lets id 0 through", NODETYPE_Mgmt, {}, {0, "a"}, true, true, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeStoreServers store(c.store_type, env_);
    Fill(store, c.stored);
    auto node = MakeNode(env_, c.added.name, c.added.id);
    uint32_t out_id = 0;
    bool result = c.through_add_node ? store.AddNode(node) : store.AddNodeEx(node, &out_id);
    EXPECT_EQ(result, c.result);
    // AddNode has no way to return an id, so `out_id` is compared only for AddNodeEx.
    if (!c.through_add_node) {
      EXPECT_EQ(out_id, c.out_id);
    }
    EXPECT_EQ(Ids(store), c.ids_after);
    // Whatever was admitted or refused, the nodes stored before keep their ids and names.
    for (const Stored& s : c.stored) EXPECT_EQ(store.RefNode(s.id)->name, s.name);
    // A node the store took in carries the store's type.
    if (c.result && store.RefNode(node->num_id) == node) {
      EXPECT_EQ(node->node_type, c.store_type);
    }
  }
}

TEST_F(NodeStoreServersTest, MergeUpdatesTheStoredNodeAndKeepsItsIdentity) {
  NodeStoreServers store(NODETYPE_Mgmt, env_);
  auto stored = MakeNode(env_, "m", 4, 7000, {nodestest::TcpNic(IpAddr::V4(10, 0, 0, 1))});
  stored->mount_path = "/mnt";
  stored->set_udp_port(8000);
  ASSERT_TRUE(store.AddNodeEx(stored, nullptr));

  auto fresh = MakeNode(env_, "m", 4, 7100, {nodestest::TcpNic(IpAddr::V4(10, 0, 0, 2))});
  // Differs from the store's type on purpose: the merge must not carry it into the stored node,
  // which is checked at the end.
  fresh->node_type = NODETYPE_Client;
  fresh->SetVersion(0x04070300, "7.3.0.1.x.y");
  fresh->is_master.store(true);
  BitStore bits;
  bits.SetSize(64);
  bits.SetBit(40, true);
  fresh->SetFeatureFlags(&bits);
  uint32_t out_id = 0;
  // False here means merged. The id is still returned.
  EXPECT_FALSE(store.AddNodeEx(fresh, &out_id));
  EXPECT_EQ(out_id, 4u);

  auto now = store.RefNode(4);
  // The merge changes the stored object in place, so a holder of the old reference sees the new
  // port, NICs and version.
  ASSERT_EQ(now, stored);
  EXPECT_EQ(now->version_code(), 0x04070300u);
  EXPECT_EQ(now->version_text(), "7.3.0.1.x.y");
  EXPECT_EQ(now->port_tcp(), 7100);
  EXPECT_EQ(now->udp_port(), 8000) << "a UDP port of 0 keeps the old one";
  ASSERT_EQ(now->conn_pool()->nic_list().size(), 1u);
  EXPECT_EQ(now->conn_pool()->nic_list().front().ip.ToStr(), "10.0.0.2");
  EXPECT_TRUE(now->HasFeature(40));
  EXPECT_TRUE(now->is_master.load());
  EXPECT_EQ(now->node_type, NODETYPE_Mgmt);
  EXPECT_EQ(now->mount_path, "/mnt");
}

TEST_F(NodeStoreServersTest, AMoveOfTheMasterIsLoggedWithOldAndNewValues) {
  LogCapture log(Log_DBG);
  NodeStoreServers store(NODETYPE_Mgmt, env_);
  // Each call describes the same node, name "m" and id 4, with the given port, last address byte
  // and master flag.
  auto update = [this](uint16_t port, uint8_t last, bool master) {
    auto node = MakeNode(env_, "m", 4, port, {nodestest::TcpNic(IpAddr::V4(10, 0, 0, last))});
    node->is_master.store(master);
    return node;
  };
  ASSERT_TRUE(store.AddNodeEx(update(7000, 1, false), nullptr));
  // Not yet master: a change is no move of the master.
  EXPECT_FALSE(store.AddNodeEx(update(7001, 1, true), nullptr));
  EXPECT_TRUE(log.Find("WARN", "Master mgr changed").empty());
  // The same description again changes nothing.
  EXPECT_FALSE(store.AddNodeEx(update(7001, 1, true), nullptr));
  EXPECT_TRUE(log.Find("WARN", "Master mgr changed").empty());

  // The stored node is master by now, so its new port and its new NIC each give one warning with
  // both values.
  EXPECT_FALSE(store.AddNodeEx(update(7100, 2, true), nullptr));
  EXPECT_EQ(log.Find("WARN", "Master mgr changed its tcp port. name=m, old=7001, new=7100").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "Master mgr changed its nics. name=m, old=10.0.0.1/tcp, new=10.0.0.2/tcp").size(), 1u);
}

TEST_F(NodeStoreServersTest, SyncNodesFollowsTheList) {
  // `first_updated` counts only when both lists are non-empty and start with the same id; the
  // other rows leave it false. In the last row 4 is on both sides, so it is neither added nor
  // removed, while 1, 5 and 7 come in and 2 and 6 go.
  struct Case {
    const char* what;
    std::vector<uint32_t> stored;
    std::vector<uint32_t> listed;
    bool update_existing;
    std::list<uint32_t> added;
    std::list<uint32_t> removed;
    bool first_updated;
  } cases[] = {
      {"one added, one removed, one merged", {1, 2}, {1, 3}, true, {3}, {2}, true},
      {"without updates a known node is left alone", {1, 2}, {1, 2}, false, {}, {}, false},
      {"an empty store takes the whole list", {}, {1, 2}, true, {1, 2}, {}, false},
      {"an empty list empties the store", {1, 2}, {}, true, {}, {1, 2}, false},
      {"interleaved ids", {2, 4, 6}, {1, 4, 5, 7}, true, {1, 5, 7}, {2, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeStoreServers store(NODETYPE_Storage, env_);
    for (uint32_t id : c.stored) ASSERT_TRUE(store.AddNodeEx(MakeNode(env_, "n" + std::to_string(id), id), nullptr));
    std::vector<NodeRef> list;
    for (uint32_t id : c.listed) {
      auto node = MakeNode(env_, "n" + std::to_string(id), id);
      // Version 77 marks the nodes of the list. A stored node shows it only if the sync merged the
      // listed one into it.
      node->SetVersion(77, "listed");
      list.push_back(node);
    }
    std::list<uint32_t> added;
    std::list<uint32_t> removed;
    store.SyncNodes(list, &added, &removed, c.update_existing, nullptr);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(removed, c.removed);
    // The store ends up with exactly the listed ids, with or without updates of known nodes.
    EXPECT_EQ(Ids(store), c.listed);
    if (!c.stored.empty() && !c.listed.empty() && c.stored.front() == c.listed.front()) {
      EXPECT_EQ(store.RefNode(c.stored.front())->version_code() == 77u, c.first_updated);
    }
  }
}

TEST_F(NodeStoreServersTest, RdmaPermissionSurvivesMerges) {
  NicAddress rdma = nodestest::TcpNic(IpAddr::V4(10, 0, 0, 9));
  rdma.type = NICADDRTYPE_RDMA;
  // Stands for the process's own node with an rdma NIC. It is handed to SyncNodes only and is not
  // part of the store.
  auto local = MakeNode(env_, "self", 99, 0, {rdma});
  NodeStoreServers store(NODETYPE_Storage, env_);

  // First heard of by a heartbeat, which knows nothing of RDMA.
  ASSERT_TRUE(store.AddNodeEx(MakeNode(env_, "a", 1), nullptr));
  auto stored = store.RefNode(1);
  EXPECT_FALSE(stored->conn_pool()->rdma_allowed());

  // The downloaded list carries the permission into the stored node.
  store.SyncNodes({MakeNode(env_, "a", 1), MakeNode(env_, "b", 2)}, nullptr, nullptr, true, local.get());
  // Still the same object, so the checks through `stored` see what the merge did.
  EXPECT_EQ(store.RefNode(1), stored);
  EXPECT_TRUE(stored->conn_pool()->rdma_allowed());
  EXPECT_TRUE(stored->sync_pool()->rdma_allowed());
  EXPECT_TRUE(store.RefNode(2)->conn_pool()->rdma_allowed());

  // A later heartbeat merge does not take it away again.
  EXPECT_FALSE(store.AddNodeEx(MakeNode(env_, "a", 1), nullptr));
  EXPECT_TRUE(stored->conn_pool()->rdma_allowed());
  EXPECT_TRUE(stored->sync_pool()->rdma_allowed());
}

TEST_F(NodeStoreServersTest, RootFollowsFirstWinsAndMirroredReplaces) {
  NodeStoreServers store(NODETYPE_Meta, env_);
  // The steps run on one store, each starting from the root the one before left. Id 0 is refused.
  // 5 comes first and holds against 7, the mirrored 9 replaces it, and a mirrored 3 does not
  // replace 9. Only force lets 3 in, and as it is not mirrored, the flag goes back to false.
  struct Step {
    uint32_t id;
    bool force;
    bool mirrored;
    bool result;
    uint32_t root;
    bool root_mirrored;
  } steps[] = {
      {0, false, false, false, 0, false}, {5, false, false, true, 5, false}, {7, false, false, false, 5, false},
      {9, false, true, true, 9, true},    {0, false, true, false, 9, true},  {3, false, true, false, 9, true},
      {3, true, false, true, 3, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(store.SetRootNodeID(s.id, s.force, s.mirrored), s.result);
    EXPECT_EQ(store.root_node_id(), s.root);
    EXPECT_EQ(store.IsRootMirrored(), s.root_mirrored);
  }
}

TEST_F(NodeStoreServersTest, FirstNodeOfAMgrStoreIsTheMaster) {
  NodeStoreServers mgr(NODETYPE_Mgmt, env_);
  EXPECT_FALSE(mgr.RefFirstNode());
  Fill(mgr, {{1, "a"}, {2, "b"}});
  // Stored nodes are not enough: without a master, a mgr store has no first node.
  EXPECT_FALSE(mgr.RefFirstNode());
  // RefNode returns the stored object itself, so setting the flag here changes what the store
  // sees.
  mgr.RefNode(2)->is_master.store(true);
  EXPECT_EQ(mgr.RefFirstNode()->num_id, 2u);

  NodeStoreServers meta(NODETYPE_Meta, env_);
  // Added with the higher id first; the walk still begins at 3, goes on to 8 and ends with an
  // empty reference.
  Fill(meta, {{8, "x"}, {3, "y"}});
  EXPECT_EQ(meta.RefFirstNode()->num_id, 3u);
  EXPECT_EQ(meta.RefNextNode(meta.RefFirstNode())->num_id, 8u);
  EXPECT_FALSE(meta.RefNextNode(meta.RefNode(8)));
  EXPECT_EQ(meta.ToStr(9), "Unknown node: mds [ID: 9]");
  // A position of 0 means that the text begins with the first node's id. A store without nodes
  // gives an empty text.
  EXPECT_EQ(meta.SocketConn(0, true, true).find("node_id=3"), 0u);
  EXPECT_EQ(NodeStoreServers(NODETYPE_Meta, env_).SocketConn(0, true, true), "");
}

TEST_F(NodeStoreServersTest, WaitForMgrWakesWhenAMasterComesOnline) {
  NodeStoreServers store(NODETYPE_Mgmt, env_);
  Fill(store, {{1, "m"}});
  EXPECT_FALSE(store.WaitForMgr(0));
  // A node is stored but none is master, so the wait runs out.
  EXPECT_FALSE(store.WaitForMgr(50));

  // Stays 0 until the other thread has started and written its id.
  std::atomic<pid_t> waiter_tid{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiter_tid = gettid();
    return store.WaitForMgr(20000);
  });
  // The master comes once the waiter waits for it.
  EXPECT_TRUE(WaitUntil([&] { return waiter_tid != 0 && ThreadAsleep(waiter_tid); }));
  auto master = MakeNode(env_, "m", 1);
  master->is_master.store(true);
  // Node 1 is known, so this is a merge and returns false. The master flag it brings is what ends
  // the wait.
  EXPECT_FALSE(store.AddNodeEx(master, nullptr));
  // If this fails the test returns, and the future from std::async then blocks until the waiter
  // ends. It is declared after the store, so the store is still alive during that time.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_FALSE(store.WaitForMgr(0)) << "0 never looks";
  EXPECT_TRUE(store.WaitForMgr(750));
}

TEST_F(NodeStoreServersTest, DelNodeTellsTheAttachedHoldersAndDropsOnlyTheStoreReference) {
  // Both recorders are declared before the store they are attached to, so they outlive it.
  struct Recorder : NodeRemovalListener {
    void OnNodeDeleted(const NodeRef& node) override { deleted.push_back(node->num_id); }
    std::vector<uint32_t> deleted;
  } osd_map, states;
  NodeStoreServers store(NODETYPE_Storage, env_);
  store.AttachRemovalListener(&osd_map);
  store.AttachRemovalListener(&states);
  Fill(store, {{1, "a"}, {2, "b"}});
  // This reference keeps the node alive after the store has dropped it, so its name can still be
  // read below.
  auto held = store.RefNode(1);
  EXPECT_TRUE(store.DelNode(1));
  // The second removal finds nothing and tells nobody: id 1 appears once in each recorder.
  EXPECT_FALSE(store.DelNode(1));
  // Removes node 2 through a sync, so the recorders show that this way tells the listeners just as
  // DelNode does.
  store.SyncNodes({}, nullptr, nullptr, true, nullptr);
  EXPECT_EQ(store.GetSize(), 0u);
  EXPECT_EQ(held->name, "a");
  EXPECT_EQ(osd_map.deleted, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(states.deleted, (std::vector<uint32_t>{1, 2}));
}

TEST_F(NodeStoreServersTest, OsdAndRootLookupsReportWhatIsMissing) {
  NodeStoreServers store(NODETYPE_Storage, env_);
  Fill(store, {{4, "s4"}});
  // Osd 100 leads to the stored node 4 and 101 to node 9, which the store does not have. 102 maps
  // to 0 and 103 is missing, and since the lookup returns 0 for both, they give the same error.
  std::map<uint16_t, uint32_t> osd_map{{100, 4}, {101, 9}, {102, 0}};
  NodeIdLookup lookup = [&](uint16_t osd) {
    auto found = osd_map.find(osd);
    return found == osd_map.end() ? 0u : found->second;
  };
  struct Case {
    uint16_t osd;
    bool found;
    LormErr err;
  } cases[] = {{100, true, LormErr_OK},
               {101, false, LormErr_UknownNode},
               {102, false, LormErr_UnknownOsd},
               {103, false, LormErr_UnknownOsd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osd);
    // Starts with an error no row expects, so the success row also proves that the call writes
    // LormErr_OK.
    LormErr err = LormErr_InternalError;
    EXPECT_EQ(static_cast<bool>(store.RefNodeByOsdID(c.osd, lookup, &err)), c.found);
    EXPECT_EQ(err, c.err);
  }

  NodeStoreServers meta(NODETYPE_Meta, env_);
  Fill(meta, {{3, "m3"}, {8, "m8"}});
  NodeIdLookup masters = [](uint16_t group) { return group == 70 ? 8u : 0u; };
  EXPECT_FALSE(meta.RefRootNode(masters));
  ASSERT_TRUE(meta.SetRootNodeID(3, false, false));
  EXPECT_EQ(meta.RefRootNode(masters)->num_id, 3u);
  // A mirrored root is a group id, not a node id: 70 goes through the lookup and gives node 8. The
  // unmirrored 3 above named its node directly.
  ASSERT_TRUE(meta.SetRootNodeID(70, false, true));
  EXPECT_EQ(meta.RefRootNode(masters)->num_id, 8u);
  // Needs force, because a mirrored root does not give way to another mirrored one. Group 71 has
  // no master, so the lookup returns 0.
  ASSERT_TRUE(meta.SetRootNodeID(71, true, true));
  EXPECT_FALSE(meta.RefRootNode(masters)) << "a group without master names no node";
}
}  // namespace
