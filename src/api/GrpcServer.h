// GrpcServer: the module that serves the management API. A named thread
// ("grpcserver") that owns one object of each of the 30 service classes,
// builds a synchronous gRPC server with plain (insecure) credentials on the
// configured IPv4 address (ApiListener accepts its connections), keeps it
// running until the thread is asked to stop,
// and can stop and restart it while the agent runs (the network check stops
// it when the host's network is lost and starts it again when it returns).
//
// Threading: StartGrpc and StopGrpc may be called from any thread; the
// server mutex serialises them, so at most one server exists at a time.
// StopGrpc waits, holding the mutex, for the calls in progress. State() is
// read by any thread without the mutex. The service objects live as long as
// this object and survive restarts of the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "api/ApiEnv.h"
#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"

class ApiListener;

struct GrpcServerSettings {
  // The IPv4 address the server listens on; all of them by default.
  std::string bind_address = "0.0.0.0";
  // The configuration's http_port; 0 lets the system choose a free port
  // (see BoundPort).
  int32_t port = 8000;
  // How long a stop lets the calls in progress finish before the library
  // cancels them (their waits then end); below the 2000 ms in which a module
  // is expected to end at stop.
  std::chrono::milliseconds shutdown_deadline{1500};
};

class GrpcServer : public Thread {
 public:
  static constexpr int32_t kStateStopped = 1;
  static constexpr int32_t kStateStarted = 2;

  // Creates the service objects; builds no server yet. `env` outlives this.
  GrpcServer(GrpcServerSettings settings, ApiEnv& env);
  ~GrpcServer() override;

  // Builds and starts the server unless one runs. `network_restored` only
  // selects the log line. When the server cannot be built (the port is
  // taken, the address is no IPv4 address), no server exists, the state stays stopped, an error is logged,
  // and a later call tries again.
  void StartGrpc(bool network_restored);
  // Shuts a running server down (calls in progress get the shutdown
  // deadline to finish, then are cancelled) and deletes it; nothing without
  // one. `network_failed` adds the warning line.
  void StopGrpc(bool network_failed);

  int32_t State() const { return state_.load(); }
  // The port the running server listens on; 0 while none runs.
  int32_t BoundPort() const { return bound_port_.load(); }
  // "<bind address>:<port>".
  std::string ListenAddress() const;

 protected:
  void Run() override;

 private:
  // Constant after construction.
  const GrpcServerSettings settings_;
  // In the order the server registers them.
  std::vector<std::unique_ptr<grpc::Service>> services_;

  // All three exist together. The listener hands its connections to the
  // acceptor, which belongs to the server.
  Mutex server_mutex_;
  std::unique_ptr<ApiListener> listener_ GUARDED_BY(server_mutex_);
  std::unique_ptr<grpc::Server> server_ GUARDED_BY(server_mutex_);
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_ GUARDED_BY(server_mutex_);

  // Thread-safe by itself.
  std::atomic<int32_t> state_{kStateStopped};
  std::atomic<int32_t> bound_port_{0};
};
