// AsyncCallerContext: what the caller of a transfer hands along with it, to
// find again in the transfer's handle (and so in the progress callback).
// Callers derive from it to carry their own fields.
//
// Threading: immutable once handed over; shared by the handle.
#pragma once

namespace aws {

class AsyncCallerContext {
 public:
  AsyncCallerContext() = default;
  virtual ~AsyncCallerContext() = default;
  AsyncCallerContext(const AsyncCallerContext&) = default;
  AsyncCallerContext& operator=(const AsyncCallerContext&) = default;
};

}  // namespace aws
