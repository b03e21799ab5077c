// AclImpl: the Acl service of the management API (add, list and delete
// client-access rules). Each method hands its request to its work on the API
// request queue, waits for it and answers with the work's code and text
// with status OK (HandOverWithResultText: a call refused for load, cancelled
// or past its deadline ends with that status instead). The methods check
// nothing but what the hand-over checks for every method: every other
// verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/acl.grpc.pb.h"

class AclImpl : public PaskAgent::Acl::Service {
 public:
  explicit AclImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddAcl(grpc::ServerContext* context, const PaskAgent::AddAclRequest* request,
                      PaskAgent::AddAclResponse* response) override;
  grpc::Status ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                       PaskAgent::ListAclResponse* response) override;
  grpc::Status DeleteAcl(grpc::ServerContext* context, const PaskAgent::DeleteAclRequest* request,
                         PaskAgent::DeleteAclResponse* response) override;

 private:
  ApiEnv& env_;
};
