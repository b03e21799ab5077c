// S3Errors: the error types of the S3 client, numbered as the common S3 SDK
// numbers them (its core errors 0-24, 99 and 100, then the S3 errors from
// 129), because the layers above map them to their own codes by number.
//
// An error code of an answer ("NoSuchKey", "SlowDown", ...) names its type:
// the S3 names first, then the core names, each with whether an error of
// that code is worth another try. Codes of neither list are kUnknown.
//
// Threading: constants and pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace aws {

enum class S3Errors : int {
  kIncompleteSignature = 0,
  kInternalFailure = 1,
  kInvalidAction = 2,
  kInvalidClientTokenId = 3,
  kInvalidParameterCombination = 4,
  kInvalidQueryParameter = 5,
  kInvalidParameterValue = 6,
  kMissingAction = 7,
  kMissingAuthenticationToken = 8,
  kMissingParameter = 9,
  kOptInRequired = 10,
  kRequestExpired = 11,
  kServiceUnavailable = 12,
  kThrottling = 13,
  kValidation = 14,
  kAccessDenied = 15,
  kResourceNotFound = 16,
  kUnrecognizedClient = 17,
  kMalformedQueryString = 18,
  kSlowDown = 19,
  kRequestTimeTooSkewed = 20,
  kInvalidSignature = 21,
  kSignatureDoesNotMatch = 22,
  kInvalidAccessKeyId = 23,
  kRequestTimeout = 24,
  kNetworkConnection = 99,
  kUnknown = 100,
  kBucketAlreadyExists = 129,
  kBucketAlreadyOwnedByYou = 130,
  kInvalidObjectState = 131,
  kNoSuchBucket = 132,
  kNoSuchKey = 133,
  kNoSuchUpload = 134,
  kObjectAlreadyInActiveTier = 135,
  kObjectNotInActiveTier = 136,
};

struct ErrorCodeInfo {
  S3Errors type;
  bool retryable;
};

// The type and retryable flag of an answer's error code, or nothing for a
// code neither list names. Names are compared exactly.
std::optional<ErrorCodeInfo> LookUpErrorCode(std::string_view code);

// The type of an error code; kUnknown for a code no list names.
S3Errors ErrorTypeOfCode(std::string_view code);

}  // namespace aws
