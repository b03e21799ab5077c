// QosWork: the common frame of the QoS works. Built by the API's QoS
// services with pointers to the caller's error code and counter (see
// CountedWork). An exception out of Run is answered with InternalError and a
// fixed text.
//
// Threading: the error code, the texts and the response belong to the
// waiting caller, which reads them only after the count; the environment is
// shared and thread-safe.
#pragma once

#include <string>

#include "common/threading/CountedWork.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"

class QosWork : public CountedWork {
 public:
  // The text an exception out of Run is answered with.
  static constexpr const char* kExceptionText = "Internal error while processing the request";

 protected:
  QosWork(LormErr* err, SynchronizedCounter* counter, const WorkEnv& env)
      : CountedWork(counter), err_(err), env_(env) {}

  // Run sets *err_ and its answer.
  // Writes `code` and `text` where the caller reads the work's answer.
  virtual void Answer(LormErr code, const std::string& text) = 0;

  LormErr* const err_;
  const WorkEnv& env_;

 private:
  void AnswerException() final { Answer(LormErr_InternalError, kExceptionText); }
};

// The frame of the limit works, which answer a code and a result text.
class QosLimitWork : public QosWork {
 protected:
  QosLimitWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env)
      : QosWork(err, counter, env), result_(result) {}

  void Answer(LormErr code, const std::string& text) override {
    *err_ = code;
    *result_ = text;
  }

  std::string* const result_;
};
