/*
 * Lists OSDs of one type by handing a ListOsdsWork the type, the pool and two values derived from
 * the type.
 */
#include "api/ListOsdsImpl.h"

#include "admin/ListOsdsWork.h"
#include "api/HandOver.h"

grpc::Status ListOsdsImpl::ListOsds(grpc::ServerContext* context, const PaskAgent::ListOsdsRequest* request,
                                    PaskAgent::ListOsdsResponse* response) {
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  const int type = static_cast<int>(request->osd_type());
  // Compared unsigned, so that a negative type is invalid too.
  const bool type_valid = static_cast<unsigned>(type) <= PaskAgent::OsdInfo::MDS;
  // Every type but MDS gets the storage report, an invalid 7 included; type_valid travels along so
  // that the work can tell.
  const int node_type = type == PaskAgent::OsdInfo::MDS ? OsdCapacityReport_Meta : OsdCapacityReport_Storage;
  ApiQueue queue = ApiQueueOf(env_);
  WorkAnswer answer;
  // A value here is the status of a call that ended early; without one the work has answered.
  if (auto ended = HandOverAndWait(queue, context, response, answer, [&](CallState<PaskAgent::ListOsdsResponse>& s) {
        return new ListOsdsWork(env_.Works(), &s.response, &s.err, &s.counter, type, request->pool_id(), type_valid,
                                node_type);
      }))
    return *ended;
  return grpc::Status::OK;
}
