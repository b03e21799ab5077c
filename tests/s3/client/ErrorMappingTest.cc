/*
 * Checks how a failed HTTP answer becomes an S3Error with a code, a type, a message and a retry
 * flag. Table rows are turned into an HttpResponse and passed to ErrorFromResponse: a readable
 * error body decides the code, and without one the status does. The last test covers
 * ErrorInSuccessBody, which looks for an error document inside a 200 answer. Together the tables
 * pin the order of precedence between body, status and the caller's default code.
 */
#include "s3/client/ErrorMapping.h"

#include <gtest/gtest.h>

#include <string>

namespace aws {
namespace {

// Pastes both strings in unescaped, so a code or message holding markup characters such as < or &
// would make the document malformed.
std::string ErrorXml(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
         "</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";
}

// Runs from answers without a body, through readable error documents, to bodies that must be
// ignored. Ignored bodies have to give the same result as an empty one: the HTML page on 502 ends
// as HttpStatus502 and stays retryable.
TEST(ErrorMappingTest, MapsAnswersToCodeMessageAndRetryable) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    // Matters for the redirect row, where the region from x-amz-bucket-region must show up in the
    // message, so that a reader learns where the bucket lives.
    HttpHeaders headers;
    // Marks a body that was cut short. In the last row 60 bytes end right after "SlowDown", before
    // its closing tag, and the result must be AccessDenied from the 403, not retryable, instead of
    // the retryable code half read.
    bool truncated;
    // The code from the body if one can be read; otherwise a name chosen by status, with
    // HttpStatus plus the number where no better name is known.
    std::string code;
    // Not a matter of status alone: Throttling on a 400 is retryable although a bodiless 400 is
    // not.
    bool retryable;
    // A fragment the message must contain, not the whole text. Where the body has a code but no
    // message, the fallback text with the status is expected, as in "HTTP 409".
    std::string message_part;
  };
  const Case cases[] = {
      {"bodiless 404", 404, "", {}, false, "NoSuchBucket", false, "HTTP 404"},
      {"bodiless 403", 403, "", {}, false, "AccessDenied", false, "HTTP 403"},
      {"redirect names the region", 301, "", {{"x-amz-bucket-region", "eu-west-1"}}, false, "PermanentRedirect",
       false, "eu-west-1"},
      {"bodiless 400", 400, "", {}, false, "HttpStatus400", false, "HTTP 400"},
      {"bodiless 500", 500, "", {}, false, "HttpStatus500", true, "HTTP 500"},
      {"bodiless 503", 503, "", {}, false, "HttpStatus503", true, "HTTP 503"},
      {"bodiless 429", 429, "", {}, false, "HttpStatus429", true, "HTTP 429"},
      {"error body", 403, ErrorXml("SignatureDoesNotMatch", "The signature we calculated does not match"), {},
       false, "SignatureDoesNotMatch", false, "does not match"},
      {"error body beats the 404 default", 404, ErrorXml("NoSuchKey", "The key does not exist"), {}, false,
       "NoSuchKey", false, "key does not exist"},
      {"throttling code on 503", 503, ErrorXml("SlowDown", "Reduce your request rate"), {}, false, "SlowDown", true,
       "Reduce"},
      {"throttling code on 400", 400, ErrorXml("Throttling", "Rate exceeded"), {}, false, "Throttling", true,
       "Rate"},
      {"idle connection", 400, ErrorXml("RequestTimeout", "Your socket connection was not read"), {}, false,
       "RequestTimeout", true, "socket"},
      {"clock skew", 403, ErrorXml("RequestTimeTooSkewed", "The difference is too large"), {}, false,
       "RequestTimeTooSkewed", true, "difference"},
      {"code without message", 409, "<Error><Code>BucketNotEmpty</Code></Error>", {}, false, "BucketNotEmpty",
       false, "HTTP 409"},
      {"not xml", 502, "<html>Bad gateway</html>", {}, false, "HttpStatus502", true, "HTTP 502"},
      {"xml of another shape", 400, "<Other><Code>X</Code></Other>", {}, false, "HttpStatus400", false, "HTTP 400"},
      {"cut body is not read", 403, ErrorXml("SlowDown", "x").substr(0, 60), {}, true, "AccessDenied", false,
       "HTTP 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response;
    response.status = c.status;
    response.body = c.body;
    response.headers = c.headers;
    response.body_truncated = c.truncated;
    // The second argument is the code for a 404 without a readable body. An error body overrides
    // it, which is why the NoSuchKey row does not come back as NoSuchBucket.
    S3Error error = ErrorFromResponse(response, "NoSuchBucket");
    EXPECT_EQ(error.GetResponseCode(), c.status);
    EXPECT_EQ(error.GetExceptionName(), c.code);
    EXPECT_EQ(error.ShouldRetry(), c.retryable);
    EXPECT_NE(error.GetMessage().find(c.message_part), std::string::npos) << error.GetMessage();
  }
}

// Codes map through the S3 names first, then the shared ones; the flag is
// the code's own, and a code neither list names is retryable by status.
TEST(ErrorMappingTest, CodesNameTypesAndFlags) {
  struct Case {
    std::string code;
    int status;
    // Several codes may share one type: InternalError and InternalFailure both give
    // kInternalFailure, and Throttling and ThrottlingException both give kThrottling.
    S3Errors type;
    bool retryable;
  };
  const Case cases[] = {
      {"NoSuchKey", 404, S3Errors::kNoSuchKey, false},
      {"NoSuchUpload", 404, S3Errors::kNoSuchUpload, false},
      {"NoSuchBucket", 404, S3Errors::kNoSuchBucket, false},
      {"BucketAlreadyExists", 409, S3Errors::kBucketAlreadyExists, false},
      {"BucketAlreadyOwnedByYou", 409, S3Errors::kBucketAlreadyOwnedByYou, false},
      {"InvalidObjectState", 403, S3Errors::kInvalidObjectState, false},
      {"ObjectAlreadyInActiveTierError", 403, S3Errors::kObjectAlreadyInActiveTier, false},
      {"ObjectNotInActiveTierError", 403, S3Errors::kObjectNotInActiveTier, false},
      {"IncompleteSignature", 400, S3Errors::kIncompleteSignature, false},
      {"InternalError", 500, S3Errors::kInternalFailure, true},
      {"InternalFailure", 500, S3Errors::kInternalFailure, true},
      {"InvalidParameterValue", 400, S3Errors::kInvalidParameterValue, false},
      {"MissingParameter", 400, S3Errors::kMissingParameter, false},
      {"RequestExpired", 400, S3Errors::kRequestExpired, true},
      {"ServiceUnavailable", 503, S3Errors::kServiceUnavailable, true},
      {"Throttling", 400, S3Errors::kThrottling, true},
      {"ThrottlingException", 400, S3Errors::kThrottling, true},
      {"AccessDenied", 403, S3Errors::kAccessDenied, false},
      {"ResourceNotFound", 404, S3Errors::kResourceNotFound, false},
      {"SlowDown", 503, S3Errors::kSlowDown, true},
      {"RequestTimeTooSkewed", 403, S3Errors::kRequestTimeTooSkewed, true},
      {"SignatureDoesNotMatch", 403, S3Errors::kSignatureDoesNotMatch, false},
      {"InvalidAccessKeyId", 403, S3Errors::kInvalidAccessKeyId, false},
      {"RequestTimeout", 400, S3Errors::kRequestTimeout, true},
      // A known code keeps its flag, whatever the status.
      {"AccessDenied", 503, S3Errors::kAccessDenied, false},
      // Unknown codes: retryable by status only.
      {"InvalidRange", 416, S3Errors::kUnknown, false},
      {"PreconditionFailed", 412, S3Errors::kUnknown, false},
      {"SomethingNew", 500, S3Errors::kUnknown, true},
      {"SomethingNew", 503, S3Errors::kUnknown, true},
      {"SomethingNew", 429, S3Errors::kUnknown, true},
      {"SomethingNew", 408, S3Errors::kUnknown, true},
      {"SomethingNew", 400, S3Errors::kUnknown, false},
      // Names are exact.
      {"nosuchkey", 404, S3Errors::kUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + std::to_string(c.status));
    HttpResponse response;
    response.status = c.status;
    response.body = ErrorXml(c.code, "text");
    // The default code passed here must not surface in the results, because each row's body
    // carries a code of its own, even on a 404.
    S3Error error = ErrorFromResponse(response, "NoSuchBucket");
    EXPECT_EQ(error.GetErrorType(), c.type);
    EXPECT_EQ(error.ShouldRetry(), c.retryable);
    // The code is kept as the exception name, known or not.
    EXPECT_EQ(error.GetExceptionName(), c.code);
  }
  // The numbers are the common SDK's, which callers map by number.
  EXPECT_EQ(static_cast<int>(S3Errors::kAccessDenied), 15);
  // Adding or moving an enumerator that has no explicit value shifts the ones after it, and these
  // checks catch that.
  EXPECT_EQ(static_cast<int>(S3Errors::kResourceNotFound), 16);
  EXPECT_EQ(static_cast<int>(S3Errors::kSignatureDoesNotMatch), 22);
  EXPECT_EQ(static_cast<int>(S3Errors::kRequestTimeout), 24);
  EXPECT_EQ(static_cast<int>(S3Errors::kNetworkConnection), 99);
  EXPECT_EQ(static_cast<int>(S3Errors::kUnknown), 100);
  // Codes particular to S3 are numbered above kUnknown's 100, so the two groups do not collide.
  EXPECT_EQ(static_cast<int>(S3Errors::kNoSuchBucket), 132);
  EXPECT_EQ(static_cast<int>(S3Errors::kNoSuchKey), 133);
  EXPECT_EQ(static_cast<int>(S3Errors::kObjectNotInActiveTier), 136);
}

// Type and name are chosen separately. A 401 is typed kAccessDenied but named HttpStatus401, and a
// 404 takes the caller's name NoSuchKey while its type stays the general kResourceNotFound, not
// kNoSuchKey.
TEST(ErrorMappingTest, BodilessAnswersAreTypedByStatus) {
  struct Case {
    long status;
    S3Errors type;
    std::string code;
    bool retryable;
  };
  const Case cases[] = {
      {401, S3Errors::kAccessDenied, "HttpStatus401", false}, {403, S3Errors::kAccessDenied, "AccessDenied", false},
      {404, S3Errors::kResourceNotFound, "NoSuchKey", false}, {301, S3Errors::kUnknown, "PermanentRedirect", false},
      {400, S3Errors::kUnknown, "HttpStatus400", false},      {408, S3Errors::kUnknown, "HttpStatus408", true},
      {429, S3Errors::kUnknown, "HttpStatus429", true},       {500, S3Errors::kUnknown, "HttpStatus500", true},
      {503, S3Errors::kUnknown, "HttpStatus503", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpResponse response;
    response.status = c.status;
    // The body is left empty, so the status decides. Passing NoSuchKey here, where the first test
    // passes NoSuchBucket, shows that the name of a 404 follows this argument.
    S3Error error = ErrorFromResponse(response, "NoSuchKey");
    EXPECT_EQ(error.GetErrorType(), c.type);
    EXPECT_EQ(error.GetExceptionName(), c.code);
    EXPECT_EQ(error.ShouldRetry(), c.retryable);
  }
}

// S3 can send the 200 status line before a long operation such as completing a multipart upload
// has finished, so a failure after that point can only be told in the body.
TEST(ErrorMappingTest, ASuccessMayCarryAnError) {
  HttpResponse response;
  response.status = 200;
  response.body = ErrorXml("InternalError", "We encountered an internal error");
  std::optional<S3Error> error = ErrorInSuccessBody(response);
  // Reading through an empty optional is undefined, so the test must stop here if no error was
  // found.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetErrorType(), S3Errors::kInternalFailure);
  // The status stays 200 in the error, so code that looks at the number alone cannot tell this
  // failure from a success. The retry flag comes from the code InternalError.
  EXPECT_EQ(error->GetResponseCode(), 200);
  EXPECT_TRUE(error->ShouldRetry());
  // Only the body changes and the status remains 200; a document with a different root element
  // must not be taken for an error.
  response.body = "<CompleteMultipartUploadResult><ETag>\"x\"</ETag></CompleteMultipartUploadResult>";
  EXPECT_FALSE(ErrorInSuccessBody(response).has_value());
}

}  // namespace
}  // namespace aws
