/*
 * Passes the three access-rule calls on to works on the API queue. Each method gives
 * HandOverWithResultText a lambda that builds the matching work from the request's fields and the
 * result, error and counter slots the hand-over supplies. The status it returns goes straight back
 * to gRPC.
 */
#include "api/AclImpl.h"

#include "admin/AddAclWork.h"
#include "admin/DeleteAclWork.h"
#include "admin/ListAclWork.h"
#include "api/HandOver.h"

grpc::Status AclImpl::AddAcl(grpc::ServerContext* context, const PaskAgent::AddAclRequest* request,
                             PaskAgent::AddAclResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::AddAclResponse*) {
        return new AddAclWork(result, err, counter, env_.AccessPeer(), request->path(), request->ip(), request->id(),
                              static_cast<int>(request->mode()));
      });
}

grpc::Status AclImpl::ListAcl(grpc::ServerContext* context, const PaskAgent::ListAclRequest* request,
                              PaskAgent::ListAclResponse* response) {
  // This is the one method here whose work fills in more than code and text: it gets `own`, the
  // response the hand-over passes to the lambda, and not the `response` parameter.
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListAclResponse* own) {
        return new ListAclWork(result, err, counter, env_.AccessPeer(), own, request->path());
      });
}

grpc::Status AclImpl::DeleteAcl(grpc::ServerContext* context, const PaskAgent::DeleteAclRequest* request,
                                PaskAgent::DeleteAclResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::DeleteAclResponse*) {
        // A delete names its rule by path, ip and id; unlike an add it passes no mode.
        return new DeleteAclWork(result, err, counter, env_.AccessPeer(), request->path(), request->ip(),
                                 request->id());
      });
}
