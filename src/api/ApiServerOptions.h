// ApiServerOptions: the tuning of a management-API server: request threads
// of its resource quota, completion queues and pollers of the synchronous
// server, and the stream and keep-alive limits of its channels. GrpcServer
// builds every server with it; anything that must behave like the agent's
// API server (a baseline to compare it with) uses it too.
//
// Threading: no state; call on the thread that builds the server.
#pragma once

#include <cstddef>

#include <grpcpp/resource_quota.h>
#include <grpcpp/server_builder.h>

// The thread limit of the server's resource quota: every call being
// served, and every polling thread, takes one.
inline constexpr size_t kApiRequestThreads = 128;
// The completion queues of the synchronous server, each polled by a thread
// of its own.
inline constexpr size_t kApiCompletionQueues = 16;

// Sets the synchronous-server options and the channel arguments on
// `builder`, the thread limit on `quota`, and hands `quota` to `builder`.
// The listening port, credentials and services are the caller's.
void ApplyApiServerOptions(grpc::ServerBuilder& builder, grpc::ResourceQuota& quota);
