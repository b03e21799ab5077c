// SetAttrImpl: the SetAttr service of the management API, which sets an entry's mode, owner and times.
// Its method hands the request to SetAttrWork on the API request queue, waits
// for it and answers as HandOverFilledByWork: the work fills the whole
// response, ResMes included; status OK (a call refused for load,
// cancelled or past its deadline ends with that status instead). The method
// checks nothing itself: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/setattr.grpc.pb.h"

class SetAttrImpl : public PaskAgent::SetAttr::Service {
 public:
  explicit SetAttrImpl(ApiEnv& env) : env_(env) {}

  grpc::Status SetAttr(grpc::ServerContext* context, const PaskAgent::SetAttrRequest* request,
                       PaskAgent::SetAttrResponse* response) override;

 private:
  ApiEnv& env_;
};
