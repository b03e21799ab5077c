// DeviceMutator: the socket mutator that binds every socket of a gRPC
// channel to one network interface (SO_BINDTODEVICE). gRPC owns a record
// once it is passed in the channel arguments and frees it through
// MyMutateDestroy.
//
// Threading: gRPC calls the callbacks from any of its threads; a record is
// never changed after it is made.
#pragma once

#include <grpc/impl/codegen/grpc_types.h>

#include <string>

struct grpc_mutate_socket_info;

namespace etcd {

// A new record holding a copy of `device`, for
// grpc::ChannelArguments::SetSocketMutator, which takes it over.
grpc_socket_mutator* NewDeviceMutator(const std::string& device);

// The interface name a record holds.
const std::string& MutatorDevice(grpc_socket_mutator* mutator);

// Orders records by their interface name; 0 only for equal names. gRPC
// shares a connection between channels whose arguments compare equal, so
// channels bound to different interfaces must never compare equal.
int MyMutateCompare(grpc_socket_mutator* a, grpc_socket_mutator* b);

// Frees the name and the record.
void MyMutateDestroy(grpc_socket_mutator* mutator);

// Binds the socket to the record's interface; true when the option was set.
bool MyMutateFd2(const grpc_mutate_socket_info* info, grpc_socket_mutator* mutator);

}  // namespace etcd
