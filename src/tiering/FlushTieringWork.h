// FlushTieringWork: asks the master management node to flush the cold files
// of one tiering configuration now. Only the master is addressed; the
// metadata nodes learn of the flush from it. There is no resend: a refused
// or lost flush is answered as it is.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it answers in the response's ResMes and counts the counter
// (the call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/tiering.pb.h"

class Node;

class FlushTieringWork : public AdminWork {
 public:
  FlushTieringWork(PaskAgent::FlushTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                   uint32_t tiering_id)
      : AdminWork(response->mutable_result(), counter), env_(env), tiering_id_(tiering_id) {}

  // True when `node` accepted the flush of `tiering_id` (an exchange that
  // failed, or a non-zero result, gives false).
  static bool DoFlush(Node& node, uint32_t tiering_id);

 private:
  void Run() override;

  const WorkEnv& env_;
  const uint32_t tiering_id_;
};
