#include "api/TieringImpl.h"

#include "api/HandOver.h"
#include "tiering/AddTieringWork.h"
#include "tiering/DeleteTieringWork.h"
#include "tiering/UpdateTieringWork.h"

grpc::Status TieringImpl::AddTiering(grpc::ServerContext* context, const PaskAgent::AddTieringRequest* request,
                                     PaskAgent::AddTieringResponse* response) {
  // An absent basic information reads as the all-default one.
  const PaskAgent::TieringBasicInfo& basic = request->tiering_basic_info();
  AddTieringWork::Fields fields;
  fields.use_absolute_path = request->use_absolute_path();
  fields.path = basic.path();
  fields.bucket_id = basic.bucket_id();
  fields.backup_bucket_id = basic.backup_bucket_id();
  fields.cold_time = basic.cold_time();
  fields.flush_timer = basic.flush_timer();
  fields.tiering_id = request->tiering_id();
  fields.policy = request->policy();
  fields.put_thread_num = request->put_thread_num();
  fields.scan_thread_num = request->scan_thread_num();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddTieringResponse* own) {
                                return new AddTieringWork(own, counter, env_.Works(), std::move(fields));
                              });
}

grpc::Status TieringImpl::DeleteTiering(grpc::ServerContext* context, const PaskAgent::DeleteTieringRequest* request,
                                        PaskAgent::DeleteTieringResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteTieringResponse* own) {
                                return new DeleteTieringWork(own, counter, env_.Works(), request->tiering_id());
                              });
}

grpc::Status TieringImpl::UpdateTiering(grpc::ServerContext* context, const PaskAgent::UpdateTieringRequest* request,
                                        PaskAgent::UpdateTieringResponse* response) {
  UpdateTieringWork::Fields fields;
  fields.tiering_id = request->tiering_id();
  fields.state_type = static_cast<uint32_t>(request->state_type());
  fields.cold_time = request->cold_time();
  fields.flush_timer = request->flush_timer();
  fields.policy = request->policy();
  fields.put_thread_num = request->put_thread_num();
  fields.scan_thread_num = request->scan_thread_num();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::UpdateTieringResponse* own) {
                                return new UpdateTieringWork(own, counter, env_.Works(), std::move(fields));
                              });
}
