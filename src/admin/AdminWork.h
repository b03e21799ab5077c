// AdminWork: the common frame of the cluster-administration works (audit
// log, block-IO links, CIDR priority, groups, buckets). Built by an API
// service with a pointer to the ResMes of the response the work fills and to
// the service's counter (see CountedWork). An exception out of Run is
// answered with InternalError and a fixed text, after the work's
// ClearPartialAnswer hook has dropped what it had put beside the result
// record.
//
// Threading: the response and the counter belong to the waiting caller,
// which reads the response only after the count.
#pragma once

#include <string>

#include "common/threading/CountedWork.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LogSite.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"

class AdminWork : public CountedWork {
 protected:
  AdminWork(PaskAgent::ResMes* result, SynchronizedCounter* counter) : CountedWork(counter), result_(result) {}

  // Drops what Run had added to the response beyond the result record, so an
  // exception's answer carries no half-filled list.
  virtual void ClearPartialAnswer() {}

  void SetResult(LormErr code, const std::string& text);
  // SetResult, and the text logged at WARN on topic general as the
  // caller's line.
  void Fail(LormErr code, const std::string& text, LogSite site = LogSite::Caller());
  // SetResult, with a log line of its own at WARN on topic general.
  void Fail(LormErr code, const std::string& text, const std::string& log, LogSite site = LogSite::Caller());

  PaskAgent::ResMes* const result_;

 private:
  void AnswerException() final;
};
