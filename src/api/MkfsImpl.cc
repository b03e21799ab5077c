#include "api/MkfsImpl.h"

#include "api/HandOver.h"
#include "namespace/MkfsWork.h"

namespace {

ApiQueue QueueOf(ApiEnv& env) { return ApiQueue{env.ApiWorkQueue(), env.MaxQueuedApiWorks()}; }

}  // namespace

grpc::Status MkfsImpl::Mkfs(grpc::ServerContext* context, const PaskAgent::MkfsRequest* request,
                            PaskAgent::MkfsResponse* response) {
  return HandOverFilledByWork(QueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::MkfsResponse* own) {
                                return new MkfsWork(own, counter, env_.Works());
                              });
}
