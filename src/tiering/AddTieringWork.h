// AddTieringWork: creates a tiering configuration for a directory. It checks
// the request and completes the configuration (with the directory's entry
// id, resolved while the metadata nodes may still be unreachable), registers
// it at the master management node, which answers with the id it stored,
// and marks the directory with that id at its owner metadata node.
//
// Every refusal of the request's own values comes before any message: a
// request the checks refuse costs the cluster nothing, not even the map
// refresh. A failed mark does not undo the registration: the configuration
// stays at the master (the delete request removes it) and the answer is the
// mark's failure.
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

class AddTieringWork : public AdminWork {
 public:
  // Failed resolutions of the path that are retried: at most 61 attempts.
  static constexpr int kMaxEntryRetries = 60;
  static constexpr uint32_t kMaxThreadNum = 4096;
  static constexpr size_t kMaxPathLen = 1023;
  static constexpr size_t kMaxPathLayers = 16;
  // The largest tiering id the master takes, named in its refusal.
  static constexpr uint32_t kMaxTieringId = 8000;

  // The request's fields, under their names in the request.
  struct Fields {
    bool use_absolute_path = false;
    std::string path;
    uint32_t bucket_id = 0;
    uint32_t backup_bucket_id = 0;
    uint64_t cold_time = 0;
    std::string flush_timer;
    uint32_t tiering_id = 0;
    std::string policy;
    uint32_t put_thread_num = 0;
    uint32_t scan_thread_num = 0;
  };

  AddTieringWork(PaskAgent::AddTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                 Fields fields)
      : AdminWork(response->mutable_result(), counter), env_(env), fields_(std::move(fields)) {}

 private:
  void Run() override;

  bool CheckAddTieringConfig();
  bool GetEntryIDByPath(const std::string& path, std::string& entry_id);
  bool AddTieringToMgr();
  // Logs `text` (or `log`) at WARN on the s3 topic, naming the caller, and
  // answers it with `code`; false.
  bool Refuse(LormErr code, const std::string& text, LogSite site = LogSite::Caller());
  bool Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  const WorkEnv& env_;
  const Fields fields_;
  S3TieringCfg cfg_;
};
