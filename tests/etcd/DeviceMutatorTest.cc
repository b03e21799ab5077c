#include "etcd/DeviceMutator.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "etcd/GrpcSocketMutator.h"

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

}  // namespace
