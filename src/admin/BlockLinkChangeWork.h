// BlockLinkChangeWork: the frame of the two works that change one block-IO
// entry at the master management node -- adding it (AddBlockLinkWork) or
// deleting it (DelBlockLinkWork) -- with one BlockIOOpMsg. The entry must
// name a link (id not 0) and a block type of import (0) or export (1);
// anything else is refused with InvalidArgument before a message is sent.
// Every outcome is written into the response's ResMes; the service's
// error-code word is left alone (at 0), so the call always ends with status OK. Run once
// by a worker of the API request queue; counts the service's counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"

class BlockLinkChangeWork : public AdminWork {
 public:
  // What tells the two changes apart: the operation and the texts.
  struct Kind {
    uint32_t op;
    // "add" or "delete", in the request's log line.
    const char* verb;
    const char* check_failed;
    const char* check_failed_log;
    // The check's log line goes to the S3 topic rather than the general one.
    bool check_log_s3;
    const char* no_master;
    const char* refused;
    const char* done;
  };

 protected:
  BlockLinkChangeWork(PaskAgent::ResMes* result, SynchronizedCounter* counter, const WorkEnv& env, const Kind& kind,
                      uint32_t link_id, uint32_t block_type)
      : AdminWork(result, counter), env_(env), kind_(kind), link_id_(link_id), block_type_(block_type) {}

 private:
  void Run() override;

  const WorkEnv& env_;
  const Kind& kind_;
  const uint32_t link_id_;
  const uint32_t block_type_;
};
