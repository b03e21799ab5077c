// The request helper against the stand-in: the root check over a fake
// identity, the lookup that waits out passing failures (its budgets, its
// pauses on the injected clock, its end when the application stops), the
// entry lookups in both forms, the tiering and bucket-link marks of an entry
// at its owner, the resync statistics, and the master's tiering list.
#include "namespace/ManageHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/Path.h"
#include "namespace/FakeClientMountPort.h"
#include "namespace/MountTree.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"

namespace {

using std::chrono::milliseconds;
using nstest::NamespaceCluster;

// The cluster-map refresh, the stop, the inode-quota check and the clock
// have no defaults: a works' environment without any one of them does not
// compile.
template <typename E>
concept WorkEnvWithoutInitCommon = requires {
  E{.stopping = [] { return false; }, .inode_quota = DFS::NoQuotaCheck(), .clock = &RpcClock::NeverAborted()};
};
// E has to be a template parameter: only then does an initializer that does not compile make the
// concept false instead of stopping the build.
template <typename E>
concept WorkEnvWithoutStopping = requires {
  E{.init_common = [] {}, .inode_quota = DFS::NoQuotaCheck(), .clock = &RpcClock::NeverAborted()};
};
template <typename E>
concept WorkEnvWithoutInodeQuota = requires {
  E{.init_common = [] {}, .stopping = [] { return false; }, .clock = &RpcClock::NeverAborted()};
};
template <typename E>
concept WorkEnvWithoutClock = requires {
  E{.init_common = [] {}, .stopping = [] { return false; }, .inode_quota = DFS::NoQuotaCheck()};
};
// The control for the four above. Without it a misspelt or renamed member would make them false
// too, and the negative assertions would hold for the wrong reason.
template <typename E>
concept WorkEnvWithEveryRequired = requires {
  E{.init_common = [] {},
    .stopping = [] { return false; },
    .inode_quota = DFS::NoQuotaCheck(),
    .clock = &RpcClock::NeverAborted()};
};
// Checked while compiling, so a default given to one of these members breaks the build of this
// test and not a run of it.
static_assert(!WorkEnvWithoutInitCommon<WorkEnv>);
static_assert(!WorkEnvWithoutStopping<WorkEnv>);
static_assert(!WorkEnvWithoutInodeQuota<WorkEnv>);
static_assert(!WorkEnvWithoutClock<WorkEnv>);
static_assert(WorkEnvWithEveryRequired<WorkEnv>);
// Also rules out an environment declared without an initializer and filled in later.
static_assert(!std::is_default_constructible_v<WorkEnv>);

// Counts the captured lines of one level that match `text`; the tests use it to pin how often a
// warning is written, not just that it was.
size_t CountLogged(const LogCapture& log, const char* level, const std::string& text) {
  return log.Find(level, text).size();
}

// A tree on two metadata servers: /a and /a/f on 1, /b on 2.
class ManageHelperTest : public testing::Test {
 protected:
  ManageHelperTest() {
    c_.AddMds(1);
    c_.AddMds(2);
    c_.Dir("/a", 1);
    c_.File("/a/f", 1);
    // Added to the description directly so that the entry carries values beyond its owner; the 9
    // is the bucket link id that a later test reads back. It has to precede Apply, which puts the
    // description into effect.
    c_.desc.entries.push_back({"/b", EntryInfo::kTypeDirectory, 2, false, 3, 9, 77});
    c_.Apply();
    // A value of its own, to see that the pauses read it.
    EXPECT_EQ(c_.config.timeout_loop_sleep.SetStr("7", nullptr), LormErr_OK);
  }

  // env_ is initialized from c_, so the order of these two members matters. That happens before
  // the constructor body adds the servers, and tests may then change env_ without affecting one
  // another.
  NamespaceCluster c_;
  WorkEnv env_ = c_.Env();
};

// One zero id is enough: uid 0 with gid 1000 passes, as does uid 1000 with gid 0. A refusal writes
// one warning.
TEST_F(ManageHelperTest, RootMeansEitherEffectiveIdZero) {
  struct Case {
    uid_t uid;
    gid_t gid;
    bool root;
  };
  for (const Case& k : {Case{0, 0, true}, Case{0, 1000, true}, Case{1000, 0, true}, Case{1000, 1000, false}}) {
    // The ids come from functions, so the outcome does not depend on the user who runs the tests.
    ProcessIdentity identity;
    identity.effective_uid = [&] { return k.uid; };
    identity.effective_gid = [&] { return k.gid; };
    LogCapture log;
    EXPECT_EQ(ManageHelper::CheckRootPrivileges(identity), k.root) << k.uid << " " << k.gid;
    EXPECT_EQ(CountLogged(log, "WARN", "This command requires root privileges"), k.root ? 0u : 1u);
  }
}

// A missing path gets three attempts in all, the first and two retries, with a pause ahead of each
// retry. `wait_first` adds a pause before the first attempt and changes nothing else.
TEST_F(ManageHelperTest, TheSyncLookupRetriesAMissingPathTwice) {
  for (bool wait_first : {false, true}) {
    // Steps() is compared with an absolute number, so the records of the previous pass have to go.
    c_.cluster.ClearRecords();
    LogCapture log;
    EntryInfo info;
    NodeRef owner;
    // The clock keeps its pauses across both passes; remembering the count lets the pauses of this
    // pass be cut out below.
    const size_t pauses = c_.clock.Pauses().size();
    EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/a/missing"), wait_first),
              LormErr_DontExist);
    EXPECT_EQ(c_.Steps().size(), 3u);
    // Two kinds of line with different counts: this one is written per retry, the next one per
    // attempt.
    EXPECT_EQ(CountLogged(log, "WARN", "Failed to get entry and owner retry with path=/a/missing err=DontExist"), 2u);
    EXPECT_EQ(CountLogged(log, "WARN", "Failed to find mds for the path. path=/a/missing, err=DontExist"), 3u);
    // Running out of attempts on DontExist does not add the closing line that other codes get.
    EXPECT_EQ(CountLogged(log, "WARN", "Failed to get entry and owner path="), 0u);
    const std::vector<int> all = c_.clock.Pauses();
    const std::vector<int> taken(all.begin() + static_cast<long>(pauses), all.end());
    // The expected list is {7, 7} without the first wait and {7, 7, 7} with it. The 7 is the value
    // set in the fixture, which shows that the pause length is read from the configuration.
    EXPECT_EQ(taken, std::vector<int>(wait_first ? 3 : 2, 7)) << wait_first;
  }
  EntryInfo info;
  NodeRef owner;
  ASSERT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/b"), false), LormErr_OK);
  EXPECT_EQ(owner->num_id, 2u);
}

TEST_F(ManageHelperTest, TheSyncLookupEndsAtOnceOnOtherCodes) {
  // A store without any server makes the lookup fail with a code that is not retried. The
  // environment holds just a pointer to it, so it must outlive the calls.
  NodeStoreServers empty(NODETYPE_Meta, c_.node_env);
  env_.meta_nodes = &empty;
  LogCapture log;
  EntryInfo info;
  NodeRef owner;
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/a"), false), LormErr_UknownNode);
  // The empty text matches any line, so the size check proves that these two warnings are the only
  // ones: first the attempt's own, then the closing one.
  std::vector<std::string> lines = log.Find("WARN", "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Failed to find mds for the path. path=/a, err=UknownNode"), std::string::npos);
  EXPECT_NE(lines[1].find("Failed to get entry and owner path=/a err=UknownNode"), std::string::npos);
  // No pause was taken, so there was neither a first wait nor a retry.
  EXPECT_TRUE(c_.clock.Pauses().empty());
}

// A communication failure has a larger budget than a missing path, kMaxCommRetries, and ends with
// the closing warning once it is used up.
TEST_F(ManageHelperTest, TheSyncLookupGivesUpOnAnUnreachableServer) {
  // The fault stays in place for the rest of the test, so the lookups after the stop meet it as
  // well.
  c_.cluster.SetFault(LocateOwnerMDSMsg::kType, sim::SimFault::Close());
  LogCapture log;
  EntryInfo info;
  NodeRef owner;
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/a"), false),
            LormErr_RpcSendFailed);
  // One pause per retry; the first attempt has none, since `wait_first` is false.
  EXPECT_EQ(c_.clock.Pauses().size(), static_cast<size_t>(ManageHelper::kMaxCommRetries));
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to get entry and owner retry with path=/a err=RpcSendFailed"),
            static_cast<size_t>(ManageHelper::kMaxCommRetries));
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to get entry and owner path=/a err=RpcSendFailed"), 1u);

  // A stop during a pause ends the lookup after it.
  c_.clock.on_pause = [this] { c_.stopping = true; };
  const size_t pauses = c_.clock.Pauses().size();
  // The first attempt fails, the pause sets the stop, and the lookup returns the code of that
  // attempt instead of trying again.
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/a"), false),
            LormErr_RpcSendFailed);
  EXPECT_EQ(c_.clock.Pauses().size(), pauses + 1);
  // With a wait first the stop is seen before any attempt was made, so there is no earlier code to
  // return and the result is Interrupted. The one pause is still taken although the stop was
  // already set.
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPathSync(env_, &info, owner, Path("/a"), true), LormErr_Interrupted);
  EXPECT_EQ(c_.clock.Pauses().size(), pauses + 2);
}

TEST_F(ManageHelperTest, EntryLookupsInBothForms) {
  EntryInfo info;
  // A recognizable value, to tell a result that was written from one that was left alone.
  std::string entry_id = "kept";
  // The doubled and the trailing slash do not matter: the path finds the same entry as /a/f.
  ASSERT_TRUE(ManageHelper::GetEntryFromPath(env_, "//a/f/", entry_id));
  EXPECT_EQ(entry_id, c_.names.Entry("/a/f")->entry_id);
  ASSERT_TRUE(ManageHelper::GetEntryInfo(env_, "/b", false, info));
  EXPECT_EQ(info, *c_.names.Entry("/b"));

  LogCapture log;
  entry_id = "kept";
  EXPECT_FALSE(ManageHelper::GetEntryFromPath(env_, "/x", entry_id));
  // A failed lookup leaves the caller's id as it was.
  EXPECT_EQ(entry_id, "kept");
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to find mds node for the path. path=/x, err=DontExist"), 1u);
  // Passing the flag selects another overload than the call above; the outcome is the same but the
  // warning reads differently, and both texts are pinned.
  EXPECT_FALSE(ManageHelper::GetEntryFromPath(env_, "/x", entry_id, false));
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to find mds. path=/x, err=DontExist"), 1u);

  // The mount form reads the host path through the client mount.
  MountTree tree;
  const std::string file = tree.File("mnt/f");
  FakeClientMountPort port;
  env_.client_mount.port = &port;
  env_.client_mount.mounts_file = tree.Table({MountTree::Line("/", tree.At("mnt"))});
  std::vector<uint8_t> reply(68, 0);
  // The entry id starts at byte 31 of the record; the zeros around it end the text after "M-1".
  std::memcpy(reply.data() + 31, "M-1", 3);
  port.Answer(file, kLormIocGetEntryInfo, reply);
  ASSERT_TRUE(ManageHelper::GetEntryFromPath(env_, file, entry_id, true));
  EXPECT_EQ(entry_id, "M-1");
  // The missing file does not resolve, so the failure comes from the open and not from the
  // module's answer.
  EXPECT_FALSE(ManageHelper::GetEntryInfo(env_, tree.At("mnt/missing"), true, info));
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to retrieve entryinfo from path. path=" + tree.At("mnt/missing")), 1u);
}

TEST_F(ManageHelperTest, TheMountRoadAnswersAnUnknownOwner) {
  MountTree tree;
  const std::string file = tree.File("mnt/d/f");
  FakeClientMountPort port;
  ClientMountEnv mount{&port, tree.Table({MountTree::Line("/", tree.At("mnt"))})};
  std::vector<uint8_t> reply(68, 0);
  // Any number other than 1 and 2 would do, as those are the servers the fixture adds.
  const uint32_t unknown = 9;
  std::memcpy(reply.data(), &unknown, 4);
  // The answer is registered for the directory mnt/d although the path names the file below it.
  // The lookup must therefore ask the parent; a request on the file itself would find no answer
  // and fail with ENOTTY.
  port.Answer(tree.At("mnt/d"), kLormIocGetEntryInfo, reply);
  EntryInfo info;
  NodeRef owner;
  Path path(file);
  // The record was read without trouble and its owner is what cannot be found, so the code differs
  // from the InvalidArgument of an unreadable path below.
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPath(path, true, true, c_.meta, c_.meta_mirror, info, owner, mount),
            LormErr_UknownNode);
  EXPECT_FALSE(owner);
  // Created after the first lookup, so that its warnings do not count here.
  LogCapture log;
  // Lies below no client mount point, so the handle refuses it and no record is read.
  Path off(tree.At("elsewhere/f"));
  EXPECT_EQ(ManageHelper::GetEntryAndOwnerFromPath(off, true, false, c_.meta, c_.meta_mirror, info, owner, mount),
            LormErr_InvalidArgument);
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to retrieve entry info for the path. path=" + off.pathStr()), 1u);
}

TEST_F(ManageHelperTest, TieringAndBucketLinkMarksComeFromTheOwner) {
  EntryInfo a = *c_.names.Entry("/a");
  EntryInfo b = *c_.names.Entry("/b");
  NodeRef one = c_.meta.RefNode(1);
  NodeRef two = c_.meta.RefNode(2);
  // The answer has to be the same for both values of the flag: /a carries no mark and gives true,
  // /b carries one and gives false.
  for (bool flag : {false, true}) {
    EXPECT_TRUE(ManageHelper::IsNotSetTieringOrBucketlink(*one, &a, flag));
    EXPECT_FALSE(ManageHelper::IsNotSetTieringOrBucketlink(*two, &b, flag));
  }
  EXPECT_EQ(ManageHelper::GetBucketlinkId(*two, &b), 9u);
  EXPECT_EQ(ManageHelper::GetBucketlinkId(*one, &a), 0u);
  // Waits at most five seconds for a request of this type; the ASSERT guards the dereferences
  // after it.
  auto sent = c_.cluster.WaitForRequest(GetEntryInfoMsg::kType, milliseconds(5000));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->msg->feature_flags, 0x2A);
  EXPECT_EQ(sent->As<GetEntryInfoMsg>()->entry_info.Get(), a);

  LogCapture log;
  // The entry is not server 1's: it answers DontExist.
  EXPECT_EQ(ManageHelper::GetBucketlinkId(*one, &b), 0u);
  // A failed request gives false, the same as a marked entry, so false does not prove that a mark
  // exists. Likewise a bucket link id of 0 means either no link or no answer.
  EXPECT_FALSE(ManageHelper::IsNotSetTieringOrBucketlink(*one, &b, false));
  EXPECT_EQ(CountLogged(log, "WARN", "Server error=" + one->ToStr() + ", error=DontExist"), 2u);
  // Unlike the DontExist above, no reply arrives at all; the return values are the same and only
  // the warning tells the two cases apart.
  c_.cluster.SetFault(GetEntryInfoMsg::kType, sim::SimFault::Close());
  EXPECT_FALSE(ManageHelper::IsNotSetTieringOrBucketlink(*one, &a, false));
  EXPECT_EQ(ManageHelper::GetBucketlinkId(*two, &b), 0u);
  EXPECT_EQ(CountLogged(log, "WARN", "Failed to communicate with server="), 2u);
}

TEST_F(ManageHelperTest, ResyncStatisticsAreCopiedWhole) {
  c_.AddOss(30, {101, 102});
  // The fixture has already applied its description, so a storage server added afterwards needs a
  // second Apply.
  c_.Apply();
  MdsResyncJobStats mds;
  mds.job_state = kResyncJobRunning;
  // One distinctive figure per record is enough, because the whole arrays are compared: a shifted
  // or shortened copy would not match.
  mds.figures[40] = 4040;
  mds.flag_3 = true;
  c_.resync.SetMds(2, mds);
  OssResyncJobStats oss;
  oss.figures[13] = 1313;
  c_.resync.SetOss(101, oss);
  OssECResyncJobStats ec;
  ec.job_state = kResyncJobRunning;
  ec.figures[10] = 1010;
  // Stored under 55, whereas the query below also names OSD 102. That OSD picks the server to ask,
  // and 55 picks the statistics.
  c_.resync.SetOssEC(55, ec);

  MdsResyncJobStats got_mds;
  ASSERT_EQ(ManageHelper::GetMetaMirrorResyncStats(env_, 2, got_mds), LormErr_OK);
  EXPECT_EQ(got_mds.figures, mds.figures);
  EXPECT_TRUE(got_mds.flag_3);
  OssResyncJobStats got_oss;
  ASSERT_EQ(ManageHelper::GetStorageMirrorResyncStats(env_, 101, got_oss), LormErr_OK);
  EXPECT_EQ(got_oss.figures, oss.figures);
  OssECResyncJobStats got_ec;
  ASSERT_EQ(ManageHelper::GetStorageECResyncStats(env_, 102, 55, got_ec), LormErr_OK);
  EXPECT_EQ(got_ec.figures, ec.figures);
  auto asked = c_.cluster.WaitForRequest(GetOssECResyncStatsMsg::kType, milliseconds(5000));
  ASSERT_TRUE(asked);
  // The OSD number travels in the request too, besides choosing the server.
  EXPECT_EQ(asked->As<GetOssECResyncStatsMsg>()->asked_osd_id, 102);

  // Unknown OSDs and nodes: nothing is sent.
  const size_t sent = c_.cluster.Requests().size();
  EXPECT_EQ(ManageHelper::GetStorageMirrorResyncStats(env_, 999, got_oss), LormErr_UknownNode);
  EXPECT_EQ(ManageHelper::GetStorageECResyncStats(env_, 999, 1, got_ec), LormErr_UknownNode);
  EXPECT_EQ(ManageHelper::GetMetaMirrorResyncStats(env_, 77, got_mds), LormErr_UknownNode);
  // An unchanged count shows that the unknown ids were turned away before anything was sent.
  EXPECT_EQ(c_.cluster.Requests().size(), sent);

  // A failed exchange, whatever its code, is RpcSendFailed; the record stays.
  c_.cluster.SetGlobalFault(sim::SimFault::Control(LormErr_RpcTimedout, "late"));
  // Starts filled, so a failed call that cleared the caller's record would show.
  OssResyncJobStats kept = oss;
  EXPECT_EQ(ManageHelper::GetStorageMirrorResyncStats(env_, 101, kept), LormErr_RpcSendFailed);
  EXPECT_EQ(kept.figures, oss.figures);
  MdsResyncJobStats kept_mds = mds;
  EXPECT_EQ(ManageHelper::GetMetaMirrorResyncStats(env_, 2, kept_mds), LormErr_RpcSendFailed);
  EXPECT_EQ(kept_mds.figures, mds.figures);
}

TEST_F(ManageHelperTest, TheTieringListReplacesTheCallersList) {
  S3TieringCfg first;
  first.tid = 4;
  first.path = "/a";
  S3TieringCfg second;
  second.tid = 5;
  second.path = "/b";
  c_.state.tiering().Seed({}, {first, second});
  S3TieringCfg stale;
  stale.tid = 99;
  // The caller's list starts with an entry the master does not have. Two entries afterwards, not
  // three, show that the answer replaces the list instead of being appended.
  std::list<S3TieringCfg> cfgs{stale};
  ASSERT_EQ(ManageHelper::RequestTiering(env_, cfgs, 0), LormErr_OK);
  ASSERT_EQ(cfgs.size(), 2u);
  EXPECT_EQ(cfgs.front().path, "/a");
  EXPECT_EQ(cfgs.back().tid, 5u);
  auto asked = c_.cluster.WaitForRequest(S3TieringInfoMsg::kType, milliseconds(5000));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->As<S3TieringInfoMsg>()->op, S3TieringInfoMsg::kOpList);

  // The master refuses: a failed exchange like any other, and the list stays.
  c_.state.tiering().script().Set(S3TieringInfoMsg::kType, S3TieringInfoMsg::kOpList, LormErr_MgrNotMaster, 1);
  EXPECT_EQ(ManageHelper::RequestTiering(env_, cfgs, 0), LormErr_RpcSendFailed);
  EXPECT_EQ(cfgs.size(), 2u);

  // A successful empty answer must empty the list; that is how a caller tells "no tiering" from a
  // failure, which leaves the old entries in place.
  c_.state.tiering().Seed({}, {});
  ASSERT_EQ(ManageHelper::RequestTiering(env_, cfgs, 0), LormErr_OK);
  EXPECT_TRUE(cfgs.empty());

  cfgs = {stale};
  c_.cluster.SetFault(S3TieringInfoMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(ManageHelper::RequestTiering(env_, cfgs, 0), LormErr_RpcSendFailed);
  // Without a known master the result is the same code as for the broken exchange just before, and
  // the entry put back above survives both calls.
  c_.masters.master = nullptr;
  EXPECT_EQ(ManageHelper::RequestTiering(env_, cfgs, 0), LormErr_RpcSendFailed);
  EXPECT_EQ(cfgs.size(), 1u);
}

}  // namespace
