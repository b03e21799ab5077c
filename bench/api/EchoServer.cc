/*
 * Answers ListAcl on a loopback port in one of two ways. Without a queue the request thread echoes
 * the path itself; with one, the handler hands an EchoWork to the queue, and the work fills in the
 * result text and error code before it raises the counter.
 */
#include "EchoServer.h"

#include <string>
#include <utility>

#include <grpcpp/security/server_credentials.h>

#include "api/ApiServerOptions.h"
#include "api/HandOver.h"

namespace {

// The work of the hand-off baselines: the echo or the body's answer, then
// the count, as the agent's works end.
class EchoWork : public Work {
 public:
  EchoWork(std::string* result, LormErr* err, SynchronizedCounter* counter, std::string path,
           const EchoServer::Body* body)
      : result_(result), err_(err), counter_(counter), path_(std::move(path)), body_(body) {}

  void Process(char*, unsigned, char*, unsigned) override {
    // An empty std::function tests false, so a server given a queue but no body echoes the path.
    if (*body_) {
      *err_ = (*body_)(path_, result_);
    } else {
      *err_ = LormErr_OK;
      *result_ = path_;
    }
    // Last, so that a waiter on the counter finds both outputs written.
    counter_->IncCount();
  }

 private:
  std::string* const result_;
  LormErr* const err_;
  SynchronizedCounter* const counter_;
  const std::string path_;
  // Points at the service's own body, which must outlive the work.
  const EchoServer::Body* const body_;
};

}  // namespace

grpc::Status EchoServer::EchoAcl::ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                                          PaskAgent::ListAclResponse* response) {
  if (queue_) {
    return HandOverWithResultText(
        ApiQueue{*queue_, calls_}, context, *request, response,
        [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListAclResponse*) {
          return new EchoWork(result, err, counter, request->path(), &body_);
        });
  }
  response->mutable_result()->set_error_code(0);
  response->mutable_result()->set_result(request->path());
  return grpc::Status::OK;
}

EchoServer::EchoServer(MultiWorkQueue* queue, Body body) : service_(queue, std::move(body)) {
  grpc::ResourceQuota quota;
  grpc::ServerBuilder builder;
  ApplyApiServerOptions(builder, quota);
  // Port 0 lets the system choose; BuildAndStart stores the choice in port_.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(&service_);
  server_ = builder.BuildAndStart();
  // EchoProcess::Start takes a zero port as a failed start.
  if (!server_) port_ = 0;
}

EchoServer::~EchoServer() {
  // Waits for running calls, so the queue's workers must outlive the server.
  if (server_) server_->Shutdown();
}
