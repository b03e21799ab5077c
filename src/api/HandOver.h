// HandOver: the ways an API method hands its request to a work on the API
// request queue and answers once the work has counted the method's counter.
// Each function makes the counter (and the error code and result text the
// form needs) on the calling thread's stack, lets `make` build the work with
// pointers to them, queues it as direct work without a CIDR preference,
// waits without a time limit and answers by its form:
//
//   HandOverWithResultText  the method writes the work's code and text into
//                           the response's ResMes; status OK.
//   HandOverFilledByWork    the work fills the whole response; status OK.
//   HandOverCancelOnError   as above, but CANCELLED when the work left a
//                           non-zero code, with the work's result text as the
//                           status message (the response does not travel with
//                           a non-OK status, so that text is all the caller
//                           gets of the failure).
//   HandOverWithCodeName    the method writes the code and its name.
//
// Threading: runs on a gRPC request thread; the work runs on a worker and
// writes what the pointers reach before it counts. The queue takes the work;
// the worker deletes it after Process.
#pragma once

#include <string>

#include <grpcpp/support/status.h>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"

// No CIDR preference: every bit of the hint set.
inline constexpr unsigned kNoCidrHint = ~0u;

// `make(std::string* result, LormErr* err, SynchronizedCounter* counter)`
// returns the new work.
template <typename MakeWork>
grpc::Status HandOverWithResultText(MultiWorkQueue& queue, PaskAgent::ResMes* res, MakeWork&& make) {
  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  std::string result;
  queue.AddDirectWork(make(&result, &err, &counter), kNoCidrHint);
  counter.WaitForCount(1);
  res->set_error_code(static_cast<uint32_t>(err));
  res->set_result(result);
  return grpc::Status::OK;
}

// `make(SynchronizedCounter* counter)` returns the new work.
template <typename MakeWork>
grpc::Status HandOverFilledByWork(MultiWorkQueue& queue, MakeWork&& make) {
  SynchronizedCounter counter;
  queue.AddDirectWork(make(&counter), kNoCidrHint);
  counter.WaitForCount(1);
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter)` returns the new work;
// `res` is the response's ResMes that the work fills.
template <typename MakeWork>
grpc::Status HandOverCancelOnError(MultiWorkQueue& queue, const PaskAgent::ResMes& res, MakeWork&& make) {
  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  queue.AddDirectWork(make(&err, &counter), kNoCidrHint);
  counter.WaitForCount(1);
  if (err != LormErr_OK) return grpc::Status(grpc::StatusCode::CANCELLED, res.result());
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter)` returns the new work.
template <typename MakeWork>
grpc::Status HandOverWithCodeName(MultiWorkQueue& queue, PaskAgent::ResMes* res, MakeWork&& make) {
  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  queue.AddDirectWork(make(&err, &counter), kNoCidrHint);
  counter.WaitForCount(1);
  res->set_error_code(static_cast<uint32_t>(err));
  res->set_result(LormErrToStr(err));
  return grpc::Status::OK;
}
