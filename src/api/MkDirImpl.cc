#include "api/MkDirImpl.h"

#include "api/HandOver.h"
#include "namespace/MkDirWork.h"

grpc::Status MkDirImpl::MkDir(grpc::ServerContext* context, const PaskAgent::MkDirRequest* request,
                              PaskAgent::MkDirResponse* response) {
  return HandOverFilledByWork(
      ApiQueueOf(env_), context, *request, response, [&](SynchronizedCounter* counter, PaskAgent::MkDirResponse* own) {
        // The request's not_use_mirror is not offered: preferred ids under a
        // mirrored parent always name mirror groups.
        return new MkDirWork(own, counter, env_.Works(), request->use_absolute_path(), request->path(),
                             request->prefer_mds(), request->access_mode(), request->uid(), request->gid(), false,
                             request->casefold());
      });
}
