// CidrPriorityImpl: the CidrPriority service of the management API (read and
// replace the cluster's CIDR priority list). Each method hands its request to
// its work on the API request queue and waits for it; the work fills the
// whole response, and the call answers with status OK
// (HandOverFilledByWork: a call refused for load, cancelled or past its
// deadline ends with that status instead). The methods check nothing: the
// value is the management node's to judge.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/cidrpriority.grpc.pb.h"

class CidrPriorityImpl : public PaskAgent::CidrPriority::Service {
 public:
  explicit CidrPriorityImpl(ApiEnv& env) : env_(env) {}

  grpc::Status GetCidrPriority(grpc::ServerContext* context, const PaskAgent::GetCidrPriRequest* request,
                               PaskAgent::GetCidrPriResponse* response) override;
  grpc::Status SetCidrPriority(grpc::ServerContext* context, const PaskAgent::SetCidrPriRequest* request,
                               PaskAgent::SetCidrPriResponse* response) override;

 private:
  ApiEnv& env_;
};
