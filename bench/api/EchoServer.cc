#include "EchoServer.h"

#include <grpcpp/security/server_credentials.h>

#include "api/ApiServerOptions.h"

grpc::Status EchoServer::EchoAcl::ListAcl(grpc::ServerContext*, const PaskAgent::ListAclRequest* request,
                                          PaskAgent::ListAclResponse* response) {
  response->mutable_result()->set_error_code(0);
  response->mutable_result()->set_result(request->path());
  return grpc::Status::OK;
}

EchoServer::EchoServer() {
  grpc::ResourceQuota quota;
  grpc::ServerBuilder builder;
  ApplyApiServerOptions(builder, quota);
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(&service_);
  server_ = builder.BuildAndStart();
  if (!server_) port_ = 0;
}

EchoServer::~EchoServer() {
  if (server_) server_->Shutdown();
}
