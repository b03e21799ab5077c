#include "api/GetQosSlaImpl.h"

#include "admin/qos/GetQosSlaWork.h"
#include "api/HandOver.h"

grpc::Status GetQosSlaImpl::GetQosSla(grpc::ServerContext* context, const PaskAgent::GetQosSlaRequest* request,
                                      PaskAgent::GetQosSlaResponse* response) {
  // The form of HandOverFilledByWork, with the call state's code slot handed
  // to the work as well: the work answers in the response, so nothing reads
  // the slot after the count.
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(ApiQueueOf(env_), context, response, answer,
                                   [&](CallState<PaskAgent::GetQosSlaResponse>& s) {
                                     return new GetQosSlaWork(&s.err, &s.counter, env_.Works(), &s.response,
                                                              request->use_absolute_path(), request->path(),
                                                              request->path().empty());
                                   }))
    return *ended;
  return grpc::Status::OK;
}
