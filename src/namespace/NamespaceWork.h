// NamespaceWork: the common frame of the directory request works (listing,
// making, removing and renaming directories, making the file system). Built
// by an API service with a pointer to the counter its call waits on and the
// works' environment; Process runs the work's Run and then, on every path,
// counts the counter, after which nothing of the call is touched. An
// exception out of Run is logged, answered through Fail and counted, and
// then passed on to the worker.
//
// Threading: runs on one worker of the API request queue; what the work
// writes belongs to the waiting call, which reads it only after the count.
// The environment's objects outlive the work and lock themselves.
#pragma once

#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"

class NamespaceWork : public Work {
 public:
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) final;

 protected:
  NamespaceWork(SynchronizedCounter* counter, const WorkEnv& env) : env_(env), counter_(counter) {}

  // The work itself; it writes its answer.
  virtual void Run() = 0;
  // Writes the answer of a work that ended with an exception.
  virtual void Fail(const std::string& text) = 0;

  const WorkEnv env_;

 private:
  SynchronizedCounter* const counter_;
};
