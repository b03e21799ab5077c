// UpdateTieringWork: changes one tiering configuration at the master
// management node. It lists the configuration, lays the request's changes
// over it (bucket state, cold time, flush timer, policy, thread counts; a 0
// or an empty text keeps the listed value) and sends the whole record back.
// The directory, its entry id and the bucket ids stay as listed, so the
// metadata servers are not asked: the directory's mark carries only the id.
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

class UpdateTieringWork : public AdminWork {
 public:
  static constexpr uint64_t kMaxThreadNum = 4096;

  // The request's fields, under their names in the request; the state type
  // as its raw number, the thread counts as the request's 64-bit values.
  struct Fields {
    uint32_t tiering_id = 0;
    uint32_t state_type = 0;
    uint64_t cold_time = 0;
    std::string flush_timer;
    std::string policy;
    uint64_t put_thread_num = 0;
    uint64_t scan_thread_num = 0;
  };

  UpdateTieringWork(PaskAgent::UpdateTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                    Fields fields)
      : AdminWork(response->mutable_result(), counter), env_(env), fields_(std::move(fields)) {}

 private:
  void Run() override;

  bool CheckUpdateTieringConfig();
  bool UpdateTieringToMgr(const S3TieringCfg& cfg);
  // Logs `log` at WARN on the s3 topic as the line of `site` (the caller)
  // and answers `text` with `code`; false.
  bool Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  const Fields fields_;
  S3TieringCfg cfg_;
};
