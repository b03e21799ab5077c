/*
 * Turns the text of an error code into an error type and a retry flag by searching two constant
 * tables. LookUpErrorCode tries the S3 table and then the shared one, both through the Find
 * template; ErrorTypeOfCode goes the same way and keeps only the type. The S3Error constructor
 * that takes no type relies on ErrorTypeOfCode, so a row added here also changes the type of
 * errors built that way. The tables are compile-time constants and nothing is kept between calls,
 * so a lookup needs no lock and no set-up.
 */
#include "s3/client/S3Errors.h"

#include <array>
#include <utility>

namespace aws {

namespace {

// One row of a table. The tables take their length from their initializers, so a new code needs
// just one more row. Where several spellings share a type, as "InternalError" and
// "InternalFailure" do, each has its own row and their flags agree; a differing flag would make
// retries depend on the spelling a store chose.
struct NamedCode {
  // Views a string literal, which lives as long as the program, so a row owns no text and can be
  // constexpr.
  std::string_view name;
  ErrorCodeInfo info;
};

// S3's own codes; none of them gets better by trying again.
constexpr std::array kS3Codes = {
    NamedCode{"BucketAlreadyExists", {S3Errors::kBucketAlreadyExists, false}},
    NamedCode{"BucketAlreadyOwnedByYou", {S3Errors::kBucketAlreadyOwnedByYou, false}},
    NamedCode{"InvalidObjectState", {S3Errors::kInvalidObjectState, false}},
    NamedCode{"NoSuchBucket", {S3Errors::kNoSuchBucket, false}},
    NamedCode{"NoSuchKey", {S3Errors::kNoSuchKey, false}},
    NamedCode{"NoSuchUpload", {S3Errors::kNoSuchUpload, false}},
    NamedCode{"ObjectAlreadyInActiveTierError", {S3Errors::kObjectAlreadyInActiveTier, false}},
    NamedCode{"ObjectNotInActiveTierError", {S3Errors::kObjectNotInActiveTier, false}},
};

// The codes every AWS-style service shares, in the spellings stores use.
constexpr std::array kCoreCodes = {
    NamedCode{"IncompleteSignature", {S3Errors::kIncompleteSignature, false}},
    NamedCode{"IncompleteSignatureException", {S3Errors::kIncompleteSignature, false}},
    NamedCode{"InvalidSignature", {S3Errors::kInvalidSignature, false}},
    NamedCode{"InvalidSignatureException", {S3Errors::kInvalidSignature, false}},
    NamedCode{"InternalFailure", {S3Errors::kInternalFailure, true}},
    NamedCode{"InternalFailureException", {S3Errors::kInternalFailure, true}},
    NamedCode{"InternalServerError", {S3Errors::kInternalFailure, true}},
    NamedCode{"InternalError", {S3Errors::kInternalFailure, true}},
    NamedCode{"InvalidAction", {S3Errors::kInvalidAction, false}},
    NamedCode{"InvalidActionException", {S3Errors::kInvalidAction, false}},
    NamedCode{"InvalidClientTokenId", {S3Errors::kInvalidClientTokenId, false}},
    NamedCode{"InvalidClientTokenIdException", {S3Errors::kInvalidClientTokenId, false}},
    NamedCode{"InvalidParameterCombination", {S3Errors::kInvalidParameterCombination, false}},
    NamedCode{"InvalidParameterCombinationException", {S3Errors::kInvalidParameterCombination, false}},
    NamedCode{"InvalidParameterValue", {S3Errors::kInvalidParameterValue, false}},
    NamedCode{"InvalidParameterValueException", {S3Errors::kInvalidParameterValue, false}},
    NamedCode{"InvalidQueryParameter", {S3Errors::kInvalidQueryParameter, false}},
    NamedCode{"InvalidQueryParameterException", {S3Errors::kInvalidQueryParameter, false}},
    NamedCode{"MalformedQueryString", {S3Errors::kMalformedQueryString, false}},
    NamedCode{"MalformedQueryStringException", {S3Errors::kMalformedQueryString, false}},
    NamedCode{"MissingAction", {S3Errors::kMissingAction, false}},
    NamedCode{"MissingActionException", {S3Errors::kMissingAction, false}},
    NamedCode{"MissingAuthenticationToken", {S3Errors::kMissingAuthenticationToken, false}},
    NamedCode{"MissingAuthenticationTokenException", {S3Errors::kMissingAuthenticationToken, false}},
    NamedCode{"MissingParameter", {S3Errors::kMissingParameter, false}},
    NamedCode{"MissingParameterException", {S3Errors::kMissingParameter, false}},
    NamedCode{"OptInRequired", {S3Errors::kOptInRequired, false}},
    NamedCode{"RequestExpired", {S3Errors::kRequestExpired, true}},
    NamedCode{"RequestExpiredException", {S3Errors::kRequestExpired, true}},
    NamedCode{"ServiceUnavailable", {S3Errors::kServiceUnavailable, true}},
    NamedCode{"ServiceUnavailableError", {S3Errors::kServiceUnavailable, true}},
    NamedCode{"ServiceUnavailableException", {S3Errors::kServiceUnavailable, true}},
    NamedCode{"Throttling", {S3Errors::kThrottling, true}},
    NamedCode{"ThrottlingException", {S3Errors::kThrottling, true}},
    NamedCode{"ThrottledException", {S3Errors::kThrottling, true}},
    NamedCode{"RequestThrottled", {S3Errors::kThrottling, true}},
    NamedCode{"RequestThrottledException", {S3Errors::kThrottling, true}},
    NamedCode{"Validation", {S3Errors::kValidation, false}},
    NamedCode{"ValidationError", {S3Errors::kValidation, false}},
    NamedCode{"ValidationException", {S3Errors::kValidation, false}},
    NamedCode{"ValidationErrorException", {S3Errors::kValidation, false}},
    NamedCode{"AccessDenied", {S3Errors::kAccessDenied, false}},
    NamedCode{"AccessDeniedException", {S3Errors::kAccessDenied, false}},
    NamedCode{"ResourceNotFound", {S3Errors::kResourceNotFound, false}},
    NamedCode{"ResourceNotFoundException", {S3Errors::kResourceNotFound, false}},
    NamedCode{"UnrecognizedClient", {S3Errors::kUnrecognizedClient, false}},
    NamedCode{"UnrecognizedClientException", {S3Errors::kUnrecognizedClient, false}},
    NamedCode{"SlowDown", {S3Errors::kSlowDown, true}},
    NamedCode{"SlowDownException", {S3Errors::kSlowDown, true}},
    NamedCode{"RequestTimeTooSkewed", {S3Errors::kRequestTimeTooSkewed, true}},
    NamedCode{"RequestTimeTooSkewedException", {S3Errors::kRequestTimeTooSkewed, true}},
    NamedCode{"SignatureDoesNotMatch", {S3Errors::kSignatureDoesNotMatch, false}},
    NamedCode{"SignatureDoesNotMatchException", {S3Errors::kSignatureDoesNotMatch, false}},
    NamedCode{"InvalidAccessKeyId", {S3Errors::kInvalidAccessKeyId, false}},
    NamedCode{"InvalidAccessKeyIdException", {S3Errors::kInvalidAccessKeyId, false}},
    NamedCode{"RequestTimeout", {S3Errors::kRequestTimeout, true}},
    NamedCode{"RequestTimeoutException", {S3Errors::kRequestTimeout, true}},
};

// N is deduced from the table, so one scan serves tables of different lengths. Rows are tried in
// order and the first equal name wins; a second row of the same name in one table would never be
// reached.
template <size_t N>
std::optional<ErrorCodeInfo> Find(const std::array<NamedCode, N>& codes, std::string_view code) {
  // Whole names are compared, not prefixes: the row "SlowDown" does not match "SlowDownException",
  // which therefore has a row of its own.
  for (const NamedCode& entry : codes)
    if (entry.name == code) return entry.info;
  // An empty result, unlike a kUnknown entry, lets the caller tell an unlisted code from one
  // listed as not retryable.
  return std::nullopt;
}

}  // namespace

std::optional<ErrorCodeInfo> LookUpErrorCode(std::string_view code) {
  // "NoSuchKey" ends here with {kNoSuchKey, false}; "SlowDown" falls through and gets {kSlowDown,
  // true} from the second table. No name is in both tables now, so the order matters only once a
  // row is added that repeats one.
  if (auto s3 = Find(kS3Codes, code)) return s3;
  return Find(kCoreCodes, code);
}

S3Errors ErrorTypeOfCode(std::string_view code) {
  std::optional<ErrorCodeInfo> info = LookUpErrorCode(code);
  // The retry flag is dropped here, so a caller that needs it has to use LookUpErrorCode. An empty
  // code matches no row and gives kUnknown too.
  return info ? info->type : S3Errors::kUnknown;
}

}  // namespace aws
