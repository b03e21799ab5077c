// TieringImpl: the Tiering service of the management API. Each method hands
// its request to its work on the API request queue and waits for it; the
// call answers OK. Most works fill the whole response; AbortTiering answers
// its work's code with the code's name, and InfoTiering the bare code with
// the records of the runs the work brought back. The methods check nothing:
// the works judge every value. StatTiering and ScanTiering are not served:
// the generated base answers them with UNIMPLEMENTED.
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
  grpc::Status FlushTiering(grpc::ServerContext* context, const PaskAgent::FlushTieringRequest* request,
                            PaskAgent::FlushTieringResponse* response) override;
  grpc::Status ListTiering(grpc::ServerContext* context, const PaskAgent::ListTieringRequest* request,
                           PaskAgent::ListTieringResponse* response) override;
  grpc::Status RecoverTiering(grpc::ServerContext* context, const PaskAgent::RecoverTieringRequest* request,
                              PaskAgent::RecoverTieringResponse* response) override;
  grpc::Status RecoverTieringStat(grpc::ServerContext* context, const PaskAgent::RecoverTieringStatRequest* request,
                                  PaskAgent::RecoverTieringStatResponse* response) override;
  grpc::Status InfoTiering(grpc::ServerContext* context, const PaskAgent::InfoTieringRequest* request,
                           PaskAgent::InfoTieringResponse* response) override;
  grpc::Status AbortTiering(grpc::ServerContext* context, const PaskAgent::AbortTieringRequest* request,
                            PaskAgent::AbortTieringResponse* response) override;
  grpc::Status PauseTiering(grpc::ServerContext* context, const PaskAgent::PauseTieringRequest* request,
                            PaskAgent::PauseTieringResponse* response) override;

 private:
  ApiEnv& env_;
};
