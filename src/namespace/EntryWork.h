// EntryWork: the common frame of the works that show or change one entry
// (GetEntryWork, SetEntryWork, SetAttrWork, DumpInodeWork). Built by their API
// services with the waiting call's response, error slot and counter;
// Process runs the work's Run and then, on every path, stores 0 in the error
// slot (when one was given) and counts the counter, after which nothing of
// the caller is touched. Each work writes its outcome into the response's
// ResMes itself. An exception out of Run is logged, answered with
// InternalError and a fixed text in that ResMes, counted, and passed on to
// the worker, which logs it and goes on.
//
// Threading: the response, the error slot and the counter belong to the
// waiting call, which reads them only after the count; the environment's
// objects lock themselves.
#pragma once

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "proto/response.pb.h"

class EntryWork : public Work {
 public:
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) final;

 protected:
  // `err` may be null: the call then does not read it.
  EntryWork(const WorkEnv& env, LormErr* err, SynchronizedCounter* counter) : env_(env), err_(err), counter_(counter) {}

  // The work itself; it writes its outcome into Result().
  virtual void Run() = 0;
  // The response's ResMes, created when missing.
  virtual PaskAgent::ResMes* Result() = 0;

  static void SetResult(PaskAgent::ResMes* res, LormErr code, const std::string& text) {
    res->set_error_code(static_cast<uint32_t>(code));
    res->set_result(text);
  }

  const WorkEnv& env_;

 private:
  void Finish();

  LormErr* const err_;
  SynchronizedCounter* const counter_;
};
