// Outcome: the result of one S3 request, either its result or an S3Error.
//
// Threading: a plain value.
#pragma once

#include <utility>

#include "s3/client/S3Error.h"

namespace aws {

template <typename Result>
class Outcome {
 public:
  Outcome(Result result) : success_(true), result_(std::move(result)) {}  // NOLINT: implicit by design
  Outcome(S3Error error) : success_(false), error_(std::move(error)) {}   // NOLINT: implicit by design

  bool IsSuccess() const { return success_; }
  const Result& GetResult() const { return result_; }
  Result& GetResult() { return result_; }
  const S3Error& GetError() const { return error_; }

 private:
  bool success_;
  Result result_{};
  S3Error error_;
};

// The result of a request whose answer carries nothing the caller reads.
struct NoResult {};

}  // namespace aws
