// HandOver: the ways an API method hands its request to a work on the API
// request queue and answers once the work has counted. Every form runs the
// same steps:
//
//   input     a request with a NUL byte in any text field is refused with
//             InvalidArgument and a text (the checks would read the text up
//             to the NUL, the peers would get it whole);
//   load      when the queue already holds its bound of works, the call is
//             refused at once with RESOURCE_EXHAUSTED, so that a flood of
//             calls waiting for hung works cannot occupy every request thread;
//   hand-over the work is made with pointers into a call state that it
//             shares with the call (HandOverWork), and queued as direct work
//             without a CIDR preference;
//   wait      until the work has counted, or the call is cancelled or its
//             deadline passes: the call then ends with CANCELLED or
//             DEADLINE_EXCEEDED, and its work, when it ends, writes only into
//             the state it shares (or is not run at all when no worker took
//             it up yet);
//   answer    by the form:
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
// The work fills its own copy of the response; the method takes it over
// after the count.
//
// Threading: runs on a gRPC request thread; the work runs on a worker. The
// queue takes the work; the worker deletes it after Process.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include "api/HandOverWork.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"

// No CIDR preference: every bit of the hint set.
inline constexpr unsigned kNoCidrHint = ~0u;

// Where a method's work goes: the API request queue and the number of works
// that may wait in it for a worker.
struct ApiQueue {
  MultiWorkQueue& queue;
  size_t max_queued;
};

// The bound of the load step for a queue served by `api_workers` workers:
// kQueuedWorksPerWorker works per worker, at most kMaxQueuedWorks -- half the
// API server's request threads, so that calls waiting for hung works leave
// threads for the rest (SetLogLevel, refusals, unknown methods).
inline constexpr size_t kQueuedWorksPerWorker = 2;
inline constexpr size_t kMaxQueuedWorks = 64;
inline size_t ApiQueueBound(size_t api_workers) {
  return api_workers * kQueuedWorksPerWorker < kMaxQueuedWorks ? api_workers * kQueuedWorksPerWorker
                                                               : kMaxQueuedWorks;
}

// The input step: the refusal text when a text field of `request` (nested and
// repeated ones included) holds a NUL byte; nullopt when none does.
std::optional<std::string> RefusedInput(const google::protobuf::Message& request);
// The load step: RESOURCE_EXHAUSTED with a text when the queue holds
// max_queued works or more; nullopt otherwise.
std::optional<grpc::Status> RefusedForLoad(const ApiQueue& queue);
// Queues `work` (taken over) together with a share of `record`.
void QueueWork(const ApiQueue& queue, std::shared_ptr<CallRecord> record, Work* work);
// The wait step: nullopt once the work has counted; the status the call ends
// with when it was cancelled or its deadline passed first (the record is then
// marked ended).
std::optional<grpc::Status> AwaitWork(grpc::ServerContext* context, CallRecord& record);

inline void SetResult(PaskAgent::ResMes* res, LormErr code, const std::string& text) {
  res->set_error_code(static_cast<uint32_t>(code));
  res->set_result(text);
}

// `make(std::string* result, LormErr* err, SynchronizedCounter* counter,
// Response* response)` returns the new work.
template <typename Response, typename MakeWork>
grpc::Status HandOverWithResultText(const ApiQueue& queue, grpc::ServerContext* context,
                                    const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (auto refused = RefusedInput(request)) {
    SetResult(response->mutable_result(), LormErr_InvalidArgument, *refused);
    return grpc::Status::OK;
  }
  if (auto busy = RefusedForLoad(queue)) return *busy;
  auto state = std::make_shared<CallState<Response>>();
  QueueWork(queue, state, make(&state->result, &state->err, &state->counter, &state->response));
  if (auto ended = AwaitWork(context, *state)) return *ended;
  *response = std::move(state->response);
  SetResult(response->mutable_result(), state->err, state->result);
  return grpc::Status::OK;
}

// `make(SynchronizedCounter* counter, Response* response)` returns the new
// work.
template <typename Response, typename MakeWork>
grpc::Status HandOverFilledByWork(const ApiQueue& queue, grpc::ServerContext* context,
                                  const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (auto refused = RefusedInput(request)) {
    SetResult(response->mutable_result(), LormErr_InvalidArgument, *refused);
    return grpc::Status::OK;
  }
  if (auto busy = RefusedForLoad(queue)) return *busy;
  auto state = std::make_shared<CallState<Response>>();
  QueueWork(queue, state, make(&state->counter, &state->response));
  if (auto ended = AwaitWork(context, *state)) return *ended;
  *response = std::move(state->response);
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter, Response* response)`
// returns the new work; the work fills the response's ResMes.
template <typename Response, typename MakeWork>
grpc::Status HandOverCancelOnError(const ApiQueue& queue, grpc::ServerContext* context,
                                   const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (auto refused = RefusedInput(request)) return grpc::Status(grpc::StatusCode::CANCELLED, *refused);
  if (auto busy = RefusedForLoad(queue)) return *busy;
  auto state = std::make_shared<CallState<Response>>();
  QueueWork(queue, state, make(&state->err, &state->counter, &state->response));
  if (auto ended = AwaitWork(context, *state)) return *ended;
  *response = std::move(state->response);
  if (state->err != LormErr_OK) return grpc::Status(grpc::StatusCode::CANCELLED, response->result().result());
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter, Response* response)`
// returns the new work.
template <typename Response, typename MakeWork>
grpc::Status HandOverWithCodeName(const ApiQueue& queue, grpc::ServerContext* context,
                                  const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (RefusedInput(request)) {
    SetResult(response->mutable_result(), LormErr_InvalidArgument, LormErrToStr(LormErr_InvalidArgument));
    return grpc::Status::OK;
  }
  if (auto busy = RefusedForLoad(queue)) return *busy;
  auto state = std::make_shared<CallState<Response>>();
  QueueWork(queue, state, make(&state->err, &state->counter, &state->response));
  if (auto ended = AwaitWork(context, *state)) return *ended;
  *response = std::move(state->response);
  SetResult(response->mutable_result(), state->err, LormErrToStr(state->err));
  return grpc::Status::OK;
}
