// TieringImpl: the Tiering service of the management API. AddTiering,
// UpdateTiering and DeleteTiering hand their request to their work on the
// API request queue and wait for it; the work fills the response's ResMes
// and the call answers OK. The methods check nothing: the works judge every
// value. The other methods are not served yet: the generated base answers
// them with UNIMPLEMENTED.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/tiering.grpc.pb.h"

class TieringImpl : public PaskAgent::Tiering::Service {
 public:
  explicit TieringImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddTiering(grpc::ServerContext* context, const PaskAgent::AddTieringRequest* request,
                          PaskAgent::AddTieringResponse* response) override;
  grpc::Status DeleteTiering(grpc::ServerContext* context, const PaskAgent::DeleteTieringRequest* request,
                             PaskAgent::DeleteTieringResponse* response) override;
  grpc::Status UpdateTiering(grpc::ServerContext* context, const PaskAgent::UpdateTieringRequest* request,
                             PaskAgent::UpdateTieringResponse* response) override;

 private:
  ApiEnv& env_;
};
