// GetQuotaSlaImpl: the GetQuotaSla service of the management API: the SLA
// figures the clients reported per project-quota directory in the last
// complete cycle of the SLA data requestor. No work: the call copies the
// requestor's served map under its mutex and formats the answer from the
// copy. An empty path lists every directory (the root only with
// `with_root`); a path names one directory by its key exactly, after a
// trailing '/' is added. Always status OK; code 8 when a named path is not
// in the map.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/getquotasla.grpc.pb.h"

class GetQuotaSlaImpl : public PaskAgent::GetQuotaSla::Service {
 public:
  explicit GetQuotaSlaImpl(ApiEnv& env) : env_(env) {}

  grpc::Status QuotaSla(grpc::ServerContext* context, const PaskAgent::GetQuotaSlaRequest* request,
                        PaskAgent::GetQuotaSlaResponse* response) override;

 private:
  ApiEnv& env_;
};
