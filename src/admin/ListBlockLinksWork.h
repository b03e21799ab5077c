// ListBlockLinksWork: lists the block-IO entries the master management node
// holds: every import entry, then every export entry, each in the order the
// node answers them. Built by the API's BlockIO service, run once by a
// worker of the API request queue; it fills the whole response and counts
// the service's counter. A list the node refuses leaves the response empty
// and sets the service's error-code word to InternalError, so that the call
// ends with status CANCELLED; every other outcome leaves the word at 0.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/blockio.pb.h"

class ListBlockLinksWork : public AdminWork {
 public:
  ListBlockLinksWork(PaskAgent::ListBlockLinksResponse* response, LormErr* err, SynchronizedCounter* counter,
                     const WorkEnv& env)
      : AdminWork(response->mutable_result(), counter), response_(response), err_(err), env_(env) {}

 private:
  void Run() override;

  PaskAgent::ListBlockLinksResponse* const response_;
  LormErr* const err_;
  const WorkEnv& env_;
  // The answer's entries.
  std::vector<uint32_t> import_ids_;
  std::vector<uint32_t> export_ids_;
};
