/*
 * Turns a DumpInode call into a DumpInodeWork and returns when that work has counted or the call
 * has ended before it.
 */
#include "api/DumpInodeImpl.h"

#include "api/HandOver.h"
#include "namespace/DumpInodeWork.h"

grpc::Status DumpInodeImpl::DumpInode(grpc::ServerContext* context, const PaskAgent::DumpInodeRequest* request,
                                      PaskAgent::DumpInodeResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DumpInodeResponse* own) {
                                // The request's fields are read here, on the request thread,
                                // before the work is queued. The work gets pointers only into the
                                // call state.
                                return new DumpInodeWork(env_.Works(), own, nullptr, counter, "dumpinode",
                                                         request->use_absolute_path(), request->path(),
                                                         static_cast<int>(request->type()), request->entry_id());
                              });
}
