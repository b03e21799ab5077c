// ListDirImpl: the ListDir service of the management API. Its method hands
// the request to its work on the API request queue, waits for it and
// answers with the work's code and text in the response's ResMes and the
// listed entries, with status OK (HandOverWithResultText); a call refused for load, cancelled or
// past its deadline ends with that status instead. The method checks
// nothing but what the hand-over checks for every method: every other
// verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/listdir.grpc.pb.h"

class ListDirImpl : public PaskAgent::ListDir::Service {
 public:
  explicit ListDirImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListDir(grpc::ServerContext* context, const PaskAgent::ListDirRequest* request,
                      PaskAgent::ListDirResponse* response) override;

 private:
  ApiEnv& env_;
};
