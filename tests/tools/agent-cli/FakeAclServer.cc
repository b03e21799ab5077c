/*
 * Runs a gRPC server inside the test process that holds nothing but the Acl service. The
 * constructor starts it and works out the address that clients need; the destructor stops it. Each
 * handler first raises the shared call count, which is atomic because gRPC runs handlers on its
 * own threads, and then answers, fails or waits.
 */
#include "FakeAclServer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

FakeAclServer::FakeAclServer() {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose. The chosen number is written to port during BuildAndStart, so
  // the address can only be put together after it.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service_);
  server_ = builder.BuildAndStart();
  address_ = "127.0.0.1:" + std::to_string(port);
}

FakeAclServer::~FakeAclServer() {
  // Calls still running get five seconds to finish and are then cancelled, which also ends a
  // waiting AddAcl.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

grpc::Status FakeAclServer::Service::AddAcl(grpc::ServerContext* context, const PaskAgent::AddAclRequest*,
                                            PaskAgent::AddAclResponse*) {
  ++calls;
  // Held until the caller's deadline cancels the call, at most 20 s.
  (void)WaitUntil([context] { return context->IsCancelled(); }, std::chrono::milliseconds(20000));
  return grpc::Status::CANCELLED;
}

grpc::Status FakeAclServer::Service::ListAcl(grpc::ServerContext*, const PaskAgent::ListAclRequest* request,
                                             PaskAgent::ListAclResponse* response) {
  ++calls;
  response->mutable_result()->set_error_code(0);
  response->mutable_result()->set_result(kListText);
  PaskAgent::AclInfo* info = response->add_acl_info_list();
  info->set_path(request->path());
  info->set_response(kRuleText);
  return grpc::Status::OK;
}

grpc::Status FakeAclServer::Service::DeleteAcl(grpc::ServerContext*, const PaskAgent::DeleteAclRequest*,
                                               PaskAgent::DeleteAclResponse*) {
  ++calls;
  return grpc::Status(grpc::StatusCode::CANCELLED, kDeleteFailure);
}
