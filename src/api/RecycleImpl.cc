/*
 * Turns the recycle bin calls into queued works. Each method passes a lambda to the hand-over; the
 * lambda makes fresh operations with SetRecycleOps, passes them on with the request's fields to a
 * new work, and returns that work without keeping a pointer to it. The work writes its answer into
 * `own`, the response the lambda is given, not into the method's `response`. Code and text travel
 * inside `own` too, which is why no result string or LormErr appears here. The methods share
 * nothing but env_, so they need no order among themselves.
 */
#include "api/RecycleImpl.h"

#include "api/HandOver.h"
#include "namespace/WorkEnv.h"
#include "namespace/dfs/DFS.h"
#include "recycle/AddRecycleWork.h"
#include "recycle/DeleteFileWork.h"
#include "recycle/DeleteRecycleWork.h"
#include "recycle/ListFileInRecycleWork.h"
#include "recycle/ListRecycleWork.h"
#include "recycle/RecycleFileWork.h"
#include "recycle/RecycleOps.h"
#include "recycle/ShowHistoryOfRecycleWork.h"
#include "recycle/StopTaskWork.h"
#include "recycle/UpdateRecycleWork.h"

// Stores nothing in the service, despite its name: the result belongs to the caller alone. That is
// what lets calls run side by side without a lock here. Caching the result in a member would make
// one call's directory cache and local node visible to another.
std::shared_ptr<recycle::RecycleOps> RecycleImpl::SetRecycleOps() {
  const WorkEnv& works = env_.Works();
  // Read once and used twice below, so the operations and their DFS client start from the same
  // cluster map. Two calls of Map() could return different maps if the map changed in between.
  const ClusterMap map = works.Map();
  // Designated initializers have to follow the order in which Context declares its members, so a
  // new member must be added at its matching place. The DFS client and the operations also share
  // one clock.
  recycle::RecycleOps::Context context{.map = map,
                                       .local_node = env_.RefLocalNode(),
                                       .dfs = std::make_shared<DFS>(map, works.inode_quota, *works.clock),
                                       .sub_work_queue = env_.SubWorkQueue(),
                                       .clock = works.clock,
                                       .stopping = works.stopping};
  return std::make_shared<recycle::RecycleOps>(std::move(context));
}

grpc::Status RecycleImpl::ListRecycle(grpc::ServerContext* context, const PaskAgent::ListRecycleRequest* request,
                                      PaskAgent::ListRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListRecycleResponse* own) {
                                // SetRecycleOps runs inside the lambda, so the map and local node
                                // are read when the work is built, not when the method is entered.
                                return new recycle::ListRecycleWork(counter, own, SetRecycleOps());
                              });
}

grpc::Status RecycleImpl::AddRecycle(grpc::ServerContext* context, const PaskAgent::AddRecycleRequest* request,
                                     PaskAgent::AddRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddRecycleResponse* own) {
                                // The request table leaves this path to the work (kOwnBounds),
                                // which applies the tighter limit of 1023 bytes and 16 levels. A
                                // path of 2000 bytes therefore gets past the input step and is
                                // judged by the work.
                                return new recycle::AddRecycleWork(counter, own, SetRecycleOps(), request->path(),
                                                                   request->expiration(), request->threads());
                              });
}

grpc::Status RecycleImpl::DeleteRecycle(grpc::ServerContext* context, const PaskAgent::DeleteRecycleRequest* request,
                                        PaskAgent::DeleteRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteRecycleResponse* own) {
                                return new recycle::DeleteRecycleWork(counter, own, SetRecycleOps(), request->id());
                              });
}

grpc::Status RecycleImpl::UpdateRecycle(grpc::ServerContext* context, const PaskAgent::UpdateRecycleRequest* request,
                                        PaskAgent::UpdateRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::UpdateRecycleResponse* own) {
                                // The switch, expiration and threads go along on each update with
                                // no presence test, so a field the caller left out reaches the
                                // work as its protobuf default.
                                return new recycle::UpdateRecycleWork(counter, own, SetRecycleOps(), request->id(),
                                                                      request->turn_recycle_on(), request->expiration(),
                                                                      request->threads());
                              });
}

grpc::Status RecycleImpl::ListFilesInRecycle(grpc::ServerContext* context,
                                             const PaskAgent::ListFilesInRecycleRequest* request,
                                             PaskAgent::ListFilesInRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListFilesInRecycleResponse* own) {
                                // The cast gives the work the list mode as a plain number and
                                // filters nothing, so judging an unexpected mode is up to the
                                // work. The directory may be empty, as its rule is kBounded.
                                return new recycle::ListFileInRecycleWork(counter, own, SetRecycleOps(), request->id(),
                                                                          request->dir_path(), request->key(),
                                                                          static_cast<uint32_t>(request->list_mode()),
                                                                          request->begin_time(), request->end_time());
                              });
}

grpc::Status RecycleImpl::RecycleFile(grpc::ServerContext* context, const PaskAgent::RecycleFileRequest* request,
                                      PaskAgent::RecycleFileResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::RecycleFileResponse* own) {
                                // The path has already met the general limits, 4096 bytes in all
                                // and 255 per component, but it may still be empty, because its
                                // rule is kBounded and not kRequired.
                                return new recycle::RecycleFileWork(counter, own, SetRecycleOps(), request->id(),
                                                                    request->path(), request->eid(),
                                                                    request->owner_mds_id());
                              });
}

grpc::Status RecycleImpl::DeleteFile(grpc::ServerContext* context, const PaskAgent::DeleteFileRequest* request,
                                     PaskAgent::DeleteFileResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteFileResponse* own) {
                                // Takes the same request fields in the same order as
                                // RecycleFileWork; a change to how an entry is identified has to
                                // be made in both.
                                return new recycle::DeleteFileWork(counter, own, SetRecycleOps(), request->id(),
                                                                   request->path(), request->eid(),
                                                                   request->owner_mds_id());
                              });
}

grpc::Status RecycleImpl::ShowHistoryOfRecycle(grpc::ServerContext* context,
                                               const PaskAgent::ShowHistoryOfRecycleRequest* request,
                                               PaskAgent::ShowHistoryOfRecycleResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ShowHistoryOfRecycleResponse* own) {
                                // The in-flight flag comes before the id here, whereas the other
                                // works that take a recycle id expect it right after the
                                // operations.
                                return new recycle::ShowHistoryOfRecycleWork(counter, own, SetRecycleOps(),
                                                                             request->is_inflight(), request->id());
                              });
}

grpc::Status RecycleImpl::StopMission(grpc::ServerContext* context, const PaskAgent::StopMissionRequest* request,
                                      PaskAgent::StopMissionResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::StopMissionResponse* own) {
                                // The id names a mission, which the work calls a task; it is not
                                // the recycle id that the other methods pass.
                                return new recycle::StopTaskWork(counter, own, SetRecycleOps(),
                                                                 request->id_of_mission());
                              });
}
