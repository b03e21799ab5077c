// The entry services of the real daemon against the stand-in cluster, both
// in their own namespaces, called over gRPC from this process: an entry's
// layout as GetEntry shows it, a new EC pattern set by SetEntry and shown
// afterwards, an attribute change, and the inode record DumpInode reads by
// path and by entry id. The agent runs as root of its user namespace, so
// the root checks pass as on a real host.
#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/dumpinode.grpc.pb.h"
#include "proto/getentry.grpc.pb.h"
#include "proto/setattr.grpc.pb.h"
#include "proto/setentry.grpc.pb.h"

namespace entry_services_end_to_end_test {
namespace {

// One metadata server; a RAID-0 directory over four listed OSDs, an EC
// directory, and one storage server whose OSDs form EC group 1 (4+2).
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 -
osd 1 21 0 0
osd 2 21 0 0
osd 3 21 0 0
osd 4 21 0 0
osd 5 21 0 0
osd 6 21 0 0
ec 1 4 2 1 1,2,3,4,5,6
pool 1 default 1,2,3,4,5,6 - 1
entry dir /r 11 count=4 osds=1,2,3,4 location=1
entry dir /e 11 pattern=ec count=6 ec=4,2,4096 location=5
entry file /r/f 11
)";

class EntryServicesEndToEndTest : public AgentApiTest {
 protected:
  void SetUp() override { StartAgent(kCluster, "Nodes added. added_node_count=1, node_type=mds"); }

  PaskAgent::GetEntryResponse GetEntry(const std::string& path) {
    PaskAgent::GetEntryRequest request;
    request.set_path(path);
    PaskAgent::GetEntryResponse response;
    grpc::Status status = PaskAgent::GetEntry::NewStub(channel_)->GetEntry(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  PaskAgent::DumpInodeResponse Dump(const std::string& path, const std::string& entry_id) {
    PaskAgent::DumpInodeRequest request;
    request.set_path(path);
    request.set_entry_id(entry_id);
    request.set_type(PaskAgent::DumpInodeRequest::MDS);
    PaskAgent::DumpInodeResponse response;
    grpc::Status status = PaskAgent::DumpInode::NewStub(channel_)->DumpInode(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }
};

TEST_F(EntryServicesEndToEndTest, LayoutsShowAndAnEcPatternIsSet) {
  PaskAgent::GetEntryResponse r = GetEntry("/r");
  EXPECT_EQ(r.result().result(), "Get entry successfully.") << agent_.Log();
  EXPECT_EQ(r.meta_info().redundancy(), "Raid0");
  EXPECT_EQ(r.meta_info().node_id(), "mds.mds11.11");
  EXPECT_EQ(r.data_info().redundancy(), "Raid0");
  EXPECT_EQ(r.data_info().stripe_count(), "4/4");
  EXPECT_EQ(r.data_info().placement(), "[1,2,3,4]");
  EXPECT_EQ(r.data_info().data_location(), "Local");

  r = GetEntry("/e");
  EXPECT_EQ(r.data_info().redundancy(), "EC");
  EXPECT_EQ(r.data_info().ec_pattern(), "4,2");
  EXPECT_EQ(r.data_info().block_size(), 4096u);
  EXPECT_EQ(r.data_info().data_location(), "Invalid");

  r = GetEntry("");
  EXPECT_EQ(r.result().error_code(), 20u);
  EXPECT_EQ(r.result().result(), "No path specified");

  PaskAgent::SetEntryRequest set;
  set.set_path("/r");
  set.set_schema(PaskAgent::SetEntryRequest::EC);
  set.set_stripe_size("64K");
  set.set_ec_blocksize("4K");
  set.set_pool_id("default");
  PaskAgent::SetEntryResponse set_response;
  grpc::Status status = PaskAgent::SetEntry::NewStub(channel_)->SetEntry(Context().get(), set, &set_response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(set_response.result().result(), "SetEntry successfully, path=/r") << agent_.Log();

  r = GetEntry("/r");
  EXPECT_EQ(r.data_info().redundancy(), "EC");
  EXPECT_EQ(r.data_info().stripe_size(), "65536");
  EXPECT_EQ(r.data_info().stripe_count(), "4");
  EXPECT_EQ(r.data_info().ec_pattern(), "4,2");
  EXPECT_EQ(r.data_info().block_size(), 4096u);

  // A refused request still answers status OK.
  set.set_schema(PaskAgent::SetEntryRequest::RAID0);
  status = PaskAgent::SetEntry::NewStub(channel_)->SetEntry(Context().get(), set, &set_response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(set_response.result().error_code(), 1u);
  EXPECT_EQ(set_response.result().result(), "Failed to check set entry config.");
}

TEST_F(EntryServicesEndToEndTest, AttributesChangeAndInodesDump) {
  PaskAgent::SetAttrRequest attr;
  attr.set_path("/r/f");
  attr.set_access_mode("640");
  attr.set_uid(4294967295u);
  attr.set_gid(4294967295u);
  attr.set_atime_secs(100);
  attr.set_atime_nano(0);
  PaskAgent::SetAttrResponse attr_response;
  grpc::Status status = PaskAgent::SetAttr::NewStub(channel_)->SetAttr(Context().get(), attr, &attr_response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(attr_response.result().result(), "Set attr successfully") << agent_.Log();
  attr.set_access_mode("1777");
  status = PaskAgent::SetAttr::NewStub(channel_)->SetAttr(Context().get(), attr, &attr_response);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(attr_response.result().error_code(), 20u);
  EXPECT_EQ(attr_response.result().result(), "Invalid param!");

  PaskAgent::DumpInodeResponse d = Dump("/r", "");
  EXPECT_EQ(d.result().result(), "Dump inode successfully.") << agent_.Log();
  EXPECT_EQ(d.resp_info().mode(), 16877u);
  EXPECT_EQ(d.response_from(), "mds.mds11.11");
  const std::string eid = GetEntry("/r").meta_info().eid();
  EXPECT_EQ(d.command(), "dumpinode " + eid + " false");

  d = Dump("", eid);
  EXPECT_EQ(d.result().result(), "Dump inode successfully.");
  EXPECT_EQ(d.command(), "dumpinode " + eid);
  d = Dump("", "x y");
  EXPECT_EQ(d.result().error_code(), 20u);
  EXPECT_EQ(d.result().result(), "Failed to prepare dumpinode args");
}

}  // namespace
}  // namespace entry_services_end_to_end_test
