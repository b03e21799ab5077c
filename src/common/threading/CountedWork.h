// CountedWork: the frame of the works an API call waits for. The call hands
// the work a counter and waits until it is counted; Process runs the work's
// Run and then, on every path, counts it, after which nothing of the caller
// is touched. An exception out of Run is logged, answered through the
// work's AnswerException, counted, and then passed on to the worker, which
// logs it and goes on with its next work; a non-standard one travels on as
// a standard one.
//
// Threading: the counter and whatever the work answers into belong to the
// waiting caller, which reads the answer only after the count.
#pragma once

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"

class CountedWork : public Work {
 public:
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) final;

 protected:
  explicit CountedWork(SynchronizedCounter* counter) : counter_(counter) {}

  // The work itself; it writes its own answer.
  virtual void Run() = 0;
  // The caller's answer when Run threw, written before the count.
  virtual void AnswerException() = 0;

 private:
  void FailWithException(const char* what);

  SynchronizedCounter* const counter_;
};
