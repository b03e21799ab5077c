// GetCidrPriorityWork: reads the cluster's CIDR priority list -- the
// networks in priority order, one text -- from the master management node's
// configuration and answers it in the response's value. Built by the API's
// CidrPriority service, run once by a worker of the API request queue; it
// fills the whole response and counts the service's counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/cidrpriority.pb.h"

class GetCidrPriorityWork : public AdminWork {
 public:
  GetCidrPriorityWork(PaskAgent::GetCidrPriResponse* response, SynchronizedCounter* counter, const WorkEnv& env)
      : AdminWork(response->mutable_result(), counter), response_(response), env_(env) {}

 private:
  void Run() override;

  PaskAgent::GetCidrPriResponse* const response_;
  const WorkEnv& env_;
};
