/*
 * Runs a NodeStoreServers that was given the process's own node at construction through lookups,
 * walks, admission and syncs. The local node appears in every answer at its place by id, but is
 * neither replaced nor removed, and its id is not given to another node. The last two tests use
 * stores without a local node, for lookups through a mirror group and for heartbeat renewal by id.
 */
#include <list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/NodeStoreServers.h"
#include "nodes/NodesTestSupport.h"
#include "support/WaitUntil.h"

namespace {
using nodestest::FakeNodeEnv;
using nodestest::MakeNode;

// Keeps the store's order, so the comparisons check the order as well as the ids.
std::vector<uint32_t> IdsOf(const std::vector<NodeRef>& nodes) {
  std::vector<uint32_t> ids;
  for (const NodeRef& node : nodes) ids.push_back(node->num_id);
  return ids;
}

// A store that holds the process's own node (id 3, named "self") beside the
// stored nodes 1, 2 and 5.
class NodeStoreLocalNodeTest : public ::testing::Test {
 protected:
  NodeStoreLocalNodeTest() : local_(MakeNode(env_, "self", 3)), store_(NODETYPE_Meta, env_, local_) {
    // Node 5 shares the local node's name on purpose, to tell a match by name from one by id.
    for (auto [id, name] : std::vector<std::pair<uint32_t, std::string>>{{1, "a"}, {2, "b"}, {5, "self"}}) {
      EXPECT_TRUE(store_.AddNodeEx(MakeNode(env_, name, id), nullptr));
    }
  }
  // The order of these members matters: the local node is made with the environment, and the store
  // takes both.
  FakeNodeEnv env_;
  NodeRef local_;
  NodeStoreServers store_;
};

TEST_F(NodeStoreLocalNodeTest, LookupsAndWalksIncludeTheLocalNode) {
  // Compares pointers: the store hands out the very node it was given, not a copy.
  EXPECT_EQ(store_.RefNode(3), local_);
  EXPECT_EQ(IdsOf(store_.RefAllNodes()), (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(store_.GetSize(), 4u);
  // By name: the local node first, then the stored ones.
  EXPECT_EQ(IdsOf(store_.RefNodesByName("self")), (std::vector<uint32_t>{3, 5}));

  std::vector<uint32_t> walked;
  // Here the local node has the lowest id, so the walk must start with it. Nodes 4 and 2 are added
  // out of order and still come out by id.
  NodeStoreServers meta(NODETYPE_Meta, env_, MakeNode(env_, "own", 1));
  ASSERT_TRUE(meta.AddNodeEx(MakeNode(env_, "m", 4), nullptr));
  ASSERT_TRUE(meta.AddNodeEx(MakeNode(env_, "n", 2), nullptr));
  // The limit of 10 ends the loop if the walk should ever run in a circle.
  for (NodeRef node = meta.RefFirstNode(); node && walked.size() < 10; node = meta.RefNextNode(node)) {
    walked.push_back(node->num_id);
  }
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 2, 4}));

  struct Case {
    uint32_t id;
    bool active;
  } cases[] = {{3, true}, {5, true}, {4, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(store_.IsNodeActive(c.id), c.active);
    EXPECT_EQ(store_.CheckNodeIDCollision(c.id), c.active);
  }
}

TEST_F(NodeStoreLocalNodeTest, AdmissionNeverTakesTheLocalIdOrNode) {
  // The rows share one store and run in order. For id 0, the ids 1 and 2 are stored and 3 is the
  // local one, so 4 is the first free.
  struct Case {
    const char* what;
    uint32_t id;
    std::string name;
    bool result;
    uint32_t out_id;
  } cases[] = {
      {"the local id is skipped", 3, "other", false, 3},
      {"a generated id passes over the local id", 0, "c", true, 4},
      {"a stored id of the local node's name is merged", 5, "self", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is none of the expected ids, so a match proves that the call wrote the id.
    uint32_t out_id = 99;
    EXPECT_EQ(store_.AddNodeEx(MakeNode(env_, c.name, c.id), &out_id), c.result);
    EXPECT_EQ(out_id, c.out_id);
    EXPECT_EQ(store_.RefNode(3), local_);
    EXPECT_EQ(local_->name, "self");
  }
  // Where names identify nodes, the local node's name keeps the local id:
  // known under it, so the answer is true, and nothing is added.
  NodeStoreServers mgmt(NODETYPE_Mgmt, env_, local_);
  uint32_t out_id = 0;
  EXPECT_TRUE(mgmt.AddNodeEx(MakeNode(env_, "self", 0), &out_id));
  EXPECT_EQ(out_id, 3u);
  EXPECT_EQ(mgmt.GetSize(), 1u);
}

TEST_F(NodeStoreLocalNodeTest, SyncNeitherAddsNorRemovesTheLocalNode) {
  std::list<uint32_t> added;
  std::list<uint32_t> removed;
  // Node 3 is in the list under another name and still changes nothing. Nodes 2 and 5 are not
  // listed and go, 6 is new, and 1 stays without appearing in either list.
  store_.SyncNodes({MakeNode(env_, "a", 1), MakeNode(env_, "x", 3), MakeNode(env_, "f", 6)}, &added, &removed, true,
                   nullptr);
  EXPECT_EQ(added, (std::list<uint32_t>{6}));
  EXPECT_EQ(removed, (std::list<uint32_t>{2, 5}));
  EXPECT_EQ(IdsOf(store_.RefAllNodes()), (std::vector<uint32_t>{1, 3, 6}));
  EXPECT_EQ(store_.RefNode(3), local_);
  EXPECT_EQ(local_->name, "self");

  added.clear();
  removed.clear();
  // Even an empty list leaves the local node in place.
  store_.SyncNodes({}, &added, &removed, true, nullptr);
  EXPECT_EQ(removed, (std::list<uint32_t>{1, 6}));
  EXPECT_EQ(IdsOf(store_.RefAllNodes()), (std::vector<uint32_t>{3}));
}

TEST(NodeStoreServersLookupTest, MdsLookupByIdOrMirrorGroup) {
  FakeNodeEnv env;
  NodeStoreServers store(NODETYPE_Meta, env);
  ASSERT_TRUE(store.AddNodeEx(MakeNode(env, "m7", 7), nullptr));
  ASSERT_TRUE(store.AddNodeEx(MakeNode(env, "m9", 9), nullptr));
  const std::map<uint16_t, uint32_t> groups{{1, 9}, {2, 11}};
  // Returns 0 for an unknown group, which the lookup then treats as no node.
  NodeIdLookup group_master = [&groups](uint16_t group) {
    auto found = groups.find(group);
    return found == groups.end() ? 0u : found->second;
  };
  // A group id is cut to 16 bits before the lookup: 0x10001 becomes 1, whose master is 9. Id 7 is
  // a stored node but not a group, so the flag alone decides between the first and the last row.
  struct Case {
    const char* what;
    uint32_t id;
    bool is_group;
    uint32_t expected;  // 0: no node
  } cases[] = {
      {"plain id", 7, false, 7},
      {"unknown plain id", 1, false, 0},
      {"group resolves to its master", 1, true, 9},
      {"group id taken as 16 bits", 0x10001, true, 9},
      {"group whose master is not stored", 2, true, 0},
      {"unknown group", 7, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeRef node = store.RefMds(c.id, c.is_group, group_master);
    EXPECT_EQ(node ? node->num_id : 0u, c.expected);
  }
}

TEST(NodeStoreServersLookupTest, HeartbeatRenewalByIdReachesOnlyStoredNodes) {
  FakeNodeEnv env;
  NodeStoreServers store(NODETYPE_Storage, env);
  NodeRef node = MakeNode(env, "s", 4);
  ASSERT_TRUE(store.AddNodeEx(node, nullptr));
  const Time before = node->GetLastHeartbeatTime();
  EXPECT_FALSE(store.UpdateLastHeartbeatTime(5));
  // The coarse clock may not have moved since the node was made: renew until
  // it has.
  EXPECT_TRUE(WaitUntil([&] {
    // The store holds the same object as `node`, so a renewal by id is visible through it. The
    // wait with a timeout of 0 only looks, and WaitUntil does the repeating.
    EXPECT_TRUE(store.UpdateLastHeartbeatTime(4));
    return node->WaitForNewHeartbeat(&before, 0);
  }));
}

}  // namespace
