/*
 * Hands every Bucket call to a work of its own and returns the status the hand-over helper gives
 * back. The two listings go through HandOverCancelOnError, whose factory also gets an error slot;
 * the other three calls go through HandOverFilledByWork, whose factory has none, so the work can
 * report its outcome only in the response. The factories capture by reference, so they may run
 * only while their method is still on the stack.
 */
#include "api/BucketImpl.h"

#include "api/HandOver.h"
#include "s3/bucket/AddOrTestBucketWork.h"
#include "s3/bucket/DeleteBucketWork.h"
#include "s3/bucket/ListBucketStateWork.h"
#include "s3/bucket/ListBucketsWork.h"
#include "s3/bucket/UpdateBucketWork.h"

grpc::Status BucketImpl::ListBuckets(grpc::ServerContext* context, const PaskAgent::ListBucketsRequest* request,
                                     PaskAgent::ListBucketsResponse* response) {
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::ListBucketsResponse* own) {
                                 // err is where this work leaves its code; a non-zero one makes
                                 // the helper answer CANCELLED instead of OK.
                                 return new ListBucketsWork(own, err, counter, env_.Works());
                               });
}

grpc::Status BucketImpl::ListBucketState(grpc::ServerContext* context,
                                         const PaskAgent::ListBucketStateRequest* request,
                                         PaskAgent::ListBucketStateResponse* response) {
  const uint32_t bucket_id = request->bucket_id();
  return HandOverCancelOnError(
      ApiQueueOf(env_), context, *request, response,
      [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::ListBucketStateResponse* own) {
        return new ListBucketStateWork(own, err, counter, env_.Works(), bucket_id);
      });
}

grpc::Status BucketImpl::AddOrTestBucket(grpc::ServerContext* context,
                                         const PaskAgent::AddOrTestBucketRequest* request,
                                         PaskAgent::AddOrTestBucketResponse* response) {
  // An absent configuration reads as the all-default one; the counts are
  // not passed.
  const PaskAgent::BucketConfig& config = request->bucket_config();
  // Set by name: as positional arguments, neighbours of the same type, such as the two keys, could
  // be swapped without a compile error.
  AddOrTestBucketWork::Fields fields;
  // The enum casts in this block refuse nothing; a negative number wraps, so -1 would reach the
  // work as 4294967295.
  fields.op = static_cast<uint32_t>(request->op());
  fields.host_name = config.host_name();
  fields.bucket_name = config.bucket_name();
  fields.protocol = static_cast<uint32_t>(config.protocol());
  fields.uri_style = static_cast<uint32_t>(config.uri_style());
  fields.region = config.region();
  fields.access_key = config.access_key();
  fields.secret_access_key = config.secret_access_key();
  fields.lib_type = static_cast<uint32_t>(config.lib_type());
  fields.token = config.token();
  fields.add_without_test = request->add_without_test();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddOrTestBucketResponse* own) {
                                // The move uses fields up, so the factory may build only one work
                                // per call; a second run would pass on moved-from values.
                                return new AddOrTestBucketWork(own, counter, env_.Works(), std::move(fields));
                              });
}

grpc::Status BucketImpl::UpdateBucket(grpc::ServerContext* context, const PaskAgent::UpdateBucketRequest* request,
                                      PaskAgent::UpdateBucketResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::UpdateBucketResponse* own) {
                                // Only the bucket id and the two keys are passed on, so an update
                                // reaches the work without the host, region and other settings
                                // that an add carries.
                                return new UpdateBucketWork(own, counter, env_.Works(), request->bucket_id(),
                                                            request->access_key(), request->secret_access_key());
                              });
}

grpc::Status BucketImpl::DeleteBucket(grpc::ServerContext* context, const PaskAgent::DeleteBucketRequest* request,
                                      PaskAgent::DeleteBucketResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteBucketResponse* own) {
                                return new DeleteBucketWork(own, counter, env_.Works(), request->bucket_id());
                              });
}
