// AddECGroupImpl: the AddECGroup service of the management API (creating
// erasure-code groups of storage OSDs). The method hands its request to its
// work on the API request queue and waits for it; the work writes the whole
// answer, its outcome included, and the call ends with status OK
// (HandOverFilledByWork: a call refused for load, cancelled or past its
// deadline ends with that status instead). A request without a group
// description reaches the work as an all-zero one.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/addecgroup.grpc.pb.h"

class AddECGroupImpl : public PaskAgent::AddECGroup::Service {
 public:
  explicit AddECGroupImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddECGroup(grpc::ServerContext* context, const PaskAgent::AddECGroupRequest* request,
                          PaskAgent::AddECGroupResponse* response) override;

 private:
  ApiEnv& env_;
};
