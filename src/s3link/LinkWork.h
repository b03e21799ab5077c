// LinkWork: the frame of the bucket-link request works. A run logs the
// incoming request, finds the master management node, lets the work refuse
// bad arguments, downloads the bucket, tiering and link configurations
// from the master into an S3 store private to the run, builds a
// BucketLinkOps on the stack over the application's stores, S3 client pool
// and local node and that private store, and hands it to the work's own
// step. No link record is kept in the agent: every answer is fresh from the
// master.
//
// A missing master and a failed download answer InternalError with the
// work's texts. The response's ResMes is the work's result record.
//
// Built by the API's BucketLink service, run once by a worker of the API
// request queue, which deletes it; it fills the whole response and counts
// the counter (AdminWork).
//
// Threading: as AdminWork; the environment is shared and thread-safe. The
// store and the ops object belong to the run alone.
#pragma once

#include <string>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

class LinkWork : public AdminWork {
 protected:
  // The frame's texts of one work.
  struct FrameTexts {
    // Logged at WARN on topic general when no master is known.
    const char* no_master_log;
    // The results (InternalError) without a master, and after a failed
    // download.
    const char* no_master_result;
    const char* fetch_failed_result;
  };

  LinkWork(PaskAgent::ResMes* result, SynchronizedCounter* counter, const WorkEnv& env, FrameTexts texts)
      : AdminWork(result, counter), env_(env), texts_(texts) {}

  // Writes `code` and `text` into `result`.
  static void Answer(PaskAgent::ResMes* result, LormErr code, const std::string& text);
  // Answers `code` and `text`, with `log` at WARN on topic s3 as the
  // caller's line.
  void FailS3(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());
  void FailS3(LormErr code, const std::string& text, LogSite site = LogSite::Caller()) {
    FailS3(code, text, text, site);
  }

  // Logs the incoming request (topic general, DBG). The lines of the frame
  // and of its hooks name Process, the work's entry, unless the step they
  // take is one that operators know by a name of its own (CheckImportConfig,
  // TriggerCleanup, ...).
  virtual void LogIncoming() const = 0;
  // True when the request's arguments are refused before anything is sent;
  // the work has answered then. Asked after the master lookup, before its
  // outcome is acted on.
  virtual bool Refused() { return false; }
  // The same for checks that answer only once a master is known (without
  // one the frame's own answer comes first); asked before the master is
  // asked anything, so a refused request sends nothing.
  virtual bool RefusedWithMaster() { return false; }
  // The work's own step, with the run's ops.
  virtual void Step(BucketLinkOps& ops) = 0;

  const WorkEnv& env_;

 private:
  void Run() final;

  const FrameTexts texts_;
};

}  // namespace s3link
