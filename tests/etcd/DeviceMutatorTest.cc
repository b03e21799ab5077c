#include "etcd/DeviceMutator.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "etcd/Client.h"
#include "etcd/EtcdCluster.h"
#include "etcd/FakeApp.h"
#include "etcd/GrpcSocketMutator.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

struct MutatorDeleter {
  void operator()(grpc_socket_mutator* mutator) const { etcd::MyMutateDestroy(mutator); }
};
using MutatorPtr = std::unique_ptr<grpc_socket_mutator, MutatorDeleter>;

MutatorPtr Make(const std::string& device) { return MutatorPtr(etcd::NewDeviceMutator(device)); }

TEST(DeviceMutatorTest, EqualOnlyForEqualDevices) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"lo", "lo", 0}, {"eth0", "eth1", -1}, {"eth1", "eth0", 1}, {"eth0", "eth0.5", -1}};
  for (const auto& c : cases) {
    auto a = Make(c.a);
    auto b = Make(c.b);
    EXPECT_EQ(etcd::MyMutateCompare(a.get(), b.get()), c.order) << c.a << " " << c.b;
    EXPECT_EQ(etcd::MutatorDevice(a.get()), c.a);
  }
}

TEST(DeviceMutatorTest, BindsTheSocketToTheDevice) {
  struct Case {
    const char* device;
    bool bound;
  } cases[] = {{"lo", true}, {"nosuchdev0", false}};
  for (const auto& c : cases) {
    auto mutator = Make(c.device);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    grpc_mutate_socket_info info{fd, GRPC_FD_CLIENT_CONNECTION_USAGE};
    EXPECT_EQ(etcd::MyMutateFd2(&info, mutator.get()), c.bound) << c.device;
    if (c.bound) {
      char name[16] = {};
      socklen_t len = sizeof(name);
      ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
      EXPECT_STREQ(name, c.device);
    }
    close(fd);
  }
}

// Set in the environment of the test binary run again inside a network
// namespace of its own.
constexpr char kInsideEnv[] = "LORM_ETCD_INSIDE_NETNS";
constexpr auto kNamespaceLimit = std::chrono::seconds(180);

// A user and network namespace (and a pid namespace, so that the etcd
// member dies with the inner run) around `argv`; its exit code, or -1 when
// it ran too long.
int RunInNetNamespace(std::vector<std::string> argv, const std::vector<std::string>& env, const TempDir& dir,
                      std::string* out) {
  std::vector<std::string> all = {"unshare", "--user", "--map-root-user", "--net", "--pid", "--fork",
                                  "--kill-child"};
  all.insert(all.end(), argv.begin(), argv.end());
  pid_t pid = SpawnInGroup(all, env, dir.File("ns.out"), dir.File("ns.err"));
  if (pid < 0) return -1;
  int code = WaitExit(pid, kNamespaceLimit);
  if (code == -1) KillGroup(pid);
  if (out != nullptr) *out = ReadWholeFile(dir.File("ns.out")) + ReadWholeFile(dir.File("ns.err"));
  return code;
}

TEST(DeviceMutatorTest, BoundChannelsInANetworkNamespace) {
  if (getenv(kInsideEnv) != nullptr) GTEST_SKIP() << "already inside the namespace";
  TempDir dir;
  if (RunInNetNamespace({"true"}, {}, dir, nullptr) != 0)
    GTEST_SKIP() << "unprivileged user and network namespaces are not available";
  char self[4096] = {};
  ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(len, 0);
  std::string output;
  // The inner run's exit can race gRPC's own thread pool, which the leak
  // checker then reports as gRPC's allocations; the same client code runs
  // under the leak checker in this process's other tests.
  int code = RunInNetNamespace({self, "--gtest_filter=DeviceBindingInsideNamespace.*"},
                               {std::string(kInsideEnv) + "=1", "ASAN_OPTIONS=detect_leaks=0"}, dir, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

// The half of the test above that runs inside the namespace: a veth pair
// beside loopback, and one etcd member listening on loopback only.
TEST(DeviceBindingInsideNamespace, VethEndCannotReachTheLoopbackMember) {
  if (getenv(kInsideEnv) == nullptr) GTEST_SKIP() << "runs inside DeviceMutatorTest.BoundChannelsInANetworkNamespace";
  ASSERT_EQ(std::system("ip link set lo up && ip link add lv0 type veth peer name lv1 && "
                        "ip addr add 10.77.0.1/24 dev lv0 && ip link set lv0 up && ip link set lv1 up"),
            0);
  AbstractApp::did_runtime_check_ = true;
  FakeApp app;
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  const std::string& ep = etcd.Endpoints()[0];
  etcd::Client::Settings settings;
  settings.uris = etcd.Uris();
  settings.timeout_sec = 2;
  settings.app = &app;
  etcd::Client client(std::move(settings));

  struct Case {
    std::vector<std::string> devices;
    std::vector<bool> ready;
  } cases[] = {
      {{"lv0"}, {false}},
      {{"lo"}, {true}},
      // With loopback's connection open, a channel bound to the veth end
      // must not borrow it.
      {{"lo", "lv0"}, {true, false}},
      {{"lv0", "lo"}, {false, true}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<grpc::Channel>> held;
    for (size_t i = 0; i < c.devices.size(); ++i) {
      auto channel = client.Connect(ep, c.devices[i]);
      EXPECT_EQ(channel != nullptr, c.ready[i]) << c.devices[i] << " (" << i << ")";
      held.push_back(std::move(channel));
    }
  }
  // The veth end's subnet does not hold the member, so the endpoint gets
  // the default channel.
  app.AddNic("lv0", IpAddr::V4(10, 77, 0, 1), 24);
  std::set<std::string> devices;
  client.GetDevices(ep, &devices);
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(client.Init());
}

}  // namespace
