// EchoServer: the baselines the agent's API is measured against: gRPC
// servers built exactly as the agent's (ApiServerOptions: the same resource
// quota, synchronous-server options and channel arguments, plain
// credentials) whose Acl service answers ListAcl by echoing the requested
// path as the result text.
//
//   EchoServer()        answers at once on the request thread;
//   EchoServer(queue)   hands each call to a work on `queue` and waits for
//                       it (HandOverWithResultText), as the agent's Acl
//                       service does, without the exchange with the
//                       management server.
//   EchoServer(queue, body)  as the second, with a work that answers with
//                       what `body` returns (the plain client's round trips
//                       to the management server, PlainMgrClient).
//
// What the agent spends beyond the first is the hand-off and its work; beyond
// the second, the work: the master lookup and the exchange with the
// management server; beyond the third, what its own road adds to the same
// round trips.
//
// Threading: the service keeps no state; calls run on the library's request
// threads, works on the queue's workers. Construction and destruction on one
// thread; the queue's workers run as long as the server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/server.h>

#include "api/ApiCallBound.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/toolkit/LormErr.h"
#include "proto/acl.grpc.pb.h"

class EchoServer {
 public:
  // What a queued work answers for a requested path: the error code, with
  // the result text in `result`.
  using Body = std::function<LormErr(const std::string& path, std::string* result)>;

  // Listens on 127.0.0.1 on a free port; Port() is 0 when the server could
  // not be built. `queue`, when given, outlives the server; without a body
  // its works echo the path.
  explicit EchoServer(MultiWorkQueue* queue = nullptr, Body body = {});
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int Port() const { return port_; }

 private:
  class EchoAcl : public PaskAgent::Acl::Service {
   public:
    EchoAcl(MultiWorkQueue* queue, Body body) : queue_(queue), body_(std::move(body)) {}
    grpc::Status ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                         PaskAgent::ListAclResponse* response) override;

   private:
    MultiWorkQueue* const queue_;
    const Body body_;
    // The load bound stays out of the way of the benchmark's callers.
    ApiCallBound calls_{1 << 20};
  };

  EchoAcl service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};
