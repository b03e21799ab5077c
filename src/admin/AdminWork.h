// AdminWork: the common frame of the cluster-settings works (audit log,
// block-IO links, CIDR priority). Built by an API service with a pointer to
// the ResMes of the response the work fills and to the service's counter;
// Process runs the work's Run and then, on every path, counts the counter,
// after which nothing of the caller is touched. An exception out of Run is
// logged and answered with InternalError and a fixed text (after the work's
// ClearPartialAnswer hook has dropped what it had put beside the result
// record), counted, and then passed on to the worker (which stops the
// application).
//
// Threading: the response and the counter belong to the waiting caller,
// which reads the response only after the count.
#pragma once

#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"

class AdminWork : public Work {
 public:
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) final;

 protected:
  AdminWork(PaskAgent::ResMes* result, SynchronizedCounter* counter) : result_(result), counter_(counter) {}

  // The work itself; it writes its outcome with SetResult.
  virtual void Run() = 0;
  // Drops what Run had added to the response beyond the result record, so an
  // exception's answer carries no half-filled list.
  virtual void ClearPartialAnswer() {}

  void SetResult(LormErr code, const std::string& text);
  // SetResult, and the text logged at WARN on topic general.
  void Fail(LormErr code, const std::string& text);
  // SetResult, with a log line of its own at WARN on topic general.
  void Fail(LormErr code, const std::string& text, const std::string& log);

  PaskAgent::ResMes* const result_;

 private:
  void FailWithException(const char* what);

  SynchronizedCounter* const counter_;
};
