// ListOsdsImpl: the ListOsds service of the management API. The method hands
// the request to a ListOsdsWork on the API request queue and waits for it;
// the work writes the whole answer, its result record included. The method
// derives only the type's validity (OSS 0 or MDS 1) and the listing's node
// type (1 for MDS, else 2); every verdict is the work's. It answers status
// OK (a call refused for load, cancelled or past its deadline ends with that
// status instead).
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/listosds.grpc.pb.h"

class ListOsdsImpl : public PaskAgent::ListOsds::Service {
 public:
  explicit ListOsdsImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListOsds(grpc::ServerContext* context, const PaskAgent::ListOsdsRequest* request,
                        PaskAgent::ListOsdsResponse* response) override;

 private:
  ApiEnv& env_;
};
