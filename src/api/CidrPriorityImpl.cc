/*
 * Turns each CidrPriority call into its work through HandOverFilledByWork, which runs the given
 * lambda on the request thread and then waits for the work's count.
 */
#include "api/CidrPriorityImpl.h"

#include "admin/GetCidrPriorityWork.h"
#include "admin/SetCidrPriorityWork.h"
#include "api/HandOver.h"

grpc::Status CidrPriorityImpl::GetCidrPriority(grpc::ServerContext* context, const PaskAgent::GetCidrPriRequest* request,
                                               PaskAgent::GetCidrPriResponse* response) {
  // `own` is the response inside the shared call state. The work must not write to `response`,
  // since a call that ends early returns while the work may still run.
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::GetCidrPriResponse* own) {
                                return new GetCidrPriorityWork(own, counter, env_.Works());
                              });
}

grpc::Status CidrPriorityImpl::SetCidrPriority(grpc::ServerContext* context, const PaskAgent::SetCidrPriRequest* request,
                                               PaskAgent::SetCidrPriResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::SetCidrPriResponse* own) {
                                // Runs before the wait begins, so the captured references are
                                // still alive here.
                                return new SetCidrPriorityWork(own, counter, env_.Works(), request->value());
                              });
}
