// A server store's deletion of a node, with the cluster map attached as
// the application attaches it: a storage node's OSDs leave the OSD map and
// the OSD state store it holds, a metadata node's entry leaves the
// metadata-node state store; the other nodes' entries stay.
#include "nodes/sync/ClusterMapRemoval.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "support/LoopbackNodeEnv.h"

namespace {

NodeRef Server(NodeEnv& env, uint32_t id) {
  return std::make_shared<Node>(env, "n" + std::to_string(id), id, 1, 1, NicAddressList{}, nullptr);
}

TEST(ClusterMapRemovalTest, DeletedNodesLeaveTheClusterMap) {
  LoopbackNodeEnv env;
  OsdStateStore osd_states(NODETYPE_Storage);
  OsdMapper osd_map;
  osd_map.AttachStateStore(&osd_states);
  for (auto [osd, node] : std::map<uint16_t, uint32_t>{{101, 21}, {102, 22}, {103, 21}})
    ASSERT_TRUE(osd_map.MapOsd(osd, node, 1).second);
  NodeStoreServers storage(NODETYPE_Storage, env);
  ClusterMapRemoval storage_removal = ClusterMapRemoval::ForStorage(osd_map);
  storage.AttachRemovalListener(&storage_removal);

  OsdStateStore meta_states(NODETYPE_Meta);
  meta_states.AddIfNotExists(11, CombinedOsdState{});
  meta_states.AddIfNotExists(12, CombinedOsdState{});
  NodeStoreServers meta(NODETYPE_Meta, env);
  ClusterMapRemoval meta_removal = ClusterMapRemoval::ForMeta(meta_states);
  meta.AttachRemovalListener(&meta_removal);

  for (uint32_t id : {21u, 22u}) ASSERT_TRUE(storage.AddNode(Server(env, id)));
  for (uint32_t id : {11u, 12u}) ASSERT_TRUE(meta.AddNode(Server(env, id)));
  // A list without node 21 and one without node 11, as the master sends
  // them.
  storage.SyncNodes({Server(env, 22)}, nullptr, nullptr, true, nullptr);
  meta.SyncNodes({Server(env, 12)}, nullptr, nullptr, true, nullptr);

  std::map<uint16_t, uint32_t> mapping;
  osd_map.GetMapping(mapping);
  EXPECT_EQ(mapping, (std::map<uint16_t, uint32_t>{{102, 22}}));
  EXPECT_EQ(osd_states.GetSize(), 1u);
  EXPECT_FALSE(osd_states.GetStateInfo(101).has_value());
  EXPECT_TRUE(osd_states.GetStateInfo(102).has_value());
  EXPECT_EQ(meta_states.GetSize(), 1u);
  EXPECT_FALSE(meta_states.GetStateInfo(11).has_value());
  EXPECT_TRUE(meta_states.GetStateInfo(12).has_value());
}

}  // namespace
