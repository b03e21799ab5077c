#include "api/ListDirImpl.h"

#include "api/HandOver.h"
#include "namespace/ListDirWork.h"

namespace {

ApiQueue QueueOf(ApiEnv& env) { return ApiQueue{env.ApiWorkQueue(), env.MaxQueuedApiWorks()}; }

}  // namespace

grpc::Status ListDirImpl::ListDir(grpc::ServerContext* context, const PaskAgent::ListDirRequest* request,
                                  PaskAgent::ListDirResponse* response) {
  return HandOverWithResultText(
      QueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListDirResponse* own) {
        return new ListDirWork(result, own, err, counter, env_.Works(), request->path(), request->mounted());
      });
}
