// GetQosSlaImpl: the GetQosSla service of the management API (the measured
// service level of QoS directories). The method hands its request to its
// work on the API request queue and waits for it; the work writes the whole
// answer, its outcome included, and the call ends with status OK
// (HandOverFilledByWork: a call refused for load, cancelled or past its
// deadline ends with that status instead). An empty path asks for every
// directory.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/getqossla.grpc.pb.h"

class GetQosSlaImpl : public PaskAgent::GetQosSla::Service {
 public:
  explicit GetQosSlaImpl(ApiEnv& env) : env_(env) {}

  grpc::Status GetQosSla(grpc::ServerContext* context, const PaskAgent::GetQosSlaRequest* request,
                         PaskAgent::GetQosSlaResponse* response) override;

 private:
  ApiEnv& env_;
};
