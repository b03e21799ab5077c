// AddGroupImpl: the AddGroup service of the management API (creating mirror
// groups of metadata nodes). The method hands its request to its work on
// the API request queue and waits for it; the work writes the whole answer,
// its outcome included, and the call ends with status OK
// (HandOverFilledByWork: a call refused for load, cancelled or past its
// deadline ends with that status instead). The method checks no field: the
// work does.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/addgroup.grpc.pb.h"

class AddGroupImpl : public PaskAgent::AddGroup::Service {
 public:
  explicit AddGroupImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddGroup(grpc::ServerContext* context, const PaskAgent::AddGroupRequest* request,
                        PaskAgent::AddGroupResponse* response) override;

 private:
  ApiEnv& env_;
};
