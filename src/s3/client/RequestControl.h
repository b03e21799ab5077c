// RequestControl: what the caller of one request may watch and end while it
// runs: a flag that cancels it, and the count of body bytes sent so far.
//
// A request whose flag is raised ends within about a second, also while it
// waits for a connection or for a store that does not answer, and fails
// with the final error "RequestCancelled"; it is not tried again.
//
// Ownership: borrows the flag; the caller keeps it alive until the request
// has returned.
//
// Threading: `on_sent` is called on the thread that runs the request.
#pragma once

#include <cstdint>
#include <functional>

#include "s3/client/CancelFlag.h"
#include "s3/client/S3Error.h"

namespace aws {

struct RequestControl {
  const CancelFlag* cancel = nullptr;
  // Called with the request body's bytes sent so far in the current
  // attempt, each time more went out; a retried attempt counts from 0.
  std::function<void(uint64_t sent)> on_sent;
};

// Whether the client's stop flag or the request's own flag is raised;
// either may be null.
inline bool IsCancelled(const CancelFlag* stop, const RequestControl* control) {
  return (stop && stop->IsCancelled()) || (control && control->cancel && control->cancel->IsCancelled());
}

// The final error of a request that was cancelled.
inline S3Error RequestCancelledError() {
  return S3Error(S3Errors::kUnknown, 0, "RequestCancelled", "The request was cancelled", false);
}

}  // namespace aws
