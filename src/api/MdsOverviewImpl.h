// MdsOverviewImpl: the MdsOverview service of the management API: the
// metadata servers' capacity and inode figures as the master management
// node last reported them, one record per server with whether it answered
// its last statistics request, and the summed request series (over all
// networks, or of the request's CIDR). It answers on the gRPC thread from
// the node store alone: no work, no message, no log line. A figure still
// unreported answers 1 "Failed to get mds space" without a value record.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object; the store locks itself.
#pragma once

#include "api/ApiEnv.h"
#include "proto/mdsoverview.grpc.pb.h"

class MdsOverviewImpl : public PaskAgent::MdsOverview::Service {
 public:
  explicit MdsOverviewImpl(ApiEnv& env) : env_(env) {}

  grpc::Status MdsOverview(grpc::ServerContext* context, const PaskAgent::MdsOverviewRequest* request,
                           PaskAgent::MdsOverviewResponse* response) override;

 private:
  ApiEnv& env_;
};
