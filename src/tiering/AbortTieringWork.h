// AbortTieringWork: asks the metadata nodes to abort the tiering work they
// run, for one configuration (tiering_id) or for every one (all; exactly
// one of the two is given, else InvalidArgument before any message).
//
// The targets are the masters of the metadata mirror groups in the agent's
// mirror map, ascending by id, each once however many groups it masters;
// slaves and nodes of no group are not asked. Every target is sent one
// AbortTieringMsg (the request's id and the all byte); one that cannot be
// reached does not stop the others. The code is the first failure met: a
// target the metadata store does not hold or a failed exchange
// (RpcSendFailed), or a node's refusal (its own result); OK when every
// target accepted. The configuration's existence is not checked: the
// metadata nodes judge it.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it writes the caller's code, then counts the counter. It
// logs nothing: the answer carries the code's name.
//
// Threading: the code and the counter belong to the waiting caller, which
// reads the code only after the count. The mirror map is copied under its
// own lock; the node store locks itself per lookup.
#pragma once

#include <cstdint>

#include "common/threading/CountedWork.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"

class AbortTieringWork : public CountedWork {
 public:
  AbortTieringWork(const WorkEnv& env, uint32_t tiering_id, bool all, LormErr* err, SynchronizedCounter* counter)
      : CountedWork(counter), env_(env), tiering_id_(tiering_id), all_(all), err_(err) {}

 private:
  void Run() override;
  void AnswerException() override { *err_ = LormErr_InternalError; }

  // Keeps the first failure of the request.
  void NoteFailure(LormErr code) {
    if (*err_ == LormErr_OK) *err_ = code;
  }

  const WorkEnv& env_;
  const uint32_t tiering_id_;
  const bool all_;
  LormErr* const err_;
};
