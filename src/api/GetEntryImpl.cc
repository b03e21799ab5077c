/*
 * Turns a GetEntry call into a GetEntryWork and returns when that work has counted or the call has
 * ended before it.
 */
#include "api/GetEntryImpl.h"

#include "api/HandOver.h"
#include "namespace/GetEntryWork.h"

grpc::Status GetEntryImpl::GetEntry(grpc::ServerContext* context, const PaskAgent::GetEntryRequest* request,
                                    PaskAgent::GetEntryResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::GetEntryResponse* own) {
                                // `own` and `counter` belong to the call state, which outlives a
                                // cancelled call.
                                return new GetEntryWork(env_.Works(), own, nullptr, counter,
                                                        request->use_absolute_path(), request->path());
                              });
}
