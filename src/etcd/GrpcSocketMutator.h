// GrpcSocketMutator: the socket-mutator record and its callback table as
// gRPC 1.51 lays them out. gRPC's public headers name the record but keep it
// opaque, and leave out the table and grpc_socket_mutator_init, which the
// library exports with C++ linkage; the build refuses any other gRPC version.
// This is the only file that reaches into gRPC's internals, and only
// DeviceMutator.cc includes it.
#pragma once

#include <grpc/impl/codegen/grpc_types.h>
#include <grpc/support/sync.h>

typedef enum {
  GRPC_FD_CLIENT_CONNECTION_USAGE,
  GRPC_FD_SERVER_LISTENER_USAGE,
  GRPC_FD_SERVER_CONNECTION_USAGE,
} grpc_fd_usage;

struct grpc_mutate_socket_info {
  int fd;
  grpc_fd_usage usage;
};

struct grpc_socket_mutator_vtable {
  bool (*mutate_fd)(int fd, grpc_socket_mutator* mutator);
  int (*compare)(grpc_socket_mutator* a, grpc_socket_mutator* b);
  void (*destroy)(grpc_socket_mutator* mutator);
  bool (*mutate_fd_2)(const grpc_mutate_socket_info* info, grpc_socket_mutator* mutator);
};

struct grpc_socket_mutator {
  const grpc_socket_mutator_vtable* vtable;
  gpr_refcount refcount;
};

void grpc_socket_mutator_init(grpc_socket_mutator* mutator, const grpc_socket_mutator_vtable* vtable);
