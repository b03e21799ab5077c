// ClientStatsImpl: the ClientStats service of the management API: the
// operation rates of the file system's clients as the metadata servers
// (MdsStats) or the storage servers (OssStats) count them. No work: each
// call reads the store of the client-statistics requestor of its node type
// on the calling thread, holding a shared reference to it until the answer
// is filled, so a requestor removed meanwhile cannot take the store away.
// Every call ends with status OK; the outcome is in `result`: code 1 and
// the not-found text when there is no store; a store that has published
// nothing yet answers success with no entries.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/clientstats.grpc.pb.h"

class ClientStatsImpl : public PaskAgent::ClientStats::Service {
 public:
  explicit ClientStatsImpl(ApiEnv& env) : env_(env) {}

  grpc::Status MdsStats(grpc::ServerContext* context, const PaskAgent::ClientStatsRequest* request,
                        PaskAgent::ClientStatsResponse* response) override;
  grpc::Status OssStats(grpc::ServerContext* context, const PaskAgent::ClientStatsRequest* request,
                        PaskAgent::ClientStatsResponse* response) override;

 private:
  ApiEnv& env_;
};
