// BucketImpl: the Bucket service of the management API (list buckets and
// their down endpoints, add or test, update and delete buckets at the
// master management node). Each method hands its request to its work on the
// API request queue and waits for it; the work fills the whole response.
// The two listings answer CANCELLED when their work left a non-zero code
// (HandOverCancelOnError); add, update and delete always answer OK with the
// outcome in the ResMes. The methods check nothing: enum numbers are passed
// on raw for the works to refuse.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/bucket.grpc.pb.h"

class BucketImpl : public PaskAgent::Bucket::Service {
 public:
  explicit BucketImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListBuckets(grpc::ServerContext* context, const PaskAgent::ListBucketsRequest* request,
                           PaskAgent::ListBucketsResponse* response) override;
  grpc::Status ListBucketState(grpc::ServerContext* context, const PaskAgent::ListBucketStateRequest* request,
                               PaskAgent::ListBucketStateResponse* response) override;
  grpc::Status AddOrTestBucket(grpc::ServerContext* context, const PaskAgent::AddOrTestBucketRequest* request,
                               PaskAgent::AddOrTestBucketResponse* response) override;
  grpc::Status UpdateBucket(grpc::ServerContext* context, const PaskAgent::UpdateBucketRequest* request,
                            PaskAgent::UpdateBucketResponse* response) override;
  grpc::Status DeleteBucket(grpc::ServerContext* context, const PaskAgent::DeleteBucketRequest* request,
                            PaskAgent::DeleteBucketResponse* response) override;

 private:
  ApiEnv& env_;
};
