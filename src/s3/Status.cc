/*
 * Turns S3 client error types into one-byte codes, and those codes into the LormErr that callers
 * report. An error can pass through both mappings in turn: kThrottling becomes 130 and then
 * LormErr_RpcSendFailed. Whatever has no case of its own falls to the general S3 error in either
 * switch.
 */
#include "s3/Status.h"

#include <fmt/format.h>

namespace tiering {

Status Status::FromAwsS3Error(const aws::S3Error& error) {
  using aws::S3Errors;
  switch (error.GetErrorType()) {
    case S3Errors::kIncompleteSignature:
    case S3Errors::kInvalidAction:
    case S3Errors::kInvalidClientTokenId:
    case S3Errors::kInvalidParameterCombination:
    case S3Errors::kInvalidQueryParameter:
    case S3Errors::kInvalidParameterValue:
    case S3Errors::kMissingAction:
    case S3Errors::kMissingAuthenticationToken:
    case S3Errors::kMissingParameter:
    case S3Errors::kOptInRequired:
    case S3Errors::kValidation:
    case S3Errors::kAccessDenied:
    case S3Errors::kUnrecognizedClient:
    case S3Errors::kMalformedQueryString:
    case S3Errors::kInvalidSignature:
    case S3Errors::kSignatureDoesNotMatch:
    case S3Errors::kInvalidAccessKeyId:
      return kRefused;
    case S3Errors::kInternalFailure:
    case S3Errors::kServiceUnavailable:
      return kStoreFailure;
    case S3Errors::kRequestExpired:
    case S3Errors::kThrottling:
    case S3Errors::kSlowDown:
    case S3Errors::kRequestTimeTooSkewed:
    case S3Errors::kNetworkConnection:
      return kTransient;
    case S3Errors::kResourceNotFound:
    case S3Errors::kNoSuchKey:
      return kNotFound;
    // Kept apart from the transient group so that it ends as LormErr_RpcTimedout instead of
    // LormErr_RpcSendFailed.
    case S3Errors::kRequestTimeout:
      return kTimedOut;
    default:
      return kS3Error;
  }
}

// Codes 2, 129, 131, 134 and 135 have no case and merge with 128 into LormErr_S3Error, so a caller
// that must tell a missing object from a refusal has to look at code() before converting.
LormErr Status::ToLormErr() const {
  switch (code_) {
    case kOk:
      return LormErr_OK;
    case kLocalIoError:
      return LormErr_IoError;
    case kNoSpace:
      return LormErr_NoSpaceLeft;
    case kTransient:
      return LormErr_RpcSendFailed;
    case kTimedOut:
      return LormErr_RpcTimedout;
    case kCanceled:
      return LormErr_Interrupted;
    case kRemoteChanged:
      return LormErr_RemoteChanged;
    default:
      return LormErr_S3Error;
  }
}

std::string Status::ToStr() const {
  return fmt::format("(code={})", code_);
}

}  // namespace tiering
