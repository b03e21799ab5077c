// BucketLinkImpl: the BucketLink service of the management API. The
// listings, the stat and the history hand their request to their work on
// the API request queue and wait for it; the work fills the whole response
// and the call always answers OK, the outcome in the ResMes. The methods
// check nothing: numbers and enum values are passed on raw for the works to
// refuse. The other methods are not served yet: the generated base answers
// them with UNIMPLEMENTED.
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
  grpc::Status StatBucketLink(grpc::ServerContext* context, const PaskAgent::StatBucketLinkRequest* request,
                              PaskAgent::StatBucketLinkResponse* response) override;
  grpc::Status ShowBucketLinkHistory(grpc::ServerContext* context,
                                     const PaskAgent::ShowBucketLinkHistoryRequest* request,
                                     PaskAgent::ShowBucketLinkHistoryResponse* response) override;
  grpc::Status ListPartBucketLinks(grpc::ServerContext* context, const PaskAgent::ListPartBucketLinksRequest* request,
                                   PaskAgent::ListPartBucketLinksResponse* response) override;

 private:
  ApiEnv& env_;
};
