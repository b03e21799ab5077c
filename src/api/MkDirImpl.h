// MkDirImpl: the MkDir service of the management API. Its method hands
// the request to its work on the API request queue, waits for it and
// answers with the ResMes the work wrote, with status OK
// (HandOverFilledByWork); a call refused for load, cancelled or
// past its deadline ends with that status instead. The method checks
// nothing but what the hand-over checks for every method: every other
// verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/mkdir.grpc.pb.h"

class MkDirImpl : public PaskAgent::MkDir::Service {
 public:
  explicit MkDirImpl(ApiEnv& env) : env_(env) {}

  grpc::Status MkDir(grpc::ServerContext* context, const PaskAgent::MkDirRequest* request,
                      PaskAgent::MkDirResponse* response) override;

 private:
  ApiEnv& env_;
};
