// BucketLinkImpl: the BucketLink service of the management API. Every
// method hands its request to its work on the API request queue and waits
// for it; the work fills the whole response and the call always answers
// OK, the outcome in the ResMes. The methods check nothing: numbers and
// enum values are passed on raw for the works to refuse.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/bucketlink.grpc.pb.h"

class BucketLinkImpl : public PaskAgent::BucketLink::Service {
 public:
  explicit BucketLinkImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListBucketLinks(grpc::ServerContext* context, const PaskAgent::ListBucketLinksRequest* request,
                               PaskAgent::ListBucketLinksResponse* response) override;
  grpc::Status AddBucketLink(grpc::ServerContext* context, const PaskAgent::AddBucketLinkRequest* request,
                             PaskAgent::AddBucketLinkResponse* response) override;
  grpc::Status DelBucketLink(grpc::ServerContext* context, const PaskAgent::DelBucketLinkRequest* request,
                             PaskAgent::DelBucketLinkResponse* response) override;
  grpc::Status ImportBucketLink(grpc::ServerContext* context, const PaskAgent::ImportBucketLinkRequest* request,
                                PaskAgent::ImportBucketLinkResponse* response) override;
  grpc::Status ExportBucketLink(grpc::ServerContext* context, const PaskAgent::ExportBucketLinkRequest* request,
                                PaskAgent::ExportBucketLinkResponse* response) override;
  grpc::Status StatBucketLink(grpc::ServerContext* context, const PaskAgent::StatBucketLinkRequest* request,
                              PaskAgent::StatBucketLinkResponse* response) override;
  grpc::Status BucketLinkSubscribeOps(grpc::ServerContext* context,
                                      const PaskAgent::BucketLinkSubscribeOpsRequest* request,
                                      PaskAgent::BucketLinkSubscribeOpsResponse* response) override;
  grpc::Status ShowBucketLinkHistory(grpc::ServerContext* context,
                                     const PaskAgent::ShowBucketLinkHistoryRequest* request,
                                     PaskAgent::ShowBucketLinkHistoryResponse* response) override;
  grpc::Status HotLayerCleanupOps(grpc::ServerContext* context, const PaskAgent::HotLayerCleanupOpsRequest* request,
                                  PaskAgent::HotLayerCleanupOpsResponse* response) override;
  grpc::Status ListPartBucketLinks(grpc::ServerContext* context, const PaskAgent::ListPartBucketLinksRequest* request,
                                   PaskAgent::ListPartBucketLinksResponse* response) override;

 private:
  ApiEnv& env_;
};
