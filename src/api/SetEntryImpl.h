// SetEntryImpl: the SetEntry service of the management API, which sets the stripe pattern of a directory.
// Its method hands the request to SetEntryWork on the API request queue, waits
// for it and answers as HandOverCancelOnError: status OK when the work
// left code 0 in the error slot, CANCELLED otherwise; the work always leaves
// 0, so the outcome travels in the response's ResMes (a call refused for load,
// cancelled or past its deadline ends with that status instead). The method
// checks nothing itself: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/setentry.grpc.pb.h"

class SetEntryImpl : public PaskAgent::SetEntry::Service {
 public:
  explicit SetEntryImpl(ApiEnv& env) : env_(env) {}

  grpc::Status SetEntry(grpc::ServerContext* context, const PaskAgent::SetEntryRequest* request,
                        PaskAgent::SetEntryResponse* response) override;

 private:
  ApiEnv& env_;
};
