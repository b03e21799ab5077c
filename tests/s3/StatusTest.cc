// The object operations' status codes: from S3 client errors, to LormErr,
// and their texts, with the transfer statuses' names.
#include <gtest/gtest.h>

#include "s3/AwsIO.h"
#include "s3/Status.h"

namespace tiering {
namespace {

using aws::S3Errors;

// Holds the response code at 400, the exception name, the message and the retry flag the same for
// all rows, so only the error type can move the result. Both tables in this file meet in the
// numbers: a `kSlowDown` error gives 130 here, and 130 becomes `LormErr_RpcSendFailed` in the next
// test.
TEST(StatusTest, FromAwsS3ErrorByType) {
  struct Case {
    S3Errors type;
    uint8_t status;
  };
  const Case cases[] = {
      {S3Errors::kIncompleteSignature, 129},
      {S3Errors::kInvalidAction, 129},
      {S3Errors::kInvalidClientTokenId, 129},
      {S3Errors::kInvalidParameterCombination, 129},
      {S3Errors::kInvalidQueryParameter, 129},
      {S3Errors::kInvalidParameterValue, 129},
      {S3Errors::kMissingAction, 129},
      {S3Errors::kMissingAuthenticationToken, 129},
      {S3Errors::kMissingParameter, 129},
      {S3Errors::kOptInRequired, 129},
      {S3Errors::kValidation, 129},
      {S3Errors::kAccessDenied, 129},
      {S3Errors::kUnrecognizedClient, 129},
      {S3Errors::kMalformedQueryString, 129},
      {S3Errors::kInvalidSignature, 129},
      {S3Errors::kSignatureDoesNotMatch, 129},
      {S3Errors::kInvalidAccessKeyId, 129},
      {S3Errors::kInternalFailure, 131},
      {S3Errors::kServiceUnavailable, 131},
      {S3Errors::kRequestExpired, 130},
      {S3Errors::kThrottling, 130},
      {S3Errors::kSlowDown, 130},
      {S3Errors::kRequestTimeTooSkewed, 130},
      {S3Errors::kNetworkConnection, 130},
      {S3Errors::kResourceNotFound, 134},
      {S3Errors::kNoSuchKey, 134},
      {S3Errors::kRequestTimeout, 132},
      {S3Errors::kUnknown, 128},
      {S3Errors::kBucketAlreadyExists, 128},
      {S3Errors::kBucketAlreadyOwnedByYou, 128},
      {S3Errors::kInvalidObjectState, 128},
      {S3Errors::kNoSuchBucket, 128},
      {S3Errors::kNoSuchUpload, 128},
      {S3Errors::kObjectAlreadyInActiveTier, 128},
      {S3Errors::kObjectNotInActiveTier, 128},
      {static_cast<S3Errors>(57), 128},
  };
  // The last row casts a bare number to the enum and still expects 128, the code that `kUnknown`
  // gets.
  for (const Case& c : cases) {
    aws::S3Error error(c.type, 400, "Code", "message", false);
    // The failure text carries the type's number, since one line serves all the rows.
    EXPECT_EQ(Status::FromAwsS3Error(error).code(), c.status) << static_cast<int>(c.type);
  }
}

// Conversion to `LormErr` loses detail: 129, 131 and 134 stay apart as codes but all turn into
// `LormErr_S3Error`, so a caller that must tell a missing key from refused access has to look at
// `code()`.
TEST(StatusTest, ToLormErrAndTexts) {
  struct Case {
    uint8_t status;
    LormErr err;
  };
  const Case cases[] = {{0, LormErr_OK},        {1, LormErr_S3Error},       {2, LormErr_S3Error},
                        {3, LormErr_IoError},   {4, LormErr_NoSpaceLeft},   {5, LormErr_S3Error},
                        {128, LormErr_S3Error}, {129, LormErr_S3Error},     {130, LormErr_RpcSendFailed},
                        {131, LormErr_S3Error}, {132, LormErr_RpcTimedout}, {133, LormErr_Interrupted},
                        {134, LormErr_S3Error}, {135, LormErr_S3Error},     {136, LormErr_RemoteChanged},
                        {137, LormErr_S3Error}, {255, LormErr_S3Error}};
  // The cast to int matters for the failure text: a `uint8_t` would be streamed as a character,
  // not as a number.
  for (const Case& c : cases) EXPECT_EQ(Status(c.status).ToLormErr(), c.err) << int(c.status);
  EXPECT_EQ(LormErrToStr(Status(2).ToLormErr()), "S3Error");
  // The text holds just the number, even for 136, which has a `LormErr` of its own.
  EXPECT_EQ(Status(136).ToStr(), "(code=136)");
  // A default-made status is code 0, the one that the table above turns into `LormErr_OK`.
  EXPECT_EQ(Status().ToStr(), "(code=0)");

  // Numbers on both sides of the named range 0 to 6 are tried: 7 and -1 must give "unknown".
  const std::pair<int, const char*> names[] = {{0, "exact-object-already-exists"},
                                               {1, "not-started"},
                                               {2, "in-progress"},
                                               {3, "canceled"},
                                               {4, "failed"},
                                               {5, "completed"},
                                               {6, "aborted"},
                                               {7, "unknown"},
                                               {-1, "unknown"}};
  for (const auto& [number, name] : names)
    EXPECT_EQ(AwsIO::StatusToStr(static_cast<aws::TransferStatus>(number)), name) << number;
}

}  // namespace
}  // namespace tiering
