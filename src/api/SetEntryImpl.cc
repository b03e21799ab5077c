/*
 * Builds a SetEntryWork for each call and leaves queueing, waiting and the gRPC status to
 * HandOverCancelOnError.
 */
#include "api/SetEntryImpl.h"

#include "api/HandOver.h"
#include "namespace/SetEntryWork.h"

grpc::Status SetEntryImpl::SetEntry(grpc::ServerContext* context, const PaskAgent::SetEntryRequest* request,
                                    PaskAgent::SetEntryResponse* response) {
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::SetEntryResponse* own) {
                                 // The work fills `own`, the response object the hand-over
                                 // supplies, instead of `response` itself.
                                 return new SetEntryWork(env_.Works(), *request, own, err, counter);
                               });
}
