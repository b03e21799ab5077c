// The directory services of the real daemon against the stand-in cluster,
// both in their own namespaces, called over gRPC from this process: a tree
// made, listed, moved and removed whole in the stand-in's namespace, and
// the file system made at the root metadata server. The agent runs as root
// of its user namespace, so the privilege checks pass as on a real host.
#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include <string>
#include <vector>

#include "e2e/NamespaceSocket.h"
#include "proto/listdir.grpc.pb.h"
#include "proto/mkdir.grpc.pb.h"
#include "proto/mkfs.grpc.pb.h"
#include "proto/rename.grpc.pb.h"
#include "proto/rmdir.grpc.pb.h"
#include "support/AgentProcess.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartLimit(20000);
constexpr milliseconds kExitLimit(20000);
constexpr milliseconds kCallLimit(30000);
constexpr uint16_t kApiPort = 8000;

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /data 11
entry file /data/file 11
entry dir /other 11
)";

class DirectoryEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
    std::vector<std::string> sim_args = {"--mgr", "0", "--mgr-udp", "7000", "--mds", "0", "--cluster"};
    sim_args.push_back(agent_.Dir().Write("cluster.txt", kCluster));
    agent_.WithClusterSim(sim_args);
    agent_.Start(agent_.Args({"http_port=" + std::to_string(kApiPort)}));
    ASSERT_TRUE(agent_.WaitForLog("Grpc server start...", kStartLimit)) << agent_.Stderr() << agent_.Log();
    ASSERT_TRUE(agent_.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) << agent_.Log();
    int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
    ASSERT_GE(fd, 0);
    channel_ = grpc::CreateInsecureChannelFromFd("agent", fd);
  }

  void TearDown() override {
    if (agent_.Pid() <= 0 || agent_.ExitCode() >= 0) return;
    channel_.reset();
    agent_.Signal(SIGTERM);
    EXPECT_TRUE(agent_.Wait(kExitLimit));
  }

  static std::unique_ptr<grpc::ClientContext> Context() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + kCallLimit);
    return context;
  }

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

  AgentProcess agent_;
  std::shared_ptr<grpc::Channel> channel_;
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
  EXPECT_EQ(List("/data/new"),
            (std::vector<std::string>{"Listdir successfully. path=/data/new", "RegularFile moved"}));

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
