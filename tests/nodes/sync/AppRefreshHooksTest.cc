// The refresh hooks on the application's own stores: marks land on the right
// store and only a changed one is logged; general information reaches the
// server's node object.
#include "nodes/sync/AppRefreshHooks.h"

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/ServerNodeEx.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

TEST(AppRefreshHooksTest, MarksAndInformationReachTheStoredServers) {
  LogCapture log(Log_DBG);
  LoopbackNodeEnv env;
  NodeStoreMetaEx meta{env};
  NodeStoreStorageEx storage{env};
  NodeStoreMgmtEx mgr{env};
  // Both servers have id 11, so a hook that reached into the wrong store would show up in the
  // checks below.
  meta.AddNode(std::make_shared<MetaNodeEx>(env, "mds11", 11, 0, 1, synctest::Loopback()));
  storage.AddNode(std::make_shared<StorageNodeEx>(env, "oss11", 11, 0, 1, synctest::Loopback()));
  // Declared after the stores because the hooks are wired with their addresses.
  RefreshTargets targets;
  synctk::WireAppHooks(targets, &meta, &storage, &mgr, nullptr);

  targets.mark_up(NODETYPE_Meta, 11, true);
  EXPECT_TRUE(log.Find("DBG", "Server mark changed").empty()) << "a new server is up already";
  // Three calls give one log line: the first changes the mark, the second repeats it, and 99 is
  // not in the store.
  targets.mark_up(NODETYPE_Storage, 11, false);
  targets.mark_up(NODETYPE_Storage, 11, false);
  targets.mark_up(NODETYPE_Storage, 99, false);
  EXPECT_EQ(log.Find("DBG", "Server mark changed").size(), 1u);
  EXPECT_EQ(log.Find("DBG", "Server mark changed. node_type=oss, node_id=11, up=false").size(), 1u);
  // Starts as the opposite of the expected answer, so the check shows that the call wrote it.
  bool up = true;
  ASSERT_TRUE(storage.GetNodeIsUp(11, up));
  EXPECT_FALSE(up);
  ASSERT_TRUE(meta.GetNodeIsUp(11, up));
  EXPECT_TRUE(up) << "same id, other store";

  GeneralNodeInfo info;
  info.info_text = "mds 11";
  targets.set_info(NODETYPE_Meta, 11, info);
  // The management store is empty, so this information has no node to go to and the call has to
  // pass without effect.
  targets.set_info(NODETYPE_Mgmt, 5, info);
  auto node = std::dynamic_pointer_cast<MetaNodeEx>(meta.RefNode(11));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->general_info().info_text, "mds 11");
  auto other = std::dynamic_pointer_cast<StorageNodeEx>(storage.RefNode(11));
  // The storage server has the same id but keeps its empty text, since the information was for the
  // meta server.
  EXPECT_EQ(other->general_info().info_text, "");
}

}  // namespace
