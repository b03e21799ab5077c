#include "api/BucketLinkImpl.h"

#include "api/HandOver.h"
#include "s3link/ListBucketLinksWork.h"
#include "s3link/ListPartBucketLinksWork.h"
#include "s3link/ShowBucketLinkHistoryWork.h"
#include "s3link/StatBucketLinkWork.h"

grpc::Status BucketLinkImpl::ListBucketLinks(grpc::ServerContext* context,
                                             const PaskAgent::ListBucketLinksRequest* request,
                                             PaskAgent::ListBucketLinksResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListBucketLinksResponse* own) {
                                return new s3link::ListBucketLinksWork(own, counter, env_.Works(), request->id());
                              });
}

grpc::Status BucketLinkImpl::StatBucketLink(grpc::ServerContext* context,
                                            const PaskAgent::StatBucketLinkRequest* request,
                                            PaskAgent::StatBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::StatBucketLinkResponse* own) {
                                return new s3link::StatBucketLinkWork(own, counter, env_.Works(), request->link_id());
                              });
}

grpc::Status BucketLinkImpl::ShowBucketLinkHistory(grpc::ServerContext* context,
                                                   const PaskAgent::ShowBucketLinkHistoryRequest* request,
                                                   PaskAgent::ShowBucketLinkHistoryResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ShowBucketLinkHistoryResponse* own) {
                                return new s3link::ShowBucketLinkHistoryWork(
                                    own, counter, env_.Works(), request->link_id(),
                                    static_cast<int32_t>(request->show_type()));
                              });
}

grpc::Status BucketLinkImpl::ListPartBucketLinks(grpc::ServerContext* context,
                                                 const PaskAgent::ListPartBucketLinksRequest* request,
                                                 PaskAgent::ListPartBucketLinksResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListPartBucketLinksResponse* own) {
                                return new s3link::ListPartBucketLinksWork(own, counter, env_.Works(),
                                                                           request->page_number(),
                                                                           request->page_size(), request->key());
                              });
}
