/*
 * Serves the four task calls in one pattern: SetTaskOps makes a fresh operations object, then a
 * work built around it is handed to the API request queue and waited for. The only state that
 * changes between calls is the held reference, which each call replaces under the mutex. A call
 * works with the pointer SetTaskOps returned to it, not with the member, which another request may
 * have replaced by then.
 */
#include "api/TaskImpl.h"

#include "api/HandOver.h"
#include "namespace/WorkEnv.h"
#include "task/AbortTaskWork.h"
#include "task/CreateTaskWork.h"
#include "task/DeleteTaskWork.h"
#include "task/ListTaskWork.h"

// The object is built before the lock is taken, so the mutex covers just the pointer swap and the
// release of the previous reference. Returning `fresh` instead of reading the member again ensures
// that two overlapping calls each get the object they built.
std::shared_ptr<task::TaskOps> TaskImpl::SetTaskOps() {
  const WorkEnv& works = env_.Works();
  auto fresh = std::make_shared<task::TaskOps>(works.Map(), env_.RefLocalNode(), *works.clock);
  ScopedLock lock(ops_mutex_);
  ops_ = fresh;
  return fresh;
}

grpc::Status TaskImpl::CreateTask(grpc::ServerContext* context, const PaskAgent::CreateTaskRequest* request,
                                  PaskAgent::CreateTaskResponse* response) {
  std::shared_ptr<task::TaskOps> ops = SetTaskOps();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::CreateTaskResponse* own) {
                                 // Creation is the one task work that also takes the pre-work
                                 // maker, which stays constant after construction and so needs no
                                 // lock.
                                 return new CreateTaskWork(*request, own, err, counter, ops, pre_work_);
                               });
}

grpc::Status TaskImpl::ListTask(grpc::ServerContext* context, const PaskAgent::ListTaskRequest* request,
                                PaskAgent::ListTaskResponse* response) {
  std::shared_ptr<task::TaskOps> ops = SetTaskOps();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::ListTaskResponse* own) {
                                 return new ListTaskWork(*request, own, err, counter, ops);
                               });
}

grpc::Status TaskImpl::AbortTask(grpc::ServerContext* context, const PaskAgent::AbortTaskRequest* request,
                                 PaskAgent::AbortTaskResponse* response) {
  std::shared_ptr<task::TaskOps> ops = SetTaskOps();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::AbortTaskResponse* own) {
                                 return new AbortTaskWork(*request, own, err, counter, ops);
                               });
}

grpc::Status TaskImpl::DeleteTask(grpc::ServerContext* context, const PaskAgent::DeleteTaskRequest* request,
                                  PaskAgent::DeleteTaskResponse* response) {
  std::shared_ptr<task::TaskOps> ops = SetTaskOps();
  return HandOverCancelOnError(ApiQueueOf(env_), context, *request, response,
                               [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::DeleteTaskResponse* own) {
                                 return new DeleteTaskWork(*request, own, err, counter, ops);
                               });
}
