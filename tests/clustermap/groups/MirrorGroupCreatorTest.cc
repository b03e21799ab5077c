// Mirror group creation against the stand-in management and storage
// servers: the size check of every OSD, the root metadata node as master,
// the by-address switch of master balancing, and the passes whose groups are
// not stored. What mirror creation shares with standby creation is tested on
// both in PairGroupCreatorTest.
#include "clustermap/groups/MirrorGroupCreator.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/groups/GroupTestCluster.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/osd/SetMirrorGroupMsg.h"

namespace mirror_group_creator_test {
namespace {

using grouptest::GroupTestCluster;
using Lines = std::vector<std::string>;

using Pass = grouptest::PassOf<OsdGroup>;

// GenerateGroups fills its first two arguments and returns the verdict; gathering the three in a
// Pass lets a test hand them on to CreateGroups unchanged. `existing` holds group ids already
// taken; with none given, numbering starts at 1.
Pass Generate(MirrorGroupCreator& creator, const std::vector<uint16_t>& existing = {}) {
  Pass pass;
  pass.result = creator.GenerateGroups(pass.ids, pass.groups, existing);
  return pass;
}

size_t SetMirrorRequests(const GroupTestCluster& cluster) {
  return cluster.sim.Requests(SetMirrorGroupMsg::kType).size();
}

TEST(MirrorGroupCreatorTest, ASizeCheckThatFailsIsAWarningOfThePass) {
  struct Case {
    const char* what;
    std::function<void(GroupTestCluster&)> script;
    std::string line;
    std::string level;
    std::string logged;
  };
  const Case cases[] = {
      {"sizes differ", nullptr,
       "out: [WARNING] Osd size differs. Automatic mode does not take this into account. It is recommended that all "
       "storage osds have the same size when using automatic mode.",
       "WARN",
       "Osd size differs. Automatic mode does not take this into account. It is recommended that all osds have the "
       "same size when the same size when useing automatic mode"},
      {"a size request fails", [](GroupTestCluster& c) { c.figures.ScriptResult(LormErr_IoError); },
       "err: An error occurred when connecting to server: oss.A.1 Error: IoError", "FATAL",
       "An error occurred when connecting to server. node=oss.A.1, err=IoError"},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1}, GroupTestCluster::kPool, 1000);
    cluster.AddNode("B", 2, {2}, GroupTestCluster::kPool, 2000);
    cluster.Commit();
    // An empty std::function tests false, and calling it would throw. The script has to be in
    // place before the pass sends its size requests.
    if (c.script) c.script(cluster);
    auto creator = cluster.Mirror();
    LogCapture log;

    Pass pass = Generate(*creator);
    EXPECT_EQ(pass.result, LormErr_InvalidArgument) << c.what;
    EXPECT_EQ(pass.groups, (std::vector<OsdGroup>{{1, 2}})) << c.what;
    EXPECT_EQ(cluster.console.lines, Lines{c.line}) << c.what;
    const auto logged = log.Find(c.level, c.logged);
    // Ends the test when nothing matched, since logged[0] below would read from an empty vector.
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_NE(logged[0].find("CheckSizeOfOsds:"), std::string::npos) << c.what;
  }
}

// The root metadata node is to be a master: a pass that made it a slave
// turns every group it formed; a manual group turns only its own pair.
TEST(MirrorGroupCreatorTest, TheRootMetadataNodeBecomesMaster) {
  struct Case {
    const char* what;
    uint32_t root;
    std::vector<OsdGroup> groups;
  };
  // Unturned, the pass gives (1, 2) and (3, 4). Root 2 is a slave there, so both pairs turn, and
  // (3, 4) becomes (4, 3) although the root is not in it.
  const Case cases[] = {
      {"the root a slave", 2, {{2, 1}, {4, 3}}},
      {"the root a master", 1, {{1, 2}, {3, 4}}},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    for (uint32_t id = 1; id <= 4; ++id) cluster.AddMetaNode("m" + std::to_string(id), id, id == c.root);
    cluster.Commit();
    auto creator = cluster.MetaMirror();

    Pass pass = Generate(*creator);
    ASSERT_EQ(pass.result, LormErr_OK) << c.what;
    EXPECT_EQ(pass.groups, c.groups) << c.what;
    ASSERT_TRUE(creator->CreateGroups(pass.result, pass.ids, pass.groups)) << c.what;
    EXPECT_EQ(cluster.Download(NODETYPE_Meta), (OsdGroupMap{{1, c.groups[0]}, {2, c.groups[1]}})) << c.what;
    // The groups must land in the metadata list alone; the storage list is downloaded separately
    // and stays empty.
    EXPECT_TRUE(cluster.Download(NODETYPE_Storage).empty()) << c.what;
  }

  // Group id 0 leaves the numbering to the server, which gives 1 and then 2. Of the two manual
  // pairs just (1, 2) has root 2 in second place, so it is turned and (3, 4) goes out as named.
  GroupTestCluster cluster;
  for (uint32_t id = 1; id <= 4; ++id) cluster.AddMetaNode("m" + std::to_string(id), id, id == 2);
  cluster.Commit();
  auto creator = cluster.MetaMirror();
  EXPECT_EQ(creator->AddGroup(1, 2, 0), LormErr_OK);
  EXPECT_EQ(creator->AddGroup(3, 4, 0), LormErr_OK);
  EXPECT_EQ(cluster.console.lines, (Lines{"out: Mirror mirror group successfully set: groupID 1 -> osd IDs 2, 1",
                                          "out: Mirror mirror group successfully set: groupID 2 -> osd IDs 3, 4"}));
  EXPECT_EQ(cluster.Download(NODETYPE_Meta), (OsdGroupMap{{1, {2, 1}}, {2, {3, 4}}}));
}

// Two nodes of one address: with the switch they are one server for master
// balancing, without it each node id counts alone.
TEST(MirrorGroupCreatorTest, ChooseMasterOsdKeysByAddressOrByNodeId) {
  GroupTestCluster cluster;
  const NicAddressList shared = {grouptest::V4Nic(IpAddr::V4(10, 0, 0, 1))};
  cluster.AddNode("A", 1, {1, 2}, GroupTestCluster::kPool, 1000, shared);
  cluster.AddNode("B", 2, {3, 4}, GroupTestCluster::kPool, 1000, shared);
  cluster.Commit();
  auto creator = cluster.Mirror();

  for (bool by_address : {true, false}) {
    // Each mode starts from empty counts, because ChooseMasterOsd adds the master it settles on
    // and swaps the pair in place through the pointers.
    MirrorGroupCreator::MasterCounts counts;
    std::vector<OsdGroup> chosen;
    for (OsdGroup pair : {OsdGroup{1, 3}, OsdGroup{2, 4}}) {
      creator->ChooseMasterOsd(counts, &pair.master, &pair.slave, by_address);
      chosen.push_back(pair);
    }
    if (by_address) {
      // Both members share one key, so the counts compared are 0 and 0, then 1 and 1. A tie keeps
      // the named order, and the single key ends at 2.
      EXPECT_EQ(chosen, (std::vector<OsdGroup>{{1, 3}, {2, 4}}));
      EXPECT_EQ(counts, (MirrorGroupCreator::MasterCounts{{IpAddr::V4(10, 0, 0, 1).InAddr(), 2}}));
    } else {
      // Pair (1, 3) is a tie and gives node 1 a count of 1. For (2, 4) node 1 has 1 and node 2 has
      // 0, so the pair turns to (4, 2).
      EXPECT_EQ(chosen, (std::vector<OsdGroup>{{1, 3}, {4, 2}}));
      EXPECT_EQ(counts, (MirrorGroupCreator::MasterCounts{{1, 1}, {2, 1}}));
    }
  }
}

// Warnings without the force flag, or a preview, store nothing.
TEST(MirrorGroupCreatorTest, WarningsWithoutForceAndPreviewsStoreNothing) {
  struct Case {
    const char* what;
    bool preview;
    std::vector<uint16_t> b_osds;
    LormErr result;
  };
  // Both clusters yield groups, as a count of 0 requests would otherwise prove nothing: OSDs 1 and
  // 2 on one server pair up with a warning, while two servers with two OSDs each pair up without
  // one.
  const Case cases[] = {
      {"warnings without the force flag", false, {}, LormErr_InvalidArgument},
      {"a preview of a clean pass", true, {3, 4}, LormErr_OK},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2});
    if (!c.b_osds.empty()) cluster.AddNode("B", 2, c.b_osds);
    cluster.Commit();
    auto creator = cluster.Mirror(/*force=*/false, c.preview, /*sizes_in_process=*/true);
    Pass pass = Generate(*creator);
    EXPECT_EQ(pass.result, c.result) << c.what;
    EXPECT_FALSE(pass.groups.empty()) << c.what;
    // Storing nothing here is not a failure: the call returns true, so the request count below is
    // what tells the difference.
    EXPECT_TRUE(creator->CreateGroups(pass.result, pass.ids, pass.groups)) << c.what;
    EXPECT_EQ(SetMirrorRequests(cluster), 0u) << c.what;
  }
}

}  // namespace
}  // namespace mirror_group_creator_test
