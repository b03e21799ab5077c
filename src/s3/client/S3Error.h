// S3Error: why one S3 request failed: its error type (S3Errors.h), the
// HTTP status, the error code ("exception name"), the message and the
// retryable flag that decides whether the request is tried again, by the
// client's retry strategy and by callers rotating over endpoints. A request
// that never got an answer (connect failure, time-out, reset) has HTTP
// status 0 and type kNetworkConnection.
//
// Texts hold no credential: neither key, token, signature nor Authorization
// value is ever put into one.
//
// Threading: a plain value.
#pragma once

#include <string>

#include "s3/client/S3Errors.h"

namespace aws {

class S3Error {
 public:
  S3Error() = default;
  S3Error(S3Errors type, int http_status, std::string exception_name, std::string message, bool retryable)
      : type_(type),
        http_status_(http_status),
        exception_name_(std::move(exception_name)),
        message_(std::move(message)),
        retryable_(retryable) {}
  // The type named by the code (kUnknown for a code no list names).
  S3Error(int http_status, std::string exception_name, std::string message, bool retryable)
      : type_(ErrorTypeOfCode(exception_name)),
        http_status_(http_status),
        exception_name_(std::move(exception_name)),
        message_(std::move(message)),
        retryable_(retryable) {}

  S3Errors GetErrorType() const { return type_; }
  int GetResponseCode() const { return http_status_; }
  // The error code of the answer ("NoSuchBucket", "SignatureDoesNotMatch",
  // ...), or a name of the failure without an answer.
  const std::string& GetExceptionName() const { return exception_name_; }
  const std::string& GetMessage() const { return message_; }
  bool ShouldRetry() const { return retryable_; }

 private:
  S3Errors type_ = S3Errors::kUnknown;
  int http_status_ = 0;
  std::string exception_name_;
  std::string message_;
  bool retryable_ = false;
};

}  // namespace aws
