/*
 * Sets, lists and deletes project quotas, each through a work of its own on the API request queue.
 * All three methods use the hand-over that carries a result text and an error code beside the
 * response, and the works report their verdict through those two. Only the listing has more to
 * return, so only its work is also given the response copy to fill.
 */
#include "api/ProjectQuotaImpl.h"

#include "api/HandOver.h"
#include "quota/AddOrUpdateProjectQuotaWork.h"
#include "quota/DeleteProjectQuotaWork.h"
#include "quota/ListProjectQuotaWork.h"

// Adding and updating share this one method; the request's op goes to the work as a plain unsigned
// number, unchecked here. The limits and the three flags are passed on as sent. The factory leaves
// its response parameter unnamed because this work writes nothing but the text and the code.
grpc::Status ProjectQuotaImpl::AddOrUpdateProjectQuota(grpc::ServerContext* context,
                                                       const PaskAgent::AddOrUpdateProjectQuotaRequest* request,
                                                       PaskAgent::AddOrUpdateProjectQuotaResponse* response) {
  return HandOverWithResultText(ApiQueueOf(env_), context, *request, response,
                                [&](std::string* result, LormErr* err, SynchronizedCounter* counter,
                                    PaskAgent::AddOrUpdateProjectQuotaResponse*) {
                                  return new AddOrUpdateProjectQuotaWork(
                                      env_.Works(), result, err, counter, static_cast<uint32_t>(request->op()),
                                      request->path(), request->space_limit(), request->inode_limit(),
                                      request->recursive(), request->ignore_existing(), request->project_continue());
                                });
}

grpc::Status ProjectQuotaImpl::ListProjectQuota(grpc::ServerContext* context,
                                                const PaskAgent::ListProjectQuotaRequest* request,
                                                PaskAgent::ListProjectQuotaResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListProjectQuotaResponse* own) {
        // The path passes through ListForm before the work sees it, unlike the paths of the other
        // two methods, which go as sent. The prefix is not converted.
        return new ListProjectQuotaWork(env_.Works(), own, result, err, counter,
                                        ListProjectQuotaWork::ListForm(request->path()), request->prefix());
      });
}

grpc::Status ProjectQuotaImpl::DeleteProjectQuota(grpc::ServerContext* context,
                                                  const PaskAgent::DeleteProjectQuotaRequest* request,
                                                  PaskAgent::DeleteProjectQuotaResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::DeleteProjectQuotaResponse*) {
        // Both path and eid are handed on without choosing between them or checking that either is
        // set; that decision, like the meaning of force, rests with the work.
        return new DeleteProjectQuotaWork(env_.Works(), result, err, counter, request->path(), request->eid(),
                                          request->force());
      });
}
