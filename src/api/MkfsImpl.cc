/*
 * Starts a MkfsWork that gets no request fields: the request goes to the hand-over alone, and the
 * work has just its response copy, the counter and the environment.
 */
#include "api/MkfsImpl.h"

#include "api/HandOver.h"
#include "namespace/MkfsWork.h"

grpc::Status MkfsImpl::Mkfs(grpc::ServerContext* context, const PaskAgent::MkfsRequest* request,
                            PaskAgent::MkfsResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::MkfsResponse* own) {
                                return new MkfsWork(own, counter, env_.Works());
                              });
}
