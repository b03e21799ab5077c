// AclWork: the common frame of the access-rule works. Built by the API's Acl
// service with pointers to the caller's error code, result text and counter;
// Process runs the work's Run and then, on every path, counts the counter,
// after which nothing of the caller is touched: the caller may return as soon
// as the count is made. An exception out of Run is logged and answered with
// InternalError and a fixed text, counted, and then passed on to the worker
// (which stops the application).
//
// Threading: the error code, the result text and the counter belong to the
// waiting caller, which reads them only after the count; the peer is shared.
#pragma once

#include <string>

#include "admin/ClientAccessPeer.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"

class AclWork : public Work {
 public:
  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) final;

 protected:
  AclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer)
      : result_(result), err_(err), peer_(peer), counter_(counter) {}

  // The work itself; it sets *err_ and *result_.
  virtual void Run() = 0;

  std::string* const result_;
  LormErr* const err_;
  ClientAccessPeer& peer_;

 private:
  // Logs `what`, answers InternalError with a fixed text and counts.
  void FailWithException(const char* what);

  SynchronizedCounter* const counter_;
};
