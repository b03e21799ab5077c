// ListLogAuditWork: lists the audit setting of every metadata server -- its
// events and audit file -- asking each known server in turn with
// ListLogAuditInfoMsg. Servers that fail to answer are logged and left out;
// the list fails only when none answered. Built by the API's LogAudit
// service, run once by a worker of the API request queue; it fills the whole
// response and counts the service's counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe. The
// servers are a snapshot of the metadata store; its lock is not held while
// they are asked.
#pragma once

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/logaudit.pb.h"

class Node;

class ListLogAuditWork : public AdminWork {
 public:
  ListLogAuditWork(PaskAgent::ListLogAuditResponse* response, SynchronizedCounter* counter, const WorkEnv& env)
      : AdminWork(response->mutable_result(), counter), response_(response), env_(env) {}

  // Asks `mds` and appends its entry when it answers.
  void FillResponse(Node& mds);

 private:
  void Run() override;

  PaskAgent::ListLogAuditResponse* const response_;
  const WorkEnv& env_;
  // Set once a server answered.
  bool answered_ = false;
};
