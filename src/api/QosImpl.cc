/*
 * Builds the works behind the QoS calls. Each method passes a lambda to the hand-over, which calls
 * it with the result text, error and counter that the new work reports through. All three works
 * take a QosInfoConfig and, as a separate argument, the path.
 */
#include "api/QosImpl.h"

#include "admin/qos/AddQosWork.h"
#include "admin/qos/DeleteQosWork.h"
#include "admin/qos/ListQosWork.h"
#include "api/HandOver.h"

namespace {

// Leaves the limits at the defaults of QosInfoConfig; AddQos overwrites them, while delete and
// list need just the path.
QosInfoConfig PathOnly(const std::string& path) {
  QosInfoConfig cfg;
  cfg.path = path;
  return cfg;
}

}  // namespace

grpc::Status QosImpl::AddQos(grpc::ServerContext* context, const PaskAgent::AddQosRequest* request,
                             PaskAgent::AddQosResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::AddQosResponse*) {
        QosInfoConfig cfg = PathOnly(request->path());
        cfg.rbps = request->rbps();
        cfg.wbps = request->wbps();
        cfg.tbps = request->tbps();
        cfg.riops = request->riops();
        cfg.wiops = request->wiops();
        cfg.tiops = request->tiops();
        cfg.mops = request->mops();
        // The path comes from the request again, not from cfg, so moving cfg away cannot empty it.
        return new AddQosWork(result, err, counter, env_.Works(), std::move(cfg), request->path());
      });
}

grpc::Status QosImpl::DeleteQos(grpc::ServerContext* context, const PaskAgent::DeleteQosRequest* request,
                                PaskAgent::DeleteQosResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::DeleteQosResponse*) {
        // An empty path passes the request table (kBounded), so the work has to deal with it.
        return new DeleteQosWork(result, err, counter, env_.Works(), PathOnly(request->path()), request->path(),
                                 request->recursive(), request->force());
      });
}

grpc::Status QosImpl::ListQos(grpc::ServerContext* context, const PaskAgent::ListQosRequest* request,
                              PaskAgent::ListQosResponse* response) {
  return HandOverWithResultText(
      ApiQueueOf(env_), context, *request, response,
      [&](std::string* result, LormErr* err, SynchronizedCounter* counter, PaskAgent::ListQosResponse* own) {
        // Unlike add and delete, this work also gets `own`, since a listing returns more than code
        // and text.
        return new ListQosWork(result, err, counter, env_.Works(), PathOnly(request->path()), own, request->path(),
                               request->prefix());
      });
}
