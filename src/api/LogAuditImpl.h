// LogAuditImpl: the LogAudit service of the management API (add events to
// and remove events from the metadata servers' audit setting, list each
// server's setting). Each method hands its request to its work on the API
// request queue and waits for it; the work fills the whole response, and the
// call answers with status OK (HandOverFilledByWork: a call refused for
// load, cancelled or past its deadline ends with that status instead). The
// methods check nothing: an empty event list is the work's to refuse.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/logaudit.grpc.pb.h"

class LogAuditImpl : public PaskAgent::LogAudit::Service {
 public:
  explicit LogAuditImpl(ApiEnv& env) : env_(env) {}

  grpc::Status AddLogAudit(grpc::ServerContext* context, const PaskAgent::AddLogAuditRequest* request,
                           PaskAgent::AddLogAuditResponse* response) override;
  grpc::Status ListLogAudit(grpc::ServerContext* context, const PaskAgent::ListLogAuditRequest* request,
                            PaskAgent::ListLogAuditResponse* response) override;
  grpc::Status DeleteLogAudit(grpc::ServerContext* context, const PaskAgent::DeleteLogAuditRequest* request,
                              PaskAgent::DeleteLogAuditResponse* response) override;

 private:
  ApiEnv& env_;
};
