// QosImpl: the Qos service of the management API (add, delete and list the
// QoS limits of directories). Each method hands its request to its work on
// the API request queue, waits for it and answers with the work's code and
// text with status OK (HandOverWithResultText: a call refused for load,
// cancelled or past its deadline ends with that status instead). The
// methods check no value: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/qos.grpc.pb.h"

class QosImpl : public PaskAgent::Qos::Service {
 public:
  explicit QosImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddQos(grpc::ServerContext* context, const PaskAgent::AddQosRequest* request,
                      PaskAgent::AddQosResponse* response) override;
  grpc::Status DeleteQos(grpc::ServerContext* context, const PaskAgent::DeleteQosRequest* request,
                         PaskAgent::DeleteQosResponse* response) override;
  grpc::Status ListQos(grpc::ServerContext* context, const PaskAgent::ListQosRequest* request,
                       PaskAgent::ListQosResponse* response) override;

 private:
  ApiEnv& env_;
};
