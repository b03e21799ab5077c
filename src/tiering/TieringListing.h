// TieringListing: the listing step the tiering works share
// (RequestTiering): the tiering configurations the master management node
// holds for one tiering id (0: every one), asked with S3TieringInfoMsg op 4
// and read from its answer. The answer's result is not consulted: an id the
// node does not hold gives an empty list, and each work decides what a list
// of the wrong length means. Only two failures are reported, both with
// InternalError into the work's ResMes: no master, and a failed exchange.
//
// Threading: a work's member, used on that work's worker; the environment
// is shared and thread-safe.
#pragma once

#include <list>

#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "proto/response.pb.h"

class TieringListing {
 public:
  explicit TieringListing(const WorkEnv& env) : env_(env) {}

  // Replaces `out` with the listed configurations of `cfg`'s tiering id;
  // true. False with the failure in `result`.
  bool RequestTiering(const S3TieringCfg& cfg, std::list<S3TieringCfg>& out, PaskAgent::ResMes* result) const;

 private:
  const WorkEnv& env_;
};
