/*
 * Builds one rename work from two paths and a flag. Both paths are kRequired in the request table,
 * so an empty one is refused before the work exists.
 */
#include "api/RenameImpl.h"

#include "api/HandOver.h"
#include "namespace/RenameWork.h"

grpc::Status RenameImpl::Rename(grpc::ServerContext* context, const PaskAgent::RenameRequest* request,
                                PaskAgent::RenameResponse* response) {
  // The unnamed LormErr is not passed on; the work reports through `own`.
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr*, SynchronizedCounter* counter, PaskAgent::RenameResponse* own) {
                                 return new RenameWork(request->from_path(), request->to_path(),
                                                       request->use_mount_path(), own, counter, env_.Works());
                               });
}
