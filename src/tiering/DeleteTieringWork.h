// DeleteTieringWork: removes a tiering configuration. It lists the
// configuration at the master management node, refuses while the tiered
// directory still holds an entry (a directory that is gone passes), deletes
// the configuration at the master and then clears the directory's mark at
// its owner metadata node. A failed clear does not bring the configuration
// back: the answer then reports the mark's failure.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it answers in the response's ResMes and counts the counter
// (the call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "admin/AdminWork.h"
#include "common/toolkit/LogSite.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "proto/tiering.pb.h"

class DeleteTieringWork : public AdminWork {
 public:
  DeleteTieringWork(PaskAgent::DeleteTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                    uint32_t tiering_id)
      : AdminWork(response->mutable_result(), counter), env_(env), tiering_id_(tiering_id) {}

 private:
  void Run() override;

  // True when the directory may lose its tiering: it is empty, or gone.
  bool CheckPathIsEmpty(const std::string& path);
  bool DeleteAtMgr();
  // Logs `log` at WARN on the s3 topic as the line of `site` (the caller)
  // and answers `text` with `code`; false.
  bool Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  const uint32_t tiering_id_;
  S3TieringCfg cfg_;
};
