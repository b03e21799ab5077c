// LogAuditChangeWork: the frame of the two works that change the metadata
// servers' audit setting at the master management node -- adding events to
// it (AddLogAuditWork) and removing events from it (DeleteLogAuditWork).
// Both send one ConfigMsg writing the key "log_audit" of the metadata
// servers' configuration with "<event-list text>:<audit file>"; a removal
// says so with header feature flags 0x1|0x2. Run once by a worker of the API
// request queue; it fills the response's ResMes and counts the service's
// counter.
//
// The events are a copy of the request's: a call that stops waiting (its
// deadline passed) frees its request while the work may still run.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"

class LogAuditChangeWork : public AdminWork {
 public:
  // The texts and flags that tell the two changes apart.
  struct Kind {
    // "add" or "delete", in the log lines.
    const char* verb;
    uint16_t feature_flags;
  };

  // The request's event-list text; for an empty event list it writes
  // InvalidArgument and its text into the result and returns "".
  std::string LogAuditEventToString();

 protected:
  LogAuditChangeWork(PaskAgent::ResMes* result, SynchronizedCounter* counter, const WorkEnv& env, Kind kind,
                     std::vector<int> events)
      : AdminWork(result, counter), env_(env), kind_(kind), events_(std::move(events)) {}

 private:
  void Run() override;

  const WorkEnv& env_;
  const Kind kind_;
  const std::vector<int> events_;
};
