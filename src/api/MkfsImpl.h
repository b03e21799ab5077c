// MkfsImpl: the Mkfs service of the management API. Its method hands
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
#include "proto/mkfs.grpc.pb.h"

class MkfsImpl : public PaskAgent::Mkfs::Service {
 public:
  explicit MkfsImpl(ApiEnv& env) : env_(env) {}

  grpc::Status Mkfs(grpc::ServerContext* context, const PaskAgent::MkfsRequest* request,
                      PaskAgent::MkfsResponse* response) override;

 private:
  ApiEnv& env_;
};
