// ProjectQuotaImpl: the ProjectQuota service of the management API (add or
// update, list and delete the project quota of a directory). Each method
// hands its request to its work on the API request queue, waits for it and
// answers with the work's code and text with status OK
// (HandOverWithResultText: a call refused for load, cancelled or past its
// deadline ends with that status instead). The methods check no value and
// add no default: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/projectquota.grpc.pb.h"

class ProjectQuotaImpl : public PaskAgent::ProjectQuota::Service {
 public:
  explicit ProjectQuotaImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddOrUpdateProjectQuota(grpc::ServerContext* context,
                                       const PaskAgent::AddOrUpdateProjectQuotaRequest* request,
                                       PaskAgent::AddOrUpdateProjectQuotaResponse* response) override;
  grpc::Status ListProjectQuota(grpc::ServerContext* context, const PaskAgent::ListProjectQuotaRequest* request,
                                PaskAgent::ListProjectQuotaResponse* response) override;
  grpc::Status DeleteProjectQuota(grpc::ServerContext* context, const PaskAgent::DeleteProjectQuotaRequest* request,
                                  PaskAgent::DeleteProjectQuotaResponse* response) override;

 private:
  ApiEnv& env_;
};
