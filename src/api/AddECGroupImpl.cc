#include "api/AddECGroupImpl.h"

#include "admin/AddECGroupWork.h"
#include "api/HandOver.h"

grpc::Status AddECGroupImpl::AddECGroup(grpc::ServerContext* context, const PaskAgent::AddECGroupRequest* request,
                                        PaskAgent::AddECGroupResponse* response) {
  // The work answers in the response, so nothing reads the call state's code
  // slot after the count. It takes its own copy of the group description: a
  // call that stops waiting early must not leave it reading this frame.
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(ApiQueueOf(env_), context, response, answer,
                                   [&](CallState<PaskAgent::AddECGroupResponse>& s) {
                                     return new AddECGroupWork(env_.Works(), &s.response, &s.counter,
                                                               request->auto_add_group(), request->force_add(),
                                                               request->preview(), request->ec_group_info());
                                   }))
    return *ended;
  return grpc::Status::OK;
}
