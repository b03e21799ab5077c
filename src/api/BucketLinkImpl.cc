/*
 * Serves the BucketLink calls by building one s3link work per call inside a factory lambda and
 * letting HandOverFilledByWork queue it and wait. The factory gets a counter, through which the
 * wait learns that the work is done, and own, the response the work must fill. It gets no error
 * slot, so the work can show a failure only in that response. Some methods pick single fields from
 * the request, the others pass the whole message on. No method keeps state between calls, so many
 * may run at once.
 */
#include "api/BucketLinkImpl.h"

#include "api/HandOver.h"
#include "s3link/AddBucketLinkWork.h"
#include "s3link/BucketLinkSubOpsWork.h"
#include "s3link/DelBucketLinkWork.h"
#include "s3link/ExportBucketLinkWork.h"
#include "s3link/HotLayerCleanupOpsWork.h"
#include "s3link/ImportBucketLinkWork.h"
#include "s3link/ListBucketLinksWork.h"
#include "s3link/ListPartBucketLinksWork.h"
#include "s3link/ShowBucketLinkHistoryWork.h"
#include "s3link/StatBucketLinkWork.h"

grpc::Status BucketLinkImpl::ListBucketLinks(grpc::ServerContext* context,
                                             const PaskAgent::ListBucketLinksRequest* request,
                                             PaskAgent::ListBucketLinksResponse* response) {
  // The lambda only says how to build the work; nothing is created until the helper runs it, which
  // must happen before this method returns because the captures are references.
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListBucketLinksResponse* own) {
                                // The work is given own, the message the helper supplies, and not
                                // response: the helper alone decides how the two relate.
                                return new s3link::ListBucketLinksWork(own, counter, env_.Works(), request->id());
                              });
}

grpc::Status BucketLinkImpl::AddBucketLink(grpc::ServerContext* context, const PaskAgent::AddBucketLinkRequest* request,
                                           PaskAgent::AddBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddBucketLinkResponse* own) {
                                // The root directory and the bucket id go on as sent; an empty
                                // path or an id of 0 is not stopped here.
                                return new s3link::AddBucketLinkWork(own, counter, env_.Works(),
                                                                     request->link_root_dir(), request->bucket_id());
                              });
}

grpc::Status BucketLinkImpl::DelBucketLink(grpc::ServerContext* context, const PaskAgent::DelBucketLinkRequest* request,
                                           PaskAgent::DelBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DelBucketLinkResponse* own) {
                                // force_delete is only forwarded; it changes nothing about how
                                // this call is queued or waited for.
                                return new s3link::DelBucketLinkWork(own, counter, env_.Works(), request->link_id(),
                                                                     request->force_delete());
                              });
}

grpc::Status BucketLinkImpl::ImportBucketLink(grpc::ServerContext* context,
                                              const PaskAgent::ImportBucketLinkRequest* request,
                                              PaskAgent::ImportBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ImportBucketLinkResponse* own) {
                                // The whole request goes along instead of single fields, so a
                                // field added to the message reaches this constructor without a
                                // change here.
                                return new s3link::ImportBucketLinkWork(own, counter, env_.Works(), *request);
                              });
}

grpc::Status BucketLinkImpl::ExportBucketLink(grpc::ServerContext* context,
                                              const PaskAgent::ExportBucketLinkRequest* request,
                                              PaskAgent::ExportBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ExportBucketLinkResponse* own) {
                                // own has the export response's type, so a work that fills an
                                // import response could not be built here by mistake.
                                return new s3link::ExportBucketLinkWork(own, counter, env_.Works(), *request);
                              });
}

grpc::Status BucketLinkImpl::BucketLinkSubscribeOps(grpc::ServerContext* context,
                                                    const PaskAgent::BucketLinkSubscribeOpsRequest* request,
                                                    PaskAgent::BucketLinkSubscribeOpsResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::BucketLinkSubscribeOpsResponse* own) {
                                // The requested operation is not looked at here: whatever the
                                // request asks for, the same kind of work is queued.
                                return new s3link::BucketLinkSubOpsWork(own, counter, env_.Works(), *request);
                              });
}

grpc::Status BucketLinkImpl::HotLayerCleanupOps(grpc::ServerContext* context,
                                                const PaskAgent::HotLayerCleanupOpsRequest* request,
                                                PaskAgent::HotLayerCleanupOpsResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::HotLayerCleanupOpsResponse* own) {
                                // No branch on the requested operation here either; one work class
                                // takes every HotLayerCleanupOps request.
                                return new s3link::HotLayerCleanupOpsWork(own, counter, env_.Works(), *request);
                              });
}

grpc::Status BucketLinkImpl::StatBucketLink(grpc::ServerContext* context,
                                            const PaskAgent::StatBucketLinkRequest* request,
                                            PaskAgent::StatBucketLinkResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::StatBucketLinkResponse* own) {
                                // Only link_id is read. A field added to this request would be
                                // ignored until it is passed here too, unlike in the calls that
                                // hand over *request.
                                return new s3link::StatBucketLinkWork(own, counter, env_.Works(), request->link_id());
                              });
}

grpc::Status BucketLinkImpl::ShowBucketLinkHistory(grpc::ServerContext* context,
                                                   const PaskAgent::ShowBucketLinkHistoryRequest* request,
                                                   PaskAgent::ShowBucketLinkHistoryResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ShowBucketLinkHistoryResponse* own) {
                                // The enum becomes a signed number here, whereas BucketImpl makes
                                // its enums unsigned: -1 stays -1 instead of turning into
                                // 4294967295.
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
                                // Page number, page size and key pass without a range check or a
                                // default, so a page size of 0 reaches the work as 0. The argument
                                // order matters: the two numbers stand side by side and could be
                                // swapped without a compile error.
                                return new s3link::ListPartBucketLinksWork(own, counter, env_.Works(),
                                                                           request->page_number(),
                                                                           request->page_size(), request->key());
                              });
}
