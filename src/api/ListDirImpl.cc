/*
 * Answers a directory listing by building a ListDirWork from the request's path and mounted flag;
 * the work writes its entries, code and text into hand-over state, not into the caller's response.
 */
#include "api/ListDirImpl.h"

#include "api/HandOver.h"
#include "namespace/ListDirWork.h"

grpc::Status ListDirImpl::ListDir(grpc::ServerContext* context, const PaskAgent::ListDirRequest* request,
                                  PaskAgent::ListDirResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListDirResponse* own) {
        return new ListDirWork(result, own, err, counter, env_.Works(), request->path(), request->mounted());
      });
}
