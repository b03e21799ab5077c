// RecoverTieringWork: starts the rebuild of a tiering configuration's
// backup bucket at the master management node, in full or as an increase.
// The configuration must exist, run in S3 mirror mode (a backup bucket), not
// be in a full rebuild already and not be down; each refusal is
// InvalidArgument and sends nothing beyond the listing. The request is sent
// once.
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

class RecoverTieringWork : public AdminWork {
 public:
  RecoverTieringWork(PaskAgent::RecoverTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                     uint32_t tiering_id, bool full_recover)
      : AdminWork(response->mutable_result(), counter),
        env_(env),
        tiering_id_(tiering_id),
        full_recover_(full_recover) {}

 private:
  void Run() override;

  bool RecoverTieringToMgr(uint32_t tiering_id, bool full_recover);
  // Logs `log` at WARN on the s3 topic as the line of `site` (the caller)
  // and answers `text` with `code`; false.
  bool Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  const uint32_t tiering_id_;
  const bool full_recover_;
  S3TieringCfg cfg_;
};
