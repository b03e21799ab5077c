/*
 * Holds the parts of the hand-over that do not depend on the response type: the NUL check, the
 * refusal for load, the queueing and the wait. HandOverAndWait calls the last three in that order.
 * The call and its work share a CallRecord, whose counter tells the call that the work is done and
 * whose ended flag tells the work's side that the call has gone.
 */
#include "api/HandOver.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/LogThrottle.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// How often a waiting call looks at its cancellation: the synchronous server
// tells it only when asked.
constexpr std::chrono::milliseconds kCancelCheck(50);

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The name of the first text field of `message` holding a NUL byte, with the
// names of the messages it is nested in; nullopt for none.
std::optional<std::string> NulField(const Message& message) {
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists only the fields that are set, so the recursion ends with the data, even for a message
  // type that contains itself.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    // Fields of type bytes are not tested, as they may hold NUL bytes by nature.
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); i++)
          if (HasNul(reflection->GetRepeatedString(message, field, i))) return field->name();
      } else if (HasNul(reflection->GetString(message, field))) {
        return field->name();
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); i++)
          if (auto inner = NulField(reflection->GetRepeatedMessage(message, field, i)))
            return field->name() + "." + *inner;
      } else if (auto inner = NulField(reflection->GetMessage(message, field))) {
        return field->name() + "." + *inner;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RefusedInput(const google::protobuf::Message& request) {
  std::optional<std::string> field = NulField(request);
  if (!field) return std::nullopt;
  // Static, so all calls share one throttle and a flood of bad requests cannot flood the log.
  static LogThrottle throttle("Refused a request with a NUL byte");
  if (throttle.Admit())
    LOG(GENERAL, WARN, "Refused a request with a NUL byte. request={}, field={}", request.GetDescriptor()->name(),
        *field);
  return fmt::format("Text holds a NUL byte. field={}", *field);
}

// Only reads the verdict: the call was counted or refused when `call` was constructed.
std::optional<grpc::Status> RefusedForLoad(const WaitingApiCall& call, const ApiCallBound& calls) {
  if (call.admitted()) return std::nullopt;
  static LogThrottle throttle("Refused a request for a full queue");
  if (throttle.Admit()) LOG(GENERAL, WARN, "Refused a request: waiting={}, limit={}", call.waiting(), calls.limit());
  return grpc::Status(
      grpc::StatusCode::RESOURCE_EXHAUSTED,
      fmt::format("Too many requests wait for their works. waiting={}, limit={}", call.waiting(), calls.limit()));
}

// The queued wrapper holds the record beside the work, so the work's pointers into the call state
// stay valid after the call has returned.
void QueueWork(const ApiQueue& queue, std::shared_ptr<CallRecord> record, Work* work) {
  queue.queue.AddDirectWork(new HandOverWork(std::move(record), std::unique_ptr<Work>(work)), kNoCidrHint);
}

// Waits in short slices and checks the deadline, then the cancellation, before each one. Either
// check gives way to a work that has already counted, so a finished answer is not thrown away for
// a deadline that passed in the last slice.
std::optional<grpc::Status> AwaitWork(grpc::ServerContext* context, CallRecord& record, ApiEnv::DeadlineClock clock) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point deadline = context->deadline();
  for (;;) {
    const Clock::time_point now = clock();
    if (deadline <= now) {
      if (record.counter.Count() >= 1) return std::nullopt;
      // Marks the record so that a work no worker has taken up yet is not run for nobody.
      record.call_ended = true;
      LOG(GENERAL, DBG, "A call ended before its work: its deadline passed");
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "The deadline passed before the work ended");
    }
    if (context->IsCancelled()) {
      if (record.counter.Count() >= 1) return std::nullopt;
      record.call_ended = true;
      LOG(GENERAL, DBG, "A call ended before its work: it was cancelled");
      return grpc::Status(grpc::StatusCode::CANCELLED, "The call was cancelled before the work ended");
    }
    // A deadline far off (or none, the largest time point) waits one slice.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    // The added millisecond makes up for the cast rounding down: 0.4 ms left waits 1 ms instead of
    // spinning on 0. With 20 ms left the wait is 21 ms, with 10 s left it is 50 ms.
    if (record.counter.TimedWaitForCount(1, std::min(left, kCancelCheck))) return std::nullopt;
  }
}
