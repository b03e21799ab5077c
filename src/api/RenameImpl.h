// RenameImpl: the Rename service of the management API. Its method hands
// the request to its work on the API request queue, waits for it and
// answers with the ResMes the work wrote (HandOverCancelOnError:
// the rename work leaves the code at 0, so the status is OK); a call refused for load, cancelled or
// past its deadline ends with that status instead. The method checks
// nothing but what the hand-over checks for every method: every other
// verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/rename.grpc.pb.h"

class RenameImpl : public PaskAgent::Rename::Service {
 public:
  explicit RenameImpl(ApiEnv& env) : env_(env) {}

  grpc::Status Rename(grpc::ServerContext* context, const PaskAgent::RenameRequest* request,
                      PaskAgent::RenameResponse* response) override;

 private:
  ApiEnv& env_;
};
