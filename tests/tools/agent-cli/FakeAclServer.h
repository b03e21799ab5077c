// FakeAclServer: a gRPC server on an ephemeral loopback port that serves the
// Acl service only. ListAcl answers with one rule for the asked path, DeleteAcl
// fails with status CANCELLED and a message, AddAcl holds the call until the
// caller gives up (bounded), and every other method of the API is unknown to
// the server. Calls are counted. Thread-safe; the server stops on destruction.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <grpcpp/server.h>

#include "proto/acl.grpc.pb.h"

class FakeAclServer {
 public:
  static constexpr const char* kRuleText = "10.1.2.[5-9]      ro";
  static constexpr const char* kListText = "List acl successfully";
  static constexpr const char* kDeleteFailure = "the rule is in use";

  FakeAclServer();
  ~FakeAclServer();

  // "127.0.0.1:<port>".
  const std::string& Address() const { return address_; }
  int Calls() const { return service_.calls.load(); }

 private:
  class Service : public PaskAgent::Acl::Service {
   public:
    grpc::Status AddAcl(grpc::ServerContext* context, const PaskAgent::AddAclRequest* request,
                        PaskAgent::AddAclResponse* response) override;
    grpc::Status ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                         PaskAgent::ListAclResponse* response) override;
    grpc::Status DeleteAcl(grpc::ServerContext* context, const PaskAgent::DeleteAclRequest* request,
                           PaskAgent::DeleteAclResponse* response) override;
    std::atomic<int> calls{0};
  };

  Service service_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};
