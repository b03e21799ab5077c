// EC group creation against the stand-in management and storage servers:
// the id rule, the candidate search and master balancing, whole passes with
// their console texts and log lines, storing groups and the answers that
// refuse them.
#include "clustermap/groups/ECGroupCreator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clustermap/groups/GroupTestCluster.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetECGroupMsg.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "net/rpc/MsgLib.h"

namespace ec_group_creator_test {
namespace {

using grouptest::GroupTestCluster;
using Lines = std::vector<std::string>;

using Pass = grouptest::PassOf<ECGroup>;

// Runs one pass and keeps all it yields. The creator fills ids and groups in step, so ids[i]
// belongs to groups[i], and both must go on to CreateECGroups together with the result. The ids in
// use come from the existing argument alone: passing {7} makes the first new id 8 even when the
// cluster holds no group 7.
Pass Generate(ECGroupCreator& creator, int data_num, int parity_num, const std::vector<uint16_t>& existing = {}) {
  Pass pass;
  pass.result = creator.GenerateECGroups(pass.ids, pass.groups, existing, data_num, parity_num);
  return pass;
}

// Keeps the members in the order the search took them, so comparing the result checks the sequence
// of picks and not just which OSDs ended up together.
std::vector<std::vector<uint16_t>> MembersOf(const Pass& pass) {
  std::vector<std::vector<uint16_t>> members;
  for (const ECGroup& group : pass.groups) members.push_back(group.osd_ids);
  return members;
}

// The rule has two stages. Normally the new id is the highest one plus 1, so {1, 2, 3} gives 4.
// Once 0xFFFF is in use that sum no longer fits 16 bits, and the lowest free id from 1 upwards is
// taken: {1, 2, 4, 0xFFFF} gives 3. Order and duplicates in the input don't matter, and a 0 in it
// doesn't fill a gap.
TEST(ECGroupCreatorTest, GenerateIdIsTheGroupIdRuleOverTheSetOfIds) {
  struct Case {
    std::vector<uint16_t> ids;
    uint16_t id;
  };
  std::vector<uint16_t> every;
  // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the loop would
  // never end. The list then holds each valid id, and GenerateID answers 0, which no group can get
  // and which therefore means that none is left.
  for (uint32_t id = 1; id <= 0xFFFF; ++id) every.push_back(static_cast<uint16_t>(id));
  const Case cases[] = {
      {{}, 1},
      {{1, 2, 3}, 4},
      {{0xFFFF}, 1},
      {{2, 0xFFFF}, 1},
      {{1, 0xFFFF}, 2},
      {{0, 0xFFFF}, 1},
      {{1, 2, 4, 0xFFFF}, 3},
      {{4, 1, 2, 0xFFFF, 2, 1}, 3},
      {{3, 3, 3}, 4},
      {every, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ECGroupCreator::GenerateID(c.ids), c.id) << testing::PrintToString(c.ids);
}

// Seven free OSDs for groups of 2+2: the remainder warning first, one group,
// the leftover warning and 20; only the force flag lets the group be stored.
TEST(ECGroupCreatorTest, LeftoverCandidatesWarnAndNeedTheForceFlag) {
  for (bool force : {false, true}) {
    // A fresh cluster for each flag value, since a pass uses up candidates and a forced run
    // changes the groups on the server.
    GroupTestCluster cluster;
    cluster.AddNode("s1", 1, {1, 2});
    cluster.AddNode("s2", 2, {3, 4});
    cluster.AddNode("s3", 3, {5, 6});
    cluster.AddNode("s4", 4, {7});
    cluster.Commit();
    auto creator = cluster.Creator(force);

    // 7 OSDs modulo 4 members leaves 3, which sets the warning result before any search. The first
    // three servers tie at two free OSDs and give 1, 3 and 5 in turn; s4 then supplies 7. OSDs 2,
    // 4 and 6 stay behind, and too few remain for a second group.
    Pass pass = Generate(*creator, 2, 2);
    EXPECT_EQ(pass.result, LormErr_InvalidArgument) << force;
    ASSERT_EQ(pass.groups.size(), 1u) << force;
    EXPECT_EQ(pass.ids, std::vector<uint16_t>{1});
    // The initializer order is data count, parity count, master, members.
    EXPECT_EQ(pass.groups[0], (ECGroup{2, 2, 1, {1, 3, 5, 7}}));
    // True here means that no store was refused, not that something was stored: without the force
    // flag the warning result makes the call return before sending anything.
    EXPECT_TRUE(creator->CreateECGroups(pass.result, pass.ids, pass.groups));
    Lines expected = {"out: [WARNING] Odd number of osds detected. 3 osds left without an ec group.",
                      "out: [WARNING] Storage osd has 3 unused, because no slave osd available."};
    if (force) expected.push_back("out: Erasure code group successfully set: groupID 1 -> OSD IDs 1; 1,3,5,7");
    EXPECT_EQ(cluster.console.lines, expected) << force;
    EXPECT_EQ(cluster.SetGroupRequests(), force ? 1u : 0u);
    // Every OSD's size was asked of the storage server.
    EXPECT_EQ(cluster.sim.Requests(StatOsdPathMsg::kType).size(), 7u);
  }
}

TEST(ECGroupCreatorTest, TooFewCandidatesChangeNothing) {
  GroupTestCluster cluster;
  cluster.AddNode("s1", 1, {1, 2});
  cluster.AddNode("s2", 2, {3});
  cluster.Commit();
  auto creator = cluster.Creator();
  LogCapture log;

  // Three candidates can't fill one group of 2+2 = 4, so the pass ends before it asks for sizes or
  // takes a candidate. That is why the candidate count is still 3 and the storage server saw no
  // request.
  Pass pass = Generate(*creator, 2, 2);
  EXPECT_EQ(pass.result, LormErr_InternalError);
  EXPECT_TRUE(pass.ids.empty());
  EXPECT_TRUE(pass.groups.empty());
  EXPECT_EQ(creator->candidates().GetSize(), 3u);
  EXPECT_EQ(cluster.console.lines,
            Lines{"out: No osds without an ec group found. ec groups have not been changed."});
  EXPECT_EQ(log.Find("ERR", "No osds without an ec group found.").size(), 1u);
  EXPECT_TRUE(cluster.sim.Requests(StatOsdPathMsg::kType).empty());
}

// Servers A, B, C with 4, 3 and 3 free OSDs: B wins the tie with C, and each
// group starts again from the server with the most free OSDs.
TEST(ECGroupCreatorTest, MembersComeFromTheServersWithMostFreeOsds) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3, 4});
  cluster.AddNode("B", 2, {5, 6, 7});
  cluster.AddNode("C", 3, {8, 9, 10});
  cluster.Commit();
  auto creator = cluster.Creator();

  // First group: A has 4 free and gives 1, B gives 5, C gives 8. That leaves 3, 2 and 2, so A
  // leads again with 2, followed by 6 and 9, and the third round takes 3, 7 and 10.
  Pass pass = Generate(*creator, 2, 1);
  // The result is a warning only because 10 OSDs in groups of 3 leave one over; the three groups
  // themselves are complete.
  EXPECT_EQ(pass.result, LormErr_InvalidArgument);
  EXPECT_EQ(MembersOf(pass), (std::vector<std::vector<uint16_t>>{{1, 5, 8}, {2, 6, 9}, {3, 7, 10}}));
  EXPECT_EQ(pass.ids, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(creator->candidates().GetSize(), 1u);
  EXPECT_TRUE(creator->candidates().HasOsd(4));
}

// Two servers of three OSDs and groups of three: each group reuses a server
// once its other server ran out, which is a warning the force flag waives.
TEST(ECGroupCreatorTest, GroupsReuseAServerAfterTheIgnoreListIsEmptied) {
  for (bool force : {false, true}) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2, 3});
    cluster.AddNode("B", 2, {4, 5, 6});
    cluster.Commit();
    auto creator = cluster.Creator(force);
    LogCapture log;

    // In the first group A gives 1 and B gives 4, and then both nodes are ignored. Emptying the
    // list makes the pick possible again, and A wins the 2 to 2 tie with OSD 2. Now B has two free
    // and A one, so the second group starts on B: 5, then 3, then 6 after another emptying. Six
    // OSDs divide evenly by three, so the warning result comes from the reuse alone.
    Pass pass = Generate(*creator, 2, 1, {7});
    EXPECT_EQ(pass.result, LormErr_InvalidArgument);
    EXPECT_EQ(MembersOf(pass), (std::vector<std::vector<uint16_t>>{{1, 4, 2}, {5, 3, 6}}));
    // The first new id counts as used for the second, hence 8 and 9 after 7.
    EXPECT_EQ(pass.ids, (std::vector<uint16_t>{8, 9}));
    EXPECT_EQ(creator->candidates().GetSize(), 0u);
    // The same result code leads to two outcomes: with the force flag both groups are sent,
    // without it none, and the call returns true either way.
    EXPECT_TRUE(creator->CreateECGroups(pass.result, pass.ids, pass.groups));

    auto sent = cluster.groups.Received(sim::SimGroupKind::kEc);
    ASSERT_EQ(sent.size(), force ? 2u : 0u);
    if (force) {
      EXPECT_EQ(sent[0].group_id, 8);
      EXPECT_EQ(sent[0].members, (std::vector<uint16_t>{1, 4, 2}));
      EXPECT_EQ(sent[1].group_id, 9);
      // The master is 5 and not 3 because the first group already put its master on server A, so
      // the member on B has the lower count.
      EXPECT_EQ(sent[1].master, 5);
      EXPECT_EQ(sent[1].data_count, 2);
      EXPECT_EQ(sent[1].parity_count, 1);
      EXPECT_EQ(log.Find("DBG", "Create ec groups, ec_group_id=8, group=(mode=2+1 master_osd=1 group_osds=1,4,2)")
                    .size(),
                1u);
    }
    EXPECT_EQ(log.Find("INFO", "GenerateECGroups:").size() > 0, true);
    EXPECT_EQ(log.Find("INFO", "Find slave_osd_id=4 pool_id=1").size(), 1u);
    // The ignore list holds node ids in the order they were used, not OSD ids. The first group
    // went from node 1 to node 2 and the second from 2 to 1, which is why the two lines differ.
    EXPECT_EQ(log.Find("INFO", "Clear ignore ids=1,2, and try again.").size(), 1u);
    EXPECT_EQ(log.Find("INFO", "Clear ignore ids=2,1, and try again.").size(), 1u);
    EXPECT_EQ(log.Find("INFO", "EC group creation succeeded ecgroup_count:2").size(), 1u);
    EXPECT_EQ(log.Find("INFO", "EC group creation succeeded").size(), 3u);
    EXPECT_TRUE(log.Find("ERR", "No more retry").empty());
  }
}

TEST(ECGroupCreatorTest, AGroupThatFindsTooFewMembersEndsThePass) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2});
  // Three candidates are enough by number for 2+1, so the check at the start lets the pass begin.
  // OSD 3 is in no pool, though, and the first member fixes the pool for the rest of its group, so
  // only 1 and 2 can be found.
  cluster.AddNode("B", 2, {3}, /*pool=*/0);
  cluster.Commit();
  auto creator = cluster.Creator();
  LogCapture log;

  Pass pass = Generate(*creator, 2, 1);
  EXPECT_EQ(pass.result, LormErr_InvalidArgument);
  // An incomplete group is dropped whole: neither an id nor a partial member list is handed back.
  EXPECT_TRUE(pass.groups.empty());
  EXPECT_EQ(cluster.console.lines, Lines{"err: No enough osd for ec group found, need=3 find=2"});
  EXPECT_EQ(log.Find("ERR", "No more retry, cur_retry=2").size(), 1u);
  EXPECT_EQ(log.Find("ERR", "No enough osd for ec group found, need=3 find=2").size(), 1u);
  // The members taken stay taken; the OSD outside the pool was never offered.
  EXPECT_EQ(creator->candidates().GetSize(), 1u);
  EXPECT_TRUE(creator->candidates().HasOsd(3));
}

// Nodes that share a string id are one server: their OSDs count together
// and ignoring one of them skips all of them.
TEST(ECGroupCreatorTest, NodesUnderOneStringIdAreOneServer) {
  GroupTestCluster cluster;
  cluster.AddNode("s1", 1, {1, 2});
  cluster.AddNode("s1", 2, {3, 4});
  cluster.AddNode("s2", 3, {5, 6});
  cluster.AddNode("s2", 4, {7}, /*pool=*/0);
  cluster.Commit();
  auto creator = cluster.Creator();
  LogCapture log;

  // The calls build on each other, because FindNextOsd removes the OSD it returns from the
  // candidates. INVALID_POOL_ID lifts the pool restriction. After the first call s1 and s2 both
  // have three free OSDs, which sets up the tie for the second.
  EXPECT_EQ(creator->FindNextOsd({}, PoolStore::INVALID_POOL_ID), 1);  // s1: 4 against 3
  EXPECT_EQ(creator->FindNextOsd({}, PoolStore::INVALID_POOL_ID), 2);  // a tie keeps the earlier server
  // Clearing drops the lines of the two calls above, so the count below covers one search only.
  log.Clear();
  // Ignoring node 2 also rules out node 1, since both are s1. Without that, OSD 3 or 4 could be
  // returned here instead of 5.
  EXPECT_EQ(creator->FindNextOsd({2}, GroupTestCluster::kPool), 5);
  // One line per ignored id for each of the four nodes looked at.
  EXPECT_EQ(log.Find("DBG", "ignore_id=2").size(), 4u);
  EXPECT_EQ(creator->FindNextOsd({1}, GroupTestCluster::kPool), 6);
  EXPECT_EQ(creator->FindNextOsd({1}, GroupTestCluster::kPool), 0);  // 7 is in no pool
  EXPECT_EQ(creator->FindNextOsd({1}, 9), 0);                        // a pool the registry lacks
  // The same ignore list finds OSD 7 once the pool restriction is gone, which shows that the two
  // zeros above came from the pool and not from a lack of free OSDs. A return of 0 means nothing
  // was found.
  EXPECT_EQ(creator->FindNextOsd({1}, PoolStore::INVALID_POOL_ID), 7);
  EXPECT_EQ(creator->candidates().GetSize(), 2u);
  EXPECT_TRUE(creator->candidates().HasOsd(3));
  EXPECT_TRUE(creator->candidates().HasOsd(4));
}

TEST(ECGroupCreatorTest, MastersSpreadOverServerAddresses) {
  GroupTestCluster cluster;
  uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  NicAddressList only_v6 = {grouptest::V4Nic(IpAddr::V6(v6))};
  cluster.AddNode("a", 1, {1}, GroupTestCluster::kPool, 1000, {grouptest::V4Nic(IpAddr::V4(127, 0, 0, 11))});
  cluster.AddNode("b", 2, {2}, GroupTestCluster::kPool, 1000,
                  {grouptest::V4Nic(IpAddr::V6(v6)), grouptest::V4Nic(IpAddr::V4(127, 0, 0, 12))});
  cluster.AddNode("c", 3, {3}, GroupTestCluster::kPool, 1000, only_v6);
  cluster.AddNode("d", 4, {4}, GroupTestCluster::kPool, 1000, only_v6);
  cluster.Commit();
  auto creator = cluster.Creator(false, false, /*sizes_in_process=*/true);

  struct Step {
    std::vector<uint16_t> members;
    uint16_t master;
  };
  // The caller owns the counts, and each choice raises the count of the chosen master's address.
  // The member with the lowest count wins and a tie goes to the earlier member. Step by step: 1
  // and then 2 raise .11 and .12 to 1, 3 raises address 0 to 1, 4 wins a three-way tie and raises
  // it to 2, and in the last step 1 wins with 1 against 2.
  ECGroupCreator::MasterCounts counts;
  // c and d have no IPv4 NIC: they share address 0.
  for (const Step& step : {Step{{1, 2}, 1}, Step{{1, 2}, 2}, Step{{3, 4, 1}, 3}, Step{{4, 1, 2}, 4},
                           Step{{4, 3, 1}, 1}}) {
    uint16_t master = 0;
    creator->ChooseMasterOsd(counts, step.members, &master);
    EXPECT_EQ(master, step.master) << testing::PrintToString(step.members);
  }
  // Four servers give three entries because c and d share one. The counts add up to 5, one for
  // each step.
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[IpAddr::V4(127, 0, 0, 11).InAddr()], 2u);
  EXPECT_EQ(counts[IpAddr::V4(127, 0, 0, 12).InAddr()], 1u);

  // In a pass the counts start empty: the first group's master is its first member.
  Pass pass = Generate(*creator, 1, 1);
  ASSERT_EQ(pass.groups.size(), 2u);
  EXPECT_EQ(pass.groups[0].master, pass.groups[0].osd_ids[0]);
  EXPECT_EQ(pass.result, LormErr_OK);
}

TEST(ECGroupCreatorTest, AFirstMemberInNoPoolEndsThePassKeepingEarlierGroups) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2});
  cluster.AddNode("B", 2, {3});
  cluster.AddNode("C", 3, {4});
  cluster.AddNode("D", 4, {5, 6}, /*pool=*/0);
  cluster.Commit();
  auto creator = cluster.Creator();

  // The first member is searched without a pool restriction. A wins the tie with D and gives 1,
  // whose pool keeps D out, so B and C supply 3 and 4. For the second group D has two free OSDs
  // against A's one, so 5 is picked first, and it has no pool to search in.
  Pass pass = Generate(*creator, 2, 1);
  EXPECT_EQ(pass.result, LormErr_InternalError);
  EXPECT_EQ(MembersOf(pass), (std::vector<std::vector<uint16_t>>{{1, 3, 4}}));
  EXPECT_EQ(cluster.console.lines,
            Lines{"err: Could not add ec group: Requested master osd is not a member of a pool."});
  // The finished group is still reported but not stored: an internal error isn't a clean result,
  // so the call sends nothing and returns true.
  EXPECT_TRUE(creator->CreateECGroups(pass.result, pass.ids, pass.groups));
  EXPECT_EQ(cluster.SetGroupRequests(), 0u);
}

// A clean pass: a preview stores nothing; otherwise the group is stored and
// the next download of the EC groups shows it.
TEST(ECGroupCreatorTest, CleanPassIsStoredUnlessPreviewed) {
  for (bool preview : {true, false}) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1});
    cluster.AddNode("B", 2, {2});
    cluster.AddNode("C", 3, {3});
    // The group already on the server holds OSDs 40 and 41, which are not among the cluster's own,
    // so the three candidates stay free and only its id affects the pass.
    cluster.desc.ec_group_ids = {4};
    cluster.desc.ec_groups = {ECGroup{1, 1, 40, {40, 41}}};
    cluster.Commit();
    auto creator = cluster.Creator(false, preview);

    Pass pass = Generate(*creator, 2, 1, {4});
    ASSERT_EQ(pass.result, LormErr_OK);
    EXPECT_TRUE(creator->CreateECGroups(pass.result, pass.ids, pass.groups));
    EXPECT_EQ(cluster.SetGroupRequests(), preview ? 0u : 1u);

    // Asks the server itself, so the check doesn't depend on what the creator reported. The cast
    // gives null for a missing answer or one of another type, and the assertion stops the test
    // before it is used.
    GetECGroupsMsg ask;
    MsgLib::RpcCtx rpc = MsgLib::SendReq(*cluster.master, &ask, 1215, RpcTimeoutCfg{5000, false, true});
    const auto* groups = dynamic_cast<const GetECGroupsRespMsg*>(rpc.resp_msg);
    ASSERT_NE(groups, nullptr);
    std::vector<uint16_t> ids(groups->group_ids.Items().begin(), groups->group_ids.Items().end());
    if (preview) {
      EXPECT_EQ(ids, std::vector<uint16_t>{4});
    } else {
      EXPECT_EQ(ids, (std::vector<uint16_t>{4, 5}));
      ASSERT_EQ(groups->groups.Items().size(), 2u);
      // Ids and groups are parallel lists in the answer too: entry 1 is the group stored under id
      // 5.
      EXPECT_EQ(groups->groups.Items()[1], (ECGroup{2, 1, 1, {1, 2, 3}}));
    }
  }
}

// AddGroup turns each refusal into LormErr_InternalError, so the reason is visible only in the
// console text, which is why each case compares the whole line.
TEST(ECGroupCreatorTest, AddGroupReportsTheOutcome) {
  struct Case {
    const char* what;
    uint16_t group_id;
    std::vector<uint16_t> members;
    std::function<void(GroupTestCluster&)> script;
    LormErr result;
    std::string line;
  };
  const std::string failed = "err: Failed to add erasure code group: masterOsdID ";
  const Case cases[] = {
      {"the server picks the id", 0, {1, 2, 3}, nullptr, LormErr_OK,
       "out: Erasure code group successfully set: groupID 17 -> OSD IDs 1; 1,2,3"},
      {"the requested id", 30, {1, 2, 3}, nullptr, LormErr_OK,
       "out: Erasure code group successfully set: groupID 30 -> OSD IDs 1; 1,2,3"},
      {"an id taken", 12, {1, 2, 3}, nullptr, LormErr_InternalError,
       failed + "1; groupOsdIDs 1,2,3; Error: Erasure code group with ID 12 already exists."},
      {"a member in another group", 0, {1, 2, 20}, nullptr, LormErr_InternalError,
       failed + "1; groupOsdIDs 1,2,20; Error: One of the targets is already mapped to a erasure code group."},
      {"an OSD the server does not know", 0, {1, 2, 99}, nullptr, LormErr_InternalError,
       failed + "1; groupOsdIDs 1,2,99; Error: UnknownOsd"},
      {"a node the server does not know", 0, {1, 2, 50}, nullptr, LormErr_InternalError,
       failed + "1; groupOsdIDs 1,2,50; Error: UknownNode"},
      {"any other code", 0, {1, 2, 3},
       [](GroupTestCluster& c) { c.groups.ScriptResult(sim::SimGroupKind::kEc, LormErr_FatalError); },
       LormErr_InternalError, failed + "1; groupOsdIDs 1,2,3; Error: Internal error."},
      {"no answer", 0, {1, 2, 3}, [](GroupTestCluster& c) { c.sim.SetFault(1212, sim::SimFault::Close()); },
       LormErr_InternalError, failed + "1; groupOsdIDs 1,2,3; Error: Internal error."},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2, 3});
    // OSD 50 is described by hand on node 77, which no AddNode call creates. The server thus knows
    // the OSD but not its node, unlike OSD 99, which it doesn't know at all.
    cluster.desc.osds.push_back(sim::SimOsdDesc{50, 77, 0, 0});
    // Groups 12 and 16 are taken, so asking for id 0 yields 17, one past the highest. Group 12
    // also holds OSD 20, which the case of a member in another group relies on.
    cluster.desc.ec_group_ids = {12, 16};
    cluster.desc.ec_groups = {ECGroup{1, 1, 20, {20, 21}}, ECGroup{1, 1, 22, {22, 23}}};
    cluster.Commit();
    // Cases with nullptr hold an empty std::function, and calling one throws
    // std::bad_function_call.
    if (c.script) c.script(cluster);
    auto creator = cluster.Creator();
    EXPECT_EQ(creator->AddGroup(1, c.members, 2, 1, c.group_id), c.result) << c.what;
    EXPECT_EQ(cluster.console.lines, Lines{c.line}) << c.what;
  }

  // Without a management node nothing is sent.
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3});
  cluster.Commit();
  ECGroupCreator lonely(false, false, nullptr, &cluster.storage, &cluster.pools, {&cluster.console, {}});
  uint16_t used = 0;
  // AddGroupComm returns the error without printing; AddGroup adds the console text. Both are
  // called here, yet just one line is expected below.
  EXPECT_EQ(lonely.AddGroupComm(1, {1, 2, 3}, 2, 1, 0, &used), LormErr_InternalError);
  EXPECT_EQ(lonely.AddGroup(1, {1, 2, 3}, 2, 1, 0), LormErr_InternalError);
  EXPECT_EQ(cluster.console.lines, Lines{failed + "1; groupOsdIDs 1,2,3; Error: Internal error."});
  EXPECT_EQ(cluster.SetGroupRequests(), 0u);
}

TEST(ECGroupCreatorTest, CreateECGroupsStopsAtTheFirstRefusedGroup) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3, 4, 5, 6});
  cluster.desc.ec_group_ids = {2};
  cluster.desc.ec_groups = {ECGroup{1, 1, 30, {30, 31}}};
  cluster.Commit();
  auto creator = cluster.Creator();
  std::vector<ECGroup> groups = {ECGroup{1, 1, 1, {1, 2}}, ECGroup{1, 1, 3, {3, 4}}, ECGroup{1, 1, 5, {5, 6}}};
  // Id 2 is taken, so the second group is refused and the third is never sent: two requests for
  // three groups. The first was already sent by then, so false doesn't mean that nothing was
  // stored.
  EXPECT_FALSE(creator->CreateECGroups(LormErr_OK, {1, 2, 3}, groups));
  auto sent = cluster.groups.Received(sim::SimGroupKind::kEc);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].result, LormErr_AlreadyExist);
  // Failures other than warnings store nothing.
  EXPECT_TRUE(creator->CreateECGroups(LormErr_InternalError, {5}, {groups[2]}));
  EXPECT_EQ(cluster.SetGroupRequests(), 2u);
}

TEST(ECGroupCreatorTest, SizeCheck) {
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;  // of OSDs 1, 2 on node 1 and 3 on node 2
    bool same;
  };
  // The first size that isn't 0 becomes the reference. While the reference is still 0 it is
  // replaced, so {0, 1000, 1000} passes, but in {1000, 0, 1000} the 0 is compared with 1000 and
  // counts as a difference. The order of the OSDs therefore matters.
  const Case cases[] = {
      {"all equal", {1000, 1000, 1000}, true},
      {"zeros before the first size pass", {0, 1000, 1000}, true},
      {"all zero", {0, 0, 0}, true},
      {"a zero after the first size", {1000, 0, 1000}, false},
      {"another size on the next node", {1000, 1000, 2000}, false},
  };
  const std::string warning =
      "Osd size differs. Automatic mode does not take this into account. It is recommended that all storage osds "
      "have the same size when using automatic mode.";
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    // AddNode gives one size to all the OSDs of a call, so node 1 is added in two calls to let its
    // OSDs differ.
    cluster.AddNode("A", 1, {1}, GroupTestCluster::kPool, c.sizes[0]);
    cluster.AddNode("A", 1, {2}, GroupTestCluster::kPool, c.sizes[1]);
    cluster.AddNode("B", 2, {3}, GroupTestCluster::kPool, c.sizes[2]);
    cluster.Commit();
    auto creator = cluster.Creator();
    LogCapture log;
    EXPECT_EQ(creator->CheckSizeOfOsds(), c.same) << c.what;
    EXPECT_EQ(cluster.console.lines, c.same ? Lines{} : Lines{"out: [WARNING] " + warning}) << c.what;
    EXPECT_EQ(log.Find("WARN", warning).size(), c.same ? 0u : 1u) << c.what;
  }
}

TEST(ECGroupCreatorTest, AFailedSizeRequestIsAWarningOfThePass) {
  struct Case {
    const char* what;
    std::function<void(GroupTestCluster&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"no answer", [](GroupTestCluster& c) { c.sim.SetFault(StatOsdPathMsg::kType, sim::SimFault::Close()); },
       "RpcSendFailed"},
      {"the server reports a failure", [](GroupTestCluster& c) { c.figures.ScriptResult(LormErr_IoError); },
       "IoError"},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1});
    cluster.AddNode("B", 2, {2});
    cluster.AddNode("C", 3, {3});
    cluster.Commit();
    c.script(cluster);
    auto creator = cluster.Creator();
    LogCapture log;
    // Three OSDs on three servers fill one 2+1 group with nothing left over, so the failed size
    // request is the only source of the warning. It doesn't stop the group from being formed.
    Pass pass = Generate(*creator, 2, 1);
    EXPECT_EQ(pass.result, LormErr_InvalidArgument) << c.what;
    EXPECT_EQ(pass.groups.size(), 1u) << c.what;
    EXPECT_EQ(cluster.console.lines,
              Lines{"err: An error occurred when connecting to server: oss.A.1 Error: " + c.error})
        << c.what;
    EXPECT_EQ(log.Find("FATAL", "An error occurred when connecting to server. node=oss.A.1, err=" + c.error).size(),
              1u)
        << c.what;
  }
}

TEST(ECGroupCreatorTest, AFullIdSpaceEndsThePassWithNoSpaceLeft) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1});
  cluster.AddNode("B", 2, {2});
  cluster.AddNode("C", 3, {3});
  cluster.Commit();
  // The force flag waives warnings only. It is set here to show that a pass without a free id
  // still stores nothing.
  auto creator = cluster.Creator(/*force=*/true);
  std::vector<uint16_t> every;
  for (uint32_t id = 1; id <= 0xFFFF; ++id) every.push_back(static_cast<uint16_t>(id));

  Pass pass = Generate(*creator, 2, 1, every);
  EXPECT_EQ(pass.result, LormErr_NoSpaceLeft);
  EXPECT_TRUE(pass.groups.empty());
  // The id is settled before any member is taken, so running out of ids leaves the candidates as
  // they were.
  EXPECT_EQ(creator->candidates().GetSize(), 3u);
  EXPECT_TRUE(creator->CreateECGroups(pass.result, pass.ids, pass.groups));
  EXPECT_EQ(cluster.SetGroupRequests(), 0u);
}

TEST(ECGroupCreatorTest, CountsBelowOneAreRefusedBeforeAnythingHappens) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3});
  cluster.Commit();
  auto creator = cluster.Creator();
  // Each count is checked by itself, not just the sum: -1+3 adds up to 2 members and is still
  // refused.
  for (auto [data, parity] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{0, 0}, std::pair{-1, 3}}) {
    Pass pass = Generate(*creator, data, parity);
    EXPECT_EQ(pass.result, LormErr_InvalidArgument) << data << "+" << parity;
    EXPECT_TRUE(pass.groups.empty());
  }
  EXPECT_TRUE(cluster.console.lines.empty());
  EXPECT_EQ(creator->candidates().GetSize(), 3u);
  EXPECT_TRUE(cluster.sim.Requests().empty());
}

TEST(ECGroupCreatorTest, EveryMemberOfExistingGroupsStopsBeingACandidate) {
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3, 4, 5});
  cluster.Commit();
  auto creator = cluster.Creator();

  EXPECT_TRUE(creator->RmOsdsFromExistingECGroups({}));
  // False reports that some member was not a candidate, here the unknown OSD 99. The removal
  // doesn't stop there: 3 in the same group and 4 in the next one are still taken out, leaving
  // only 5.
  EXPECT_FALSE(creator->RmOsdsFromExistingECGroups(
      {ECGroup{1, 1, 1, {1, 2}}, ECGroup{1, 1, 99, {99, 3}}, ECGroup{1, 1, 4, {4}}}));
  EXPECT_EQ(creator->candidates().GetSize(), 1u);
  EXPECT_TRUE(creator->candidates().HasOsd(5));
  // The full map keeps every OSD.
  EXPECT_EQ(creator->osd_map().GetSize(), 5u);
  EXPECT_EQ(creator->FindNextOsd({}, PoolStore::INVALID_POOL_ID), 5);
}

}  // namespace
}  // namespace ec_group_creator_test
