// RecycleImpl: the Recycle service of the management API (recycle bins, the
// entries recycled in them, the tasks that recover or delete those entries,
// and the tasks' history). Each method hands its request to its work on the
// API request queue and waits for it; the work fills the whole response,
// its code and text included, and the status is OK (HandOverFilledByWork:
// a call refused for load, cancelled or past its deadline ends with that
// status instead). The methods check no value: every verdict is the work's.
//
// Each call gets recycle operations of its own (SetRecycleOps): a fresh
// file-system client, so no directory cached for one call is seen by the
// next, and the local node and sub-work queue of that moment. The work holds
// them until it ends, so no later call changes what a running work uses.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include <memory>

#include "api/ApiEnv.h"
#include "proto/recycle.grpc.pb.h"

namespace recycle {
class RecycleOps;
}

class RecycleImpl : public PaskAgent::Recycle::Service {
 public:
  explicit RecycleImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListRecycle(grpc::ServerContext* context, const PaskAgent::ListRecycleRequest* request,
                           PaskAgent::ListRecycleResponse* response) override;
  grpc::Status AddRecycle(grpc::ServerContext* context, const PaskAgent::AddRecycleRequest* request,
                          PaskAgent::AddRecycleResponse* response) override;
  grpc::Status DeleteRecycle(grpc::ServerContext* context, const PaskAgent::DeleteRecycleRequest* request,
                             PaskAgent::DeleteRecycleResponse* response) override;
  grpc::Status UpdateRecycle(grpc::ServerContext* context, const PaskAgent::UpdateRecycleRequest* request,
                             PaskAgent::UpdateRecycleResponse* response) override;
  grpc::Status ListFilesInRecycle(grpc::ServerContext* context, const PaskAgent::ListFilesInRecycleRequest* request,
                                  PaskAgent::ListFilesInRecycleResponse* response) override;
  grpc::Status RecycleFile(grpc::ServerContext* context, const PaskAgent::RecycleFileRequest* request,
                           PaskAgent::RecycleFileResponse* response) override;
  grpc::Status DeleteFile(grpc::ServerContext* context, const PaskAgent::DeleteFileRequest* request,
                          PaskAgent::DeleteFileResponse* response) override;
  grpc::Status ShowHistoryOfRecycle(grpc::ServerContext* context, const PaskAgent::ShowHistoryOfRecycleRequest* request,
                                    PaskAgent::ShowHistoryOfRecycleResponse* response) override;
  grpc::Status StopMission(grpc::ServerContext* context, const PaskAgent::StopMissionRequest* request,
                           PaskAgent::StopMissionResponse* response) override;

  // Recycle operations for one call, from the application's stores, maps,
  // local node and sub-work queue as they are now, with a new file-system
  // client.
  std::shared_ptr<recycle::RecycleOps> SetRecycleOps();

 private:
  ApiEnv& env_;
};
