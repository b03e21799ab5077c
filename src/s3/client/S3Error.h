// S3Error: why one S3 request failed, with the retryable flag that callers
// use to decide whether another endpoint should be tried. A request that
// never got an answer (connect failure, time-out, reset) has HTTP status 0.
//
// Threading: a plain value.
#pragma once

#include <string>

namespace aws {

class S3Error {
 public:
  S3Error() = default;
  S3Error(int http_status, std::string exception_name, std::string message, bool retryable)
      : http_status_(http_status),
        exception_name_(std::move(exception_name)),
        message_(std::move(message)),
        retryable_(retryable) {}

  int GetResponseCode() const { return http_status_; }
  // The error code of the answer ("NoSuchBucket", "SignatureDoesNotMatch",
  // ...), or a name of the transport failure.
  const std::string& GetExceptionName() const { return exception_name_; }
  const std::string& GetMessage() const { return message_; }
  bool ShouldRetry() const { return retryable_; }

 private:
  int http_status_ = 0;
  std::string exception_name_;
  std::string message_;
  bool retryable_ = false;
};

}  // namespace aws
