// AclWork: the common frame of the access-rule works. Built by the API's Acl
// service with pointers to the caller's error code, result text and counter
// (see CountedWork). An exception out of Run is answered with InternalError
// and a fixed text.
//
// Threading: the error code, the result text and the counter belong to the
// waiting caller, which reads them only after the count; the peer is shared.
#pragma once

#include <string>

#include "admin/ClientAccessPeer.h"
#include "common/threading/CountedWork.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"

class AclWork : public CountedWork {
 protected:
  AclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer)
      : CountedWork(counter), result_(result), err_(err), peer_(peer) {}

  // Run sets *err_ and *result_.

  std::string* const result_;
  LormErr* const err_;
  ClientAccessPeer& peer_;

 private:
  // InternalError with a fixed text.
  void AnswerException() final;
};
