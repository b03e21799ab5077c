// OssOverviewImpl: the OssOverview service of the management API: the
// storage servers' capacity figures as the master management node last
// reported them, one record per server with whether it answered its last
// statistics request, the bytes read and written over the samples the
// servers reported (over all networks, or of the request's CIDR), the disk
// series with their 31-slot moving means and the summed request series. It
// answers on the gRPC thread from the node store alone: no work, no message,
// no log line. A figure still unreported answers 1 "Failed to get oss
// space" with an empty value record.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object; the store locks itself.
#pragma once

#include "api/ApiEnv.h"
#include "proto/ossoverview.grpc.pb.h"

class OssOverviewImpl : public PaskAgent::OssOverview::Service {
 public:
  explicit OssOverviewImpl(ApiEnv& env) : env_(env) {}

  grpc::Status OssOverview(grpc::ServerContext* context, const PaskAgent::OssOverviewRequest* request,
                           PaskAgent::OssOverviewResponse* response) override;

 private:
  ApiEnv& env_;
};
