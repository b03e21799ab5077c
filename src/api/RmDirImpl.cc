/*
 * Builds a single removal work for all the paths of a request; the work fills the response itself.
 */
#include "api/RmDirImpl.h"

#include <string>
#include <vector>

#include "api/HandOver.h"
#include "namespace/RmDirWork.h"

grpc::Status RmDirImpl::RmDir(grpc::ServerContext* context, const PaskAgent::RmDirRequest* request,
                              PaskAgent::RmDirResponse* response) {
  return HandOverFilledByWork(
      ApiQueueOf(env_), context, *request, response, [&](SynchronizedCounter* counter, PaskAgent::RmDirResponse* own) {
        // Copies the repeated field, as the request is const and the work is given a vector to
        // move from.
        std::vector<std::string> paths(request->path().begin(), request->path().end());
        return new RmDirWork(own, counter, env_.Works(), request->use_absolute_path(), request->remove_recursively(),
                             std::move(paths));
      });
}
