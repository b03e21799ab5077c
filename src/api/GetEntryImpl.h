// GetEntryImpl: the GetEntry service of the management API, which shows one entry's metadata owner and data layout.
// Its method hands the request to GetEntryWork on the API request queue, waits
// for it and answers as HandOverFilledByWork: the work fills the whole
// response, ResMes included; status OK (a call refused for load,
// cancelled or past its deadline ends with that status instead). The method
// checks nothing itself: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/getentry.grpc.pb.h"

class GetEntryImpl : public PaskAgent::GetEntry::Service {
 public:
  explicit GetEntryImpl(ApiEnv& env) : env_(env) {}

  grpc::Status GetEntry(grpc::ServerContext* context, const PaskAgent::GetEntryRequest* request,
                        PaskAgent::GetEntryResponse* response) override;

 private:
  ApiEnv& env_;
};
