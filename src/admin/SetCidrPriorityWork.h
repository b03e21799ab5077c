// SetCidrPriorityWork: replaces the cluster's CIDR priority list at the
// master management node with the caller's text, sent as it is (the agent
// does not parse it; an empty text is sent like any other). Built by the
// API's CidrPriority service, run once by a worker of the API request queue;
// it fills the response's ResMes and counts the service's counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <string>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/cidrpriority.pb.h"

class SetCidrPriorityWork : public AdminWork {
 public:
  SetCidrPriorityWork(PaskAgent::SetCidrPriResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                      std::string value)
      : AdminWork(response->mutable_result(), counter), env_(env), value_(std::move(value)) {}

 private:
  void Run() override;

  const WorkEnv& env_;
  const std::string value_;
};
