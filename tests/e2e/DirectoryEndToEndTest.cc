// The directory services of the real daemon against the stand-in cluster,
// both in their own namespaces, called over gRPC from this process: a tree
// made, listed, moved and removed whole in the stand-in's namespace, and
// the file system made at the root metadata server. The agent runs as root
// of its user namespace, so the privilege checks pass as on a real host.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/listdir.grpc.pb.h"
#include "proto/mkdir.grpc.pb.h"
#include "proto/mkfs.grpc.pb.h"
#include "proto/rename.grpc.pb.h"
#include "proto/rmdir.grpc.pb.h"

namespace directory_end_to_end_test {
namespace {

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /data 11
entry file /data/file 11
entry dir /other 11
)";

class DirectoryEndToEndTest : public AgentApiTest {
 protected:
  void SetUp() override { StartAgent(kCluster, "Nodes added. added_node_count=1, node_type=mds"); }

  // "type name" of every entry of `path`, after the result's text.
  std::vector<std::string> List(const std::string& path) {
    PaskAgent::ListDirRequest request;
    request.set_path(path);
    PaskAgent::ListDirResponse response;
    grpc::Status status = PaskAgent::ListDir::NewStub(channel_)->ListDir(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> out{response.result().result()};
    for (const auto& info : response.listdir_info_list()) out.push_back(info.entry_types() + " " + info.entry_names());
    return out;
  }
};

TEST_F(DirectoryEndToEndTest, ATreeIsMadeListedMovedAndRemoved) {
  EXPECT_EQ(List("/"), (std::vector<std::string>{"Listdir successfully. path=/", "Directory data", "Directory other"}));

  PaskAgent::MkDirRequest mkdir;
  mkdir.set_path("/data/new");
  mkdir.set_access_mode("755");
  PaskAgent::MkDirResponse made;
  ASSERT_TRUE(PaskAgent::MkDir::NewStub(channel_)->MkDir(Context().get(), mkdir, &made).ok());
  EXPECT_EQ(made.result().result(), "Make dir successfully.");
  ASSERT_TRUE(PaskAgent::MkDir::NewStub(channel_)->MkDir(Context().get(), mkdir, &made).ok());
  EXPECT_EQ(made.result().error_code(), 7u);
  EXPECT_EQ(made.result().result(), "Node encountered an error. err=AlreadyExist");

  PaskAgent::RenameRequest rename;
  rename.set_from_path("/data/file");
  rename.set_to_path("/data/new/moved");
  PaskAgent::RenameResponse renamed;
  ASSERT_TRUE(PaskAgent::Rename::NewStub(channel_)->Rename(Context().get(), rename, &renamed).ok());
  EXPECT_EQ(renamed.result().result(), "Rename successfully");
  EXPECT_EQ(List("/data/new"), (std::vector<std::string>{"Listdir successfully. path=/data/new", "RegularFile moved"}));

  PaskAgent::RmDirRequest rmdir;
  rmdir.add_path("/data");
  PaskAgent::RmDirResponse removed;
  ASSERT_TRUE(PaskAgent::RmDir::NewStub(channel_)->RmDir(Context().get(), rmdir, &removed).ok());
  EXPECT_EQ(removed.result().result(), "Failed to remove dir err=NotEmpty");
  rmdir.set_remove_recursively(true);
  ASSERT_TRUE(PaskAgent::RmDir::NewStub(channel_)->RmDir(Context().get(), rmdir, &removed).ok());
  EXPECT_EQ(removed.result().result(), "RmDir successfully.");
  EXPECT_EQ(List("/"), (std::vector<std::string>{"Listdir successfully. path=/", "Directory other"}));

  PaskAgent::MkfsResponse mkfs;
  ASSERT_TRUE(PaskAgent::Mkfs::NewStub(channel_)->Mkfs(Context().get(), PaskAgent::MkfsRequest(), &mkfs).ok());
  EXPECT_EQ(mkfs.result().result(), "Mk file system successfully");
}

}  // namespace
}  // namespace directory_end_to_end_test
