// AddLogAuditWork: adds the request's events to the metadata servers' audit
// setting at the master management node (LogAuditChangeWork). Built by the
// API's LogAudit service.
//
// Threading: as LogAuditChangeWork.
#pragma once

#include "admin/LogAuditChangeWork.h"
#include "proto/logaudit.pb.h"

class AddLogAuditWork : public LogAuditChangeWork {
 public:
  AddLogAuditWork(PaskAgent::AddLogAuditResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                  const PaskAgent::AddLogAuditRequest& request)
      : LogAuditChangeWork(response->mutable_result(), counter, env, Kind{"add", 0},
                           {request.event().begin(), request.event().end()}) {}
};
