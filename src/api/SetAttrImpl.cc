/*
 * Gathers the request's attributes into one SetAttrArgs before the hand-over, then moves them into
 * the work that applies them.
 */
#include "api/SetAttrImpl.h"

#include "api/HandOver.h"
#include "namespace/SetAttrWork.h"

grpc::Status SetAttrImpl::SetAttr(grpc::ServerContext* context, const PaskAgent::SetAttrRequest* request,
                                  PaskAgent::SetAttrResponse* response) {
  // An absent time reaches the work as -1, distinct from an explicit 0.
  SetAttrArgs args;
  args.use_absolute_path = request->use_absolute_path();
  args.path = request->path();
  args.access_mode = request->access_mode();
  args.uid = request->uid();
  args.gid = request->gid();
  // Each time field is tested on its own: a request with just mtime_secs = 100 gives 100 here and
  // -1 in the other three.
  args.mtime_secs = request->has_mtime_secs() ? request->mtime_secs() : -1;
  args.mtime_nano = request->has_mtime_nano() ? request->mtime_nano() : -1;
  args.atime_secs = request->has_atime_secs() ? request->atime_secs() : -1;
  args.atime_nano = request->has_atime_nano() ? request->atime_nano() : -1;
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::SetAttrResponse* own) {
                                // Makes the result message present in the answer even if the work
                                // sets no field in it.
                                own->mutable_result();
                                // Moves from the captured args, so this lambda is good for one
                                // run.
                                return new SetAttrWork(env_.Works(), own, nullptr, counter, std::move(args));
                              });
}
