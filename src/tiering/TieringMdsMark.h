// TieringMdsMark: the tiering mark of a directory at its owner metadata
// node (SetTieringToMds), shared by the add tiering work, which sets the
// configuration's id on the directory, and the delete tiering work, which
// sends id 0 with the clear flag. The path is resolved afresh by the walk
// from the root metadata node.
//
// Threading: stateless; any number of threads at once.
#pragma once

#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "proto/response.pb.h"

class TieringMdsMark {
 public:
  TieringMdsMark() = delete;

  // Sends SetDirTieringMsg for `cfg`'s path with `cfg`'s tiering id, link 0
  // and mode 1; `clear` sets the header's clear flag. True on a zero
  // result; otherwise false with the answer in `result`: InternalError when
  // the path does not resolve, RpcSendFailed for a failed exchange or a
  // refusal.
  static bool SetTieringToMds(const WorkEnv& env, const S3TieringCfg& cfg, bool clear, PaskAgent::ResMes* result);
};
