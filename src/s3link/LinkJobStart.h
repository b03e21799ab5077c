// LinkJobStart: the second half the import and export requests share once
// the request's configuration is merged into the link as the master holds
// it: the link root must still carry this link's id at its owner metadata
// node, the link's state must admit the job (New, Imported, Exported or a
// failed run; not the job's own running state), the configuration is
// stored (UpdateLink.Config) and, unless the caller asked to start later,
// the link moves to the job's running state bound to its working agent
// (UpdateLink.State). The link loop of that agent then runs the job.
//
// A stored configuration stays stored when the state update fails; a
// repeated request stores it again.
//
// Threading: stateless; the caller's objects belong to its run.
#pragma once

#include <cstdint>

#include "namespace/WorkEnv.h"
#include "proto/response.pb.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

class LinkJobStart {
 public:
  // The texts of one kind of job; the log texts take the link id (and the
  // state's name where the answer names it too).
  struct Texts {
    const char* owner_failed;
    const char* different_link;
    const char* running_log;
    const char* running;
    const char* not_allowed_log;
    const char* not_allowed;
    const char* config_failed;
    const char* later;
    const char* state_failed;
    const char* success;
  };

  LinkJobStart() = delete;

  // Checks, stores and starts as above; always leaves a code and a text in
  // `result`. `target` is the job's running state.
  static void Start(const WorkEnv& env, BucketLinkOps& ops, BucketLink& link, uint8_t target, bool later,
                    const Texts& texts, PaskAgent::ResMes* result);
};

}  // namespace s3link
