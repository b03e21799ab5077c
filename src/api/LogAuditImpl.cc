/*
 * Adds, lists and deletes audit events through three methods of one shape. Each gives the
 * hand-over a small factory that builds its work around the hand-over's counter and response copy,
 * and returns whatever status the hand-over yields. The methods share nothing but the environment.
 */
#include "api/LogAuditImpl.h"

#include "admin/AddLogAuditWork.h"
#include "admin/DeleteLogAuditWork.h"
#include "admin/ListLogAuditWork.h"
#include "api/HandOver.h"

grpc::Status LogAuditImpl::AddLogAudit(grpc::ServerContext* context, const PaskAgent::AddLogAuditRequest* request,
                                       PaskAgent::AddLogAuditResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddLogAuditResponse* own) {
                                // The work gets own and not response, since the call may end first
                                // and its response be freed while the work still writes.
                                return new AddLogAuditWork(own, counter, env_.Works(), *request);
                              });
}

grpc::Status LogAuditImpl::ListLogAudit(grpc::ServerContext* context, const PaskAgent::ListLogAuditRequest* request,
                                        PaskAgent::ListLogAuditResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListLogAuditResponse* own) {
                                // Listing takes nothing from the request, which serves only the
                                // hand-over here.
                                return new ListLogAuditWork(own, counter, env_.Works());
                              });
}

grpc::Status LogAuditImpl::DeleteLogAudit(grpc::ServerContext* context,
                                          const PaskAgent::DeleteLogAuditRequest* request,
                                          PaskAgent::DeleteLogAuditResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteLogAuditResponse* own) {
                                // Like the add, the delete passes the whole request on, so picking
                                // out its events is left to the work.
                                return new DeleteLogAuditWork(own, counter, env_.Works(), *request);
                              });
}
