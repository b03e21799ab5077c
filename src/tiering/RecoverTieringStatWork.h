// RecoverTieringStatWork: the progress of the backup-bucket rebuild of a
// tiering configuration in S3 mirror mode, as the master management node
// reports it (ListS3TieringRecoverStatMsg). An id of 0, an unknown id and a
// configuration without a backup bucket are refused with InvalidArgument.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it answers in the response (ResMes and stat_info) and
// counts the counter (the call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "admin/AdminWork.h"
#include "common/toolkit/LogSite.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/s3/records/TieringStatRecords.h"
#include "proto/tiering.pb.h"

class RecoverTieringStatWork : public AdminWork {
 public:
  RecoverTieringStatWork(PaskAgent::RecoverTieringStatResponse* response, SynchronizedCounter* counter,
                         const WorkEnv& env, uint32_t tiering_id)
      : AdminWork(response->mutable_result(), counter), env_(env), response_(response), tiering_id_(tiering_id) {}

  // `seconds` since the epoch in the C library's ctime form: 24 characters
  // of local time and the line feed ctime ends with; empty when the time
  // cannot be converted.
  static std::string CtimeText(int64_t seconds);
  // Fills `answer` from `info`.
  static void SetRecoverTieringStatResponse(const S3TieringResyncInfo& info, PaskAgent::RecoverTieringStatInfo* answer);

 private:
  void Run() override;
  void ClearPartialAnswer() override { response_->clear_stat_info(); }

  bool GetS3TieringRecoverStatFromMgr(uint32_t tiering_id, S3TieringResyncInfo& info);
  // Logs `log` at WARN on the s3 topic as the line of `site` (the caller)
  // and answers `text` with `code`; false.
  bool Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  PaskAgent::RecoverTieringStatResponse* const response_;
  const uint32_t tiering_id_;
  S3TieringCfg cfg_;
};
