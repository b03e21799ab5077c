// The owner lookup against the stand-in's namespace: the root without a
// message, the walk with its hand-overs between metadata servers, its limits
// (depth that does not grow, the step budget), mirrored owners, the failures
// of each step, the client-mount road, and the quota directories below a
// path.
#include <gtest/gtest.h>

#include <cstring>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/Path.h"
#include "namespace/FakeClientMountPort.h"
#include "namespace/MetaTools.h"
#include "namespace/MountTree.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/OpsHelper.h"
#include "net/messages/records/EntryInfo.h"

namespace {

using std::chrono::milliseconds;
using nstest::NamespaceCluster;

// True when the capture holds at least one entry of this level and text. Callers learn only that
// the message is present, not how often or in what order it came.
bool Logged(const LogCapture& log, const char* level, const std::string& text) {
  return !log.Find(level, text).empty();
}

// Calls MetaTools directly, past the OpsHelper wrapper, with the cluster's own mirror map and
// metadata store. On success `info` describes the entry and `owner` is the server to talk to. The
// two ids differ for a mirrored entry, where `info.owner_id` is the group and `owner` its master.
LormErr Walk(NamespaceCluster& c, const std::string& text, bool parent, EntryInfo& info, NodeRef& owner) {
  Path path(text);
  return MetaTools::RefOwnerMDS(&c.meta_mirror, &c.meta, &path, parent, owner, &info);
}

TEST(OwnerLookupTest, TheRootNeedsNoMessage) {
  NamespaceCluster c;
  c.AddMds(3);
  c.AddMds(8);
  c.Apply();
  EntryInfo info;
  NodeRef owner;
  // The root has no parent, so the parent flag must change nothing: both rounds give the same
  // entry with an empty parent id. Server 3 is the root because it was added first.
  for (bool parent : {false, true}) {
    ASSERT_EQ(Walk(c, "/", parent, info, owner), LormErr_OK);
    EXPECT_EQ(info.entry_id, "pask");
    EXPECT_EQ(info.parent_entry_id, "");
    EXPECT_EQ(info.entry_type, EntryInfo::kTypeDirectory);
    EXPECT_EQ(info.feature_flags, 0u);
    EXPECT_EQ(info.owner_id, 3u);
    EXPECT_EQ(owner->num_id, 3u);
  }

  // A mirrored root: the entry names the group, the owner is its master.
  std::vector<uint16_t> switched;
  c.meta_mirror.SyncGroupsFromLists({7}, {8}, {3}, 0, {}, switched);
  ASSERT_TRUE(c.meta.SetRootNodeID(7, true, true));
  ASSERT_EQ(Walk(c, "", false, info, owner), LormErr_OK);
  EXPECT_EQ(info.owner_id, 7u);
  EXPECT_EQ(info.feature_flags, EntryInfo::kFlagMirrored);
  EXPECT_EQ(owner->num_id, 8u);
  // Steps accumulate over the whole test, so this one check covers all three successful walks: "/"
  // with either flag and the empty path, which means the root too.
  EXPECT_TRUE(c.Steps().empty());

  // Resolving the root sends nothing but still needs a root node in the store. With an empty store
  // the lookup fails before any entry can be built.
  NodeStoreServers empty(NODETYPE_Meta, c.node_env);
  LogCapture log;
  Path root("");
  EXPECT_EQ(MetaTools::RefOwnerMDS(&c.meta_mirror, &empty, &root, false, owner, &info), LormErr_UknownNode);
  EXPECT_TRUE(Logged(log, "ERR", "Failed to ref root mds path="));
}

TEST(OwnerLookupTest, AWalkHandsOverToTheServerOfEachNamedNode) {
  NamespaceCluster c;
  const uint16_t a = c.AddMds(1);
  const uint16_t b = c.AddMds(2);
  const uint16_t d = c.AddMds(4);
  c.Dir("/x", 2);
  c.Dir("/x/y", 2);
  c.Dir("/x/y/z", 4);
  c.File("/x/y/z/f", 1);
  c.Apply();
  EntryInfo info;
  NodeRef owner;
  ASSERT_EQ(Walk(c, "/x/y/z/f", false, info, owner), LormErr_OK);
  EXPECT_EQ(info, *c.names.Entry("/x/y/z/f"));
  EXPECT_EQ(owner->num_id, 1u);
  // The root's server gives /x (owned by 2), server 2 resolves /x/y and
  // hands /x/y/z over to 4, which gives the file.
  std::vector<uint16_t> ports;
  std::vector<uint32_t> depths;
  for (const auto& step : c.Steps()) {
    ports.push_back(step->local_port);
    const auto* msg = step->As<LocateOwnerMDSMsg>();
    depths.push_back(msg->curr_depth);
    EXPECT_EQ(msg->search_depth, 4u);
    EXPECT_EQ(msg->PathText(), "/x/y/z/f");
  }
  // The depth jumps from 1 to 3 because server 2 owns both /x and /x/y and resolves two levels in
  // one answer. Server 4 then returns the file at depth 4, which equals the search depth, so the
  // file's owner, server 1, is not asked again.
  EXPECT_EQ(ports, (std::vector<uint16_t>{a, b, d}));
  EXPECT_EQ(depths, (std::vector<uint32_t>{0, 1, 3}));
  // The walk starts from the root entry named after the last component.
  const auto* first = c.Steps().front()->As<LocateOwnerMDSMsg>();
  EXPECT_EQ(first->entry.Get().entry_id, "pask");
  EXPECT_EQ(first->entry.Get().file_name, "f");
  EXPECT_EQ(first->entry.Get().owner_id, 1u);
}

TEST(OwnerLookupTest, OneRequestWhenTheFirstAnswerReachesTheSearchDepth) {
  NamespaceCluster c;
  c.AddMds(1);
  c.Dir("/a", 2);
  c.Dir("/a/b", 1);
  c.Apply();
  EntryInfo info;
  NodeRef owner;
  // With the parent flag /a asks for the root's entry as its server reports
  // it: search depth 0.
  ASSERT_EQ(Walk(c, "/a", true, info, owner), LormErr_OK);
  ASSERT_EQ(c.Steps().size(), 1u);
  EXPECT_EQ(c.Steps()[0]->As<LocateOwnerMDSMsg>()->search_depth, 0u);
  EXPECT_EQ(info.entry_id, "pask");
  // /a is owned by 2, which the store lacks: the final owner is unknown.
  LogCapture log;
  EXPECT_EQ(Walk(c, "/a", false, info, owner), LormErr_UknownNode);
  // One step from the parent lookup and one from this one. The second request was answered in
  // full; the failure comes afterwards, when owner 2 of the returned entry is looked up in the
  // store.
  EXPECT_EQ(c.Steps().size(), 2u);
  EXPECT_TRUE(Logged(log, "ERR", "Unknown mds=2 path=/a"));
}

TEST(OwnerLookupTest, AnAnswerWhoseDepthDoesNotGrowEndsTheWalk) {
  NamespaceCluster c;
  c.AddMds(1);
  const uint16_t b = c.AddMds(2);
  c.Dir("/a", 2);
  c.Dir("/a/b", 1);
  c.Dir("/a/b/c", 1);
  c.Apply();
  // Server 2 answers with another node but the depth it was asked at.
  c.AlterLocate([b](const sim::SimRequest& req, LocateOwnerMDSRespMsg& resp) {
    // Only answers from server 2's listener are changed. It was asked at depth 1, having been
    // named by the root server's answer for /a, and would really report /a/b at depth 2.
    if (req.local_port == b) resp.entry.depth = req.As<LocateOwnerMDSMsg>()->curr_depth;
  });
  LogCapture log;
  EntryInfo info;
  NodeRef owner;
  EXPECT_EQ(Walk(c, "/a/b/c", false, info, owner), LormErr_InternalError);
  EXPECT_TRUE(Logged(log, "WARN", "Unexpected depth dei=1 last=1 path=/a/b/c"));
  // The walk stops at the first answer without progress. It does not follow the named node, and it
  // does not go on asking until the step budget runs out.
  EXPECT_EQ(c.Steps().size(), 2u);
}

TEST(OwnerLookupTest, AWalkSendsAtMostItsStepBudget) {
  NamespaceCluster c;
  c.AddMds(1);
  c.AddMds(2);
  // 2051 directories whose owners alternate: every answer hands over.
  std::string path;
  for (int i = 1; i <= 2051; i++) {
    path += "/d" + std::to_string(i);
    // Odd levels belong to server 2 and even ones to server 1, which is also the root. Each
    // directory's owner thus differs from its parent's, so a server can resolve exactly one level
    // before handing over, and the number of requests equals the depth of the path.
    c.Dir(path, i % 2 ? 2 : 1);
  }
  c.Apply();
  const std::string deep = path;
  // Cutting at the last slash drops /d2051 and leaves 2050 components, the deepest path of this
  // shape that the budget still allows.
  const std::string shorter = deep.substr(0, deep.rfind('/'));
  EntryInfo info;
  NodeRef owner;
  // 2049 hand-overs, and the 2050th answer ends the walk.
  ASSERT_EQ(Walk(c, shorter, false, info, owner), LormErr_OK);
  EXPECT_EQ(c.Steps().size(), 2050u);
  EXPECT_EQ(info, *c.names.Entry(shorter));

  // Without this the 2050 steps of the first walk would be counted again below.
  c.cluster.ClearRecords();
  LogCapture log;
  EXPECT_EQ(Walk(c, deep, false, info, owner), LormErr_InternalError);
  // The deeper path would need a 2051st request. The walk gives up after sending as many as the
  // successful one did, so the limit lies exactly between the two paths.
  EXPECT_EQ(c.Steps().size(), 2050u);
  // The logger cuts the long path; its start names it.
  EXPECT_TRUE(Logged(log, "ERR", "Reached max steps taken_steps=2049 path=/d1/d2/d3/"));
}

TEST(OwnerLookupTest, MirroredOwnersAreServedByTheirGroupsMaster) {
  NamespaceCluster c;
  c.AddMds(1);
  const uint16_t master = c.AddMds(5);
  c.AddMds(6);
  c.desc.mds_groups.push_back({20, 5, 6});
  c.desc.mds_groups.push_back({21, 6, 5});
  c.Dir("/m", 20, true);
  c.File("/m/f", 20, true);
  c.Dir("/u", 21, true);
  c.Dir("/u/v", 21, true);
  c.Apply();
  std::vector<uint16_t> switched;
  // The agent knows group 20 only.
  c.meta_mirror.SyncGroupsFromLists({20}, {5}, {6}, 0, {}, switched);
  EntryInfo info;
  NodeRef owner;
  ASSERT_EQ(Walk(c, "/m/f", false, info, owner), LormErr_OK);
  EXPECT_EQ(info.owner_id, 20u);
  EXPECT_TRUE(info.IsMirrored());
  EXPECT_EQ(owner->num_id, 5u);
  // The entry /m names group 20 as owner, and the following step has to go to a real server: the
  // mapper turns 20 into its primary 5, not the secondary 6.
  EXPECT_EQ(c.Steps().back()->local_port, master);

  LogCapture log;
  // The root server answers for /u with group 21, which the agent's mapper cannot turn into a
  // server, so the walk ends although both members of the group are in the store.
  EXPECT_EQ(Walk(c, "/u/v", false, info, owner), LormErr_UknownNode);
  EXPECT_TRUE(Logged(log, "ERR", "Failed to ref mds=21"));
}

TEST(OwnerLookupTest, FailedStepsEndTheWalkWithTheirCodes) {
  NamespaceCluster c;
  c.AddMds(1);
  c.Dir("/a", 1);
  c.File("/a/f", 1);
  c.Apply();
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string path;
    LormErr code;
  };
  // The setups run inside the loop, one just before its lookup, not when the table is built. Order
  // matters, since a setup changes the shared cluster and its effect can outlast its own case.
  const Case cases[] = {
      {"a missing component", [] {}, "/a/missing", LormErr_DontExist},
      {"a component below a file", [] {}, "/a/f/g", LormErr_NotDir},
      {"the server's own code", [&] { c.names.results().Set(LocateOwnerMDSMsg::kType, sim::SimResultScript::kAnyOp, 24, 1); }, "/a",
       LormErr_PermissionDenied},
      // Last: every later step finds the connection closed too.
      {"no answer", [&] { c.cluster.SetFault(LocateOwnerMDSMsg::kType, sim::SimFault::Close()); }, "/a",
       LormErr_RpcSendFailed},
  };
  for (const Case& k : cases) {
    k.setup();
    LogCapture log;
    EntryInfo info;
    NodeRef owner;
    Path path(k.path);
    // The first false selects the walk by messages; the mount test below passes true there.
    // Whatever step fails, the helper returns the code unchanged and logs one warning with the
    // path and the code's text.
    EXPECT_EQ(OpsHelper::GetEntryAndOwnerFromPath(path, false, false, c.meta, c.meta_mirror, info, owner), k.code)
        << k.what;
    EXPECT_TRUE(Logged(log, "WARN", "Failed to find mds for the path=" + k.path + ", err=" + LormErrToStr(k.code)))
        << k.what;
  }
  NodeStoreServers empty(NODETYPE_Meta, c.node_env);
  LogCapture log;
  EntryInfo info;
  Path path("/a");
  // FindOwner is called directly with a search depth of 1. It needs the root's server for the
  // first request, so an empty store fails it before anything is sent, with a message of its own.
  EXPECT_EQ(MetaTools::FindOwner(&c.meta_mirror, &empty, &path, 1, &info), LormErr_UknownNode);
  EXPECT_TRUE(Logged(log, "ERR", "Failed to find root mds search=/a"));
}

// The client-mount road: one ioctl on the confined host path.
TEST(OwnerLookupTest, TheMountRoadReadsTheEntryThroughTheClientMount) {
  NamespaceCluster c;
  c.AddMds(1);
  c.AddMds(5);
  std::vector<uint16_t> switched;
  // Group 20 resolves to server 5, which the store has. Group 30 resolves to server 9, which was
  // not added, so a mapped group can still end without a node.
  c.meta_mirror.SyncGroupsFromLists({20, 30}, {5, 9}, {1, 10}, 0, {}, switched);
  MountTree tree;
  const std::string file = tree.File("mnt/dir/file");
  tree.File("outside/file");
  FakeClientMountPort port;
  ClientMountEnv env;
  env.port = &port;
  env.mounts_file = tree.Table({MountTree::Line("/", tree.At("mnt"))});
  // Builds the 68-byte answer of the entry ioctl: owner at offset 0, entry id at 31, type at 60
  // and flags at 64. The buffer starts zeroed, so the id "E-1" is followed by a zero byte. The
  // fields are copied with memcpy because offset 31 is not aligned.
  auto reply = [](uint32_t owner, uint32_t flags) {
    std::vector<uint8_t> bytes(68, 0);
    std::memcpy(bytes.data(), &owner, 4);
    std::memcpy(bytes.data() + 31, "E-1", 3);
    uint32_t type = EntryInfo::kTypeDirectory;
    std::memcpy(bytes.data() + 60, &type, 4);
    std::memcpy(bytes.data() + 64, &flags, 4);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string path;
    bool parent;
    std::vector<uint8_t> answer;  // for the opened target; empty: ENOTTY
    LormErr code;
    uint32_t owner;
  };
  const std::string dir = tree.At("mnt/dir");
  // The owner field is 32 bits wide but node ids are 16: the reply 0x10005 must resolve to server
  // 5, its low half. In the last three cases the path itself is refused with InvalidArgument; had
  // the scripted ENOTTY been reached, the code would be InternalError as in the case before them.
  const Case cases[] = {
      {"the owner's entry", file, false, reply(0x10005, 0), LormErr_OK, 5},
      {"the directory with the parent flag", file, true, reply(1, 0), LormErr_OK, 1},
      {"a mirrored owner's master", file, false, reply(20, EntryInfo::kFlagMirrored), LormErr_OK, 5},
      {"an owner not in the store", file, false, reply(7, 0), LormErr_UknownNode, 0},
      {"a mirrored owner whose master is not in the store", file, false, reply(30, EntryInfo::kFlagMirrored),
       LormErr_UknownNode, 0},
      {"a group the mapper does not hold", file, false, reply(40, EntryInfo::kFlagMirrored), LormErr_UknownNode, 0},
      {"not a client mount", file, false, {}, LormErr_InternalError, 0},
      {"a path off every mount", tree.At("outside/file"), false, {}, LormErr_InvalidArgument, 0},
      {"a missing path", tree.At("mnt/missing"), false, {}, LormErr_InvalidArgument, 0},
      {"'..' out of the mount", tree.At("mnt/dir/../../outside/file"), false, {}, LormErr_InvalidArgument, 0},
  };
  for (const Case& k : cases) {
    // With the parent flag the ioctl is expected on the containing directory, not on the file, so
    // the answer has to be scripted for that path.
    const std::string target = k.parent ? dir : file;
    if (k.answer.empty()) {
      port.Fail(target, kLormIocGetEntryInfo, ENOTTY);
    } else {
      port.Answer(target, kLormIocGetEntryInfo, k.answer);
    }
    LogCapture log;
    EntryInfo info;
    NodeRef owner;
    Path path(k.path);
    EXPECT_EQ(OpsHelper::GetEntryAndOwnerFromPath(path, true, k.parent, c.meta, c.meta_mirror, info, owner, env),
              k.code)
        << k.what;
    if (k.code == LormErr_OK) {
      ASSERT_TRUE(owner) << k.what;
      EXPECT_EQ(owner->num_id, k.owner) << k.what;
      EXPECT_EQ(info.entry_id, "E-1") << k.what;
    }
    // The warning belongs to a failure to read the entry. UknownNode arises later, when the entry
    // was read but its owner could not be resolved, so there the message must be absent.
    const bool read_failed = k.code == LormErr_InternalError || k.code == LormErr_InvalidArgument;
    const std::string logged = k.parent ? dir : Path(k.path).pathStr();
    EXPECT_EQ(Logged(log, "WARN", "Failed to retrieve entry info for the path. path=" + logged), read_failed) << k.what;
    // No descriptor may stay open after a lookup, on the failing roads as well as the successful
    // ones.
    EXPECT_EQ(port.OpenCount(), 0u) << k.what;
  }
  EXPECT_TRUE(c.Steps().empty());
}

TEST(OwnerLookupTest, SubPathQuotasLeaveOutThePathItself) {
  NamespaceCluster c;
  // /qa begins with the text "/q" but is not below it, so a plain prefix comparison would wrongly
  // include it. /q itself is excluded as well, and /q/a/b shows that deeper levels count.
  c.desc.quota_dirs = {{"/q", 1}, {"/q/a", 2}, {"/q/a/b", 3}, {"/qa", 4}, {"/r", 5}};
  c.Apply();
  WorkEnv env = c.Env();
  // The set starts with an entry to show that results are added to what the caller already holds
  // and do not replace it.
  std::set<std::string> paths{"/kept"};
  ASSERT_TRUE(OpsHelper::GetSubPathProjQuotaInfo(env, "/q", paths));
  EXPECT_EQ(paths, (std::set<std::string>{"/kept", "/q/a", "/q/a/b"}));
  auto asked = c.cluster.WaitForRequest(ListProjectQuotaInfoMsg::kType, milliseconds(5000));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->msg->feature_flags, 0x1);
  EXPECT_EQ(asked->As<ListProjectQuotaInfoMsg>()->query_type, 2u);

  LogCapture log;
  c.cluster.SetFault(ListProjectQuotaInfoMsg::kType, sim::SimFault::Close());
  EXPECT_FALSE(OpsHelper::GetSubPathProjQuotaInfo(env, "/q", paths));
  EXPECT_TRUE(Logged(log, "WARN", "Failed to comm with mgr"));
  // The WorkEnv holds a pointer to `masters`, so clearing the node here also takes effect in the
  // `env` made earlier.
  c.masters.master = nullptr;
  EXPECT_FALSE(OpsHelper::GetSubPathProjQuotaInfo(env, "/q", paths));
  EXPECT_TRUE(Logged(log, "WARN", "Failed to ref mgr master"));
}

}  // namespace
