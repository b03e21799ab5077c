// The node inventory of the real daemon against the stand-in cluster, both
// in their own namespaces, over gRPC: the node list the agent downloaded
// (master first, then the servers, then the agent itself) and the OSD
// listing, whose capacity classes and down OSD's figures the stand-in
// master answers and whose other figures the stand-in storage server does.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/listosds.grpc.pb.h"
#include "proto/nodelist.grpc.pb.h"

namespace node_inventory_end_to_end_test {
namespace {

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 22 oss22 oss
node oss 21 oss21 oss
mds-state 11 0 0
osd 102 22 2 0
osd 101 21 0 0
group oss 100 101 102
pool 1 default 101,102 100 -
osd-size 101 2147483648 1073741824 2097152 1048576
osd-size 102 3221225472 1610612736 1048576 524288
capacity oss 102 1,2
)";

class NodeInventoryEndToEndTest : public AgentApiTest {
 protected:
  void SetUp() override { StartAgent(kCluster, "Nodes added. added_node_count=2, node_type=oss", {"--oss", "0"}); }
};

TEST_F(NodeInventoryEndToEndTest, ListsTheDownloadedNodesAndTheOsds) {
  PaskAgent::NodeListRequest list_request;
  list_request.set_agent(true);
  PaskAgent::NodeListResponse nodes;
  grpc::Status status = PaskAgent::NodeList::NewStub(channel_)->NodeList(Context().get(), list_request, &nodes);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(nodes.result().error_code(), 0u);
  EXPECT_EQ(nodes.result().result(), "List node successfully");
  std::vector<std::string> listed;
  for (const auto& n : nodes.node_lists()) {
    listed.push_back(std::to_string(n.type()) + ":" + std::to_string(n.node_num_id()) + ":" + n.node_name());
  }
  ASSERT_EQ(listed.size(), 5u) << agent_.Log();
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4),
            (std::vector<std::string>{"3:1:mgr01", "0:11:mds11", "1:21:oss21", "1:22:oss22"}));
  EXPECT_EQ(nodes.node_lists(4).type(), PaskAgent::NodeInfo::AGENT);

  PaskAgent::ListOsdsRequest osd_request;
  osd_request.set_osd_type(PaskAgent::OsdInfo::OSS);
  PaskAgent::ListOsdsResponse osds;
  status = PaskAgent::ListOsds::NewStub(channel_)->ListOsds(Context().get(), osd_request, &osds);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(osds.result().error_code(), 0u) << osds.result().result() << agent_.Log();
  EXPECT_EQ(osds.result().result(), "List osds successfully.");
  std::vector<std::string> rows;
  for (const auto& r : osds.osd_info_list()) {
    rows.push_back(std::to_string(r.osd_id()) + "|" + r.node_name() + "|" + r.group_info() + "|" + r.role_info() + "|" +
                   r.state_str() + "|" + r.pool_name() + "|" + r.space_info() + "|" + r.pool_info());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "101|oss21|100|master|up/clean|L0|<1.0GiB/2.0GiB|1.0M/2.0M>|1",
                      "102|oss22|100|slave|down/clean|L1|<1.5GiB/3.0GiB|0.5M/1.0M>|1",
                  }));
}

}  // namespace
}  // namespace node_inventory_end_to_end_test
