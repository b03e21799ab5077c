// EchoServer: the baseline the agent's API is measured against: a gRPC
// server built exactly as the agent's (ApiServerOptions: the same resource
// quota, synchronous-server options and channel arguments, plain
// credentials) whose Acl service answers ListAcl at once on the request
// thread, echoing the requested path as the result text. What the agent
// spends beyond it is its own: the hand-off to a worker, the master lookup,
// the exchange with the management server.
//
// Threading: the service keeps no state; calls run on the library's request
// threads. Construction and destruction on one thread.
#pragma once

#include <memory>

#include <grpcpp/server.h>

#include "proto/acl.grpc.pb.h"

class EchoServer {
 public:
  // Listens on 127.0.0.1 on a free port; Port() is 0 when the server could
  // not be built.
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int Port() const { return port_; }

 private:
  class EchoAcl : public PaskAgent::Acl::Service {
   public:
    grpc::Status ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                         PaskAgent::ListAclResponse* response) override;
  };

  EchoAcl service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};
