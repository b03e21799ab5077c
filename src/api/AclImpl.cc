#include "api/AclImpl.h"

#include "admin/AddAclWork.h"
#include "admin/DeleteAclWork.h"
#include "admin/ListAclWork.h"
#include "api/HandOver.h"

grpc::Status AclImpl::AddAcl(grpc::ServerContext*, const PaskAgent::AddAclRequest* request,
                             PaskAgent::AddAclResponse* response) {
  return HandOverWithResultText(env_.ApiWorkQueue(), response->mutable_result(),
                                [&](std::string* result, LormErr* err, SynchronizedCounter* counter) {
                                  return new AddAclWork(result, err, counter, env_.AccessPeer(), request->path(),
                                                        request->ip(), request->id(),
                                                        static_cast<int>(request->mode()));
                                });
}

grpc::Status AclImpl::ListAcl(grpc::ServerContext*, const PaskAgent::ListAclRequest* request,
                              PaskAgent::ListAclResponse* response) {
  return HandOverWithResultText(env_.ApiWorkQueue(), response->mutable_result(),
                                [&](std::string* result, LormErr* err, SynchronizedCounter* counter) {
                                  return new ListAclWork(result, err, counter, env_.AccessPeer(), response,
                                                         request->path());
                                });
}

grpc::Status AclImpl::DeleteAcl(grpc::ServerContext*, const PaskAgent::DeleteAclRequest* request,
                                PaskAgent::DeleteAclResponse* response) {
  return HandOverWithResultText(env_.ApiWorkQueue(), response->mutable_result(),
                                [&](std::string* result, LormErr* err, SynchronizedCounter* counter) {
                                  return new DeleteAclWork(result, err, counter, env_.AccessPeer(), request->path(),
                                                           request->ip(), request->id());
                                });
}
