// HandOver: the ways an API method hands its request to a work on the API
// request queue and answers once the work has counted. Every form runs the
// same steps:
//
//   input     a request with a NUL byte in any text field, or with a path
//             the method must not take (RequestChecks.h), is refused before
//             anything else: status OK, code 20 (InvalidArgument) and the
//             refusal's text in the response's ResMes (the code's name in
//             HandOverWithCodeName);
//   load      when the bound of calls already wait for their works, the
//             call is refused at once with RESOURCE_EXHAUSTED, so that a
//             flood of calls waiting for hung works cannot occupy every
//             request thread (ApiCallBound); other works in the queue do not
//             count;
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
//                           gets of the failure). A refused input is answered
//                           like in the other forms: it is no work's failure.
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

#include "api/ApiCallBound.h"
#include "api/ApiEnv.h"
#include "api/HandOverWork.h"
#include "api/RequestChecks.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/toolkit/LormErr.h"
#include "proto/response.pb.h"

// No CIDR preference: every bit of the hint set.
inline constexpr unsigned kNoCidrHint = ~0u;

// Where a method's work goes: the API request queue, and the count of the
// calls waiting for their works with its bound.
struct ApiQueue {
  MultiWorkQueue& queue;
  ApiCallBound& calls;
  // What a waiting call's deadline is measured on.
  ApiEnv::DeadlineClock now = &ApiEnv::SystemNow;
};

// The API work queue of `env` with its bound, the queue every Impl hands over to.
inline ApiQueue ApiQueueOf(ApiEnv& env) {
  return ApiQueue{env.ApiWorkQueue(), env.ApiCalls(), env.CallDeadlineClock()};
}

// One call counted against the bound from the load step until it returns.
class WaitingApiCall {
 public:
  explicit WaitingApiCall(ApiCallBound& calls) : calls_(calls), admitted_(calls.TryEnter(waiting_)) {}
  ~WaitingApiCall() {
    if (admitted_) calls_.Leave();
  }
  WaitingApiCall(const WaitingApiCall&) = delete;
  WaitingApiCall& operator=(const WaitingApiCall&) = delete;

  bool admitted() const { return admitted_; }
  // The calls waiting when this one was counted or refused.
  size_t waiting() const { return waiting_; }

 private:
  ApiCallBound& calls_;
  size_t waiting_ = 0;
  const bool admitted_;
};

// The NUL check of the input step: the refusal text when a text field of
// `request` (nested and repeated ones included) holds a NUL byte; nullopt
// when none does.
std::optional<std::string> RefusedInput(const google::protobuf::Message& request);
// The load step: RESOURCE_EXHAUSTED with a text when `call` was refused;
// nullopt otherwise.
std::optional<grpc::Status> RefusedForLoad(const WaitingApiCall& call, const ApiCallBound& calls);
// Queues `work` (taken over) together with a share of `record`.
void QueueWork(const ApiQueue& queue, std::shared_ptr<CallRecord> record, Work* work);
// The wait step: nullopt once the work has counted; the status the call ends
// with when it was cancelled or its deadline passed first (the record is then
// marked ended). The deadline is read on `now`.
std::optional<grpc::Status> AwaitWork(grpc::ServerContext* context, CallRecord& record, ApiEnv::DeadlineClock now);

inline void SetResult(PaskAgent::ResMes* res, LormErr code, const std::string& text) {
  res->set_error_code(static_cast<uint32_t>(code));
  res->set_result(text);
}

// What the work left besides the response.
struct WorkAnswer {
  LormErr err = LormErr_OK;
  std::string result;
};

// The load, hand-over and wait steps of every form; `make(CallState&)`
// returns the new work. nullopt once the work has counted: `response` then
// holds what the work filled and `answer` its code and text. Otherwise the
// status the call ends with.
template <typename Response, typename MakeWork>
std::optional<grpc::Status> HandOverAndWait(const ApiQueue& queue, grpc::ServerContext* context, Response* response,
                                            WorkAnswer& answer, MakeWork&& make) {
  WaitingApiCall call(queue.calls);
  if (auto busy = RefusedForLoad(call, queue.calls)) return busy;
  auto state = std::make_shared<CallState<Response>>();
  QueueWork(queue, state, make(*state));
  if (auto ended = AwaitWork(context, *state, queue.now)) return ended;
  *response = std::move(state->response);
  answer.err = state->err;
  answer.result = std::move(state->result);
  return std::nullopt;
}

// The input step of every form (RefusedRequest): true when `request` is
// refused, with the refusal in the response's ResMes (its text, or with
// `code_name` the code's name).
template <typename Response>
bool RefusedIntoResult(const google::protobuf::Message& request, Response* response, bool code_name = false) {
  std::optional<std::string> refused = RefusedRequest(request);
  if (!refused) return false;
  SetResult(response->mutable_result(), LormErr_InvalidArgument,
            code_name ? LormErrToStr(LormErr_InvalidArgument) : *refused);
  return true;
}

// `make(std::string* result, LormErr* err, SynchronizedCounter* counter,
// Response* response)` returns the new work.
template <typename Response, typename MakeWork>
grpc::Status HandOverWithResultText(const ApiQueue& queue, grpc::ServerContext* context,
                                    const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (RefusedIntoResult(request, response)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(queue, context, response, answer, [&](CallState<Response>& s) {
        return make(&s.result, &s.err, &s.counter, &s.response);
      }))
    return *ended;
  SetResult(response->mutable_result(), answer.err, answer.result);
  return grpc::Status::OK;
}

// `make(SynchronizedCounter* counter, Response* response)` returns the new
// work.
template <typename Response, typename MakeWork>
grpc::Status HandOverFilledByWork(const ApiQueue& queue, grpc::ServerContext* context,
                                  const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (RefusedIntoResult(request, response)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(queue, context, response, answer,
                                   [&](CallState<Response>& s) { return make(&s.counter, &s.response); }))
    return *ended;
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter, Response* response)`
// returns the new work; the work fills the response's ResMes.
template <typename Response, typename MakeWork>
grpc::Status HandOverCancelOnError(const ApiQueue& queue, grpc::ServerContext* context,
                                   const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (RefusedIntoResult(request, response)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(queue, context, response, answer,
                                   [&](CallState<Response>& s) { return make(&s.err, &s.counter, &s.response); }))
    return *ended;
  if (answer.err != LormErr_OK) return grpc::Status(grpc::StatusCode::CANCELLED, response->result().result());
  return grpc::Status::OK;
}

// `make(LormErr* err, SynchronizedCounter* counter, Response* response)`
// returns the new work.
template <typename Response, typename MakeWork>
grpc::Status HandOverWithCodeName(const ApiQueue& queue, grpc::ServerContext* context,
                                  const google::protobuf::Message& request, Response* response, MakeWork&& make) {
  if (RefusedIntoResult(request, response, true)) return grpc::Status::OK;
  WorkAnswer answer;
  if (auto ended = HandOverAndWait(queue, context, response, answer,
                                   [&](CallState<Response>& s) { return make(&s.err, &s.counter, &s.response); }))
    return *ended;
  SetResult(response->mutable_result(), answer.err, LormErrToStr(answer.err));
  return grpc::Status::OK;
}
