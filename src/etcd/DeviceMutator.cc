#include "etcd/DeviceMutator.h"

#include <sys/socket.h>

#include "etcd/GrpcSocketMutator.h"

namespace etcd {
namespace {

// The record gRPC holds: its header first, so a pointer to the header is a
// pointer to the record.
struct DeviceMutatorRecord : grpc_socket_mutator {
  std::string device;
};

// No plain descriptor callback: gRPC calls mutate_fd_2 when it is set.
const grpc_socket_mutator_vtable kDeviceMutatorVtable = {nullptr, MyMutateCompare, MyMutateDestroy, MyMutateFd2};

DeviceMutatorRecord* AsRecord(grpc_socket_mutator* mutator) { return static_cast<DeviceMutatorRecord*>(mutator); }

}  // namespace

grpc_socket_mutator* NewDeviceMutator(const std::string& device) {
  auto* record = new DeviceMutatorRecord();
  record->device = device;
  grpc_socket_mutator_init(record, &kDeviceMutatorVtable);
  return record;
}

const std::string& MutatorDevice(grpc_socket_mutator* mutator) { return AsRecord(mutator)->device; }

int MyMutateCompare(grpc_socket_mutator* a, grpc_socket_mutator* b) {
  int order = AsRecord(a)->device.compare(AsRecord(b)->device);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void MyMutateDestroy(grpc_socket_mutator* mutator) { delete AsRecord(mutator); }

bool MyMutateFd2(const grpc_mutate_socket_info* info, grpc_socket_mutator* mutator) {
  const std::string& device = AsRecord(mutator)->device;
  return setsockopt(info->fd, SOL_SOCKET, SO_BINDTODEVICE, device.data(), static_cast<socklen_t>(device.size())) == 0;
}

}  // namespace etcd
