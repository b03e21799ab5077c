// DeleteLogAuditWork: removes the request's events from the metadata
// servers' audit setting at the master management node
// (LogAuditChangeWork); the ConfigMsg carries the removal flags. Built by
// the API's LogAudit service.
//
// Threading: as LogAuditChangeWork.
#pragma once

#include "admin/LogAuditChangeWork.h"
#include "proto/logaudit.pb.h"

class DeleteLogAuditWork : public LogAuditChangeWork {
 public:
  // Header feature flags of the ConfigMsg that mark it as a removal.
  static constexpr uint16_t kRemovalFlags = 0x1 | 0x2;

  DeleteLogAuditWork(PaskAgent::DeleteLogAuditResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                     const PaskAgent::DeleteLogAuditRequest& request)
      : LogAuditChangeWork(response->mutable_result(), counter, env, Kind{"delete", kRemovalFlags},
                           {request.event().begin(), request.event().end()}) {}
};
