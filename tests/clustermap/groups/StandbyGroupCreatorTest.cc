// Standby group creation against the stand-in management server: group ids
// that also differ from every mapped OSD id. What standby creation shares
// with mirror creation is tested on both in PairGroupCreatorTest.
#include "clustermap/groups/StandbyGroupCreator.h"

#include <vector>

#include <gtest/gtest.h>

#include "clustermap/groups/GroupTestCluster.h"

namespace standby_group_creator_test {
namespace {

using grouptest::GroupTestCluster;

using Pass = grouptest::PassOf<OsdGroup>;

Pass Generate(StandbyGroupCreator& creator, const std::vector<uint16_t>& existing = {}) {
  Pass pass;
  pass.result = creator.GenerateStandbys(pass.ids, pass.groups, existing);
  return pass;
}

// With the unique-id flag the ids skip the mapped OSD ids 1 to 4.
TEST(StandbyGroupCreatorTest, UniqueIdsDifferFromEveryMappedOsd) {
  for (bool unique : {false, true}) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2}, GroupTestCluster::kPool, 1000, {grouptest::V4Nic(IpAddr::V4(10, 0, 0, 1))});
    cluster.AddNode("B", 2, {3, 4}, GroupTestCluster::kPool, 1000, {grouptest::V4Nic(IpAddr::V4(10, 0, 0, 2))});
    cluster.Commit();
    auto creator = cluster.Standby(false, false, unique);

    Pass pass = Generate(*creator);
    ASSERT_EQ(pass.result, LormErr_OK) << unique;
    const std::vector<uint16_t> ids = unique ? std::vector<uint16_t>{5, 6} : std::vector<uint16_t>{1, 2};
    EXPECT_EQ(pass.ids, ids) << unique;
    EXPECT_EQ(pass.groups, (std::vector<OsdGroup>{{1, 3}, {4, 2}})) << unique;
    ASSERT_TRUE(creator->CreateStandbys(pass.result, pass.ids, pass.groups));
    EXPECT_EQ(cluster.Download(NODETYPE_Invalid), (OsdGroupMap{{ids[0], {1, 3}}, {ids[1], {4, 2}}})) << unique;
  }
}

}  // namespace
}  // namespace standby_group_creator_test
