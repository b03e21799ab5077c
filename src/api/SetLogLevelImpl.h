// SetLogLevelImpl: the SetLogLevel service: sets every log topic of the
// process-wide logger to one level, on the request thread, without a work.
//
// Threading: no state; the level slots are atomics written without the
// logger's lock while every thread reads them.
#pragma once

#include "proto/setloglevel.grpc.pb.h"

class SetLogLevelImpl : public PaskAgent::SetLogLevel::Service {
 public:
  // Levels 0 (FATAL) to 5 are set, answer 0; any other value changes nothing
  // and is answered with InvalidArgument. Always status OK.
  grpc::Status SetLogLevel(grpc::ServerContext* context, const PaskAgent::SetLogLevelRequest* request,
                           PaskAgent::SetLogLevelResponse* response) override;
};
