#include "s3/client/ErrorMapping.h"

#include <gtest/gtest.h>

#include <string>

namespace aws {
namespace {

std::string ErrorXml(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
         "</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";
}

TEST(ErrorMappingTest, MapsAnswersToCodeMessageAndRetryable) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    HttpHeaders headers;
    bool truncated;
    std::string code;
    bool retryable;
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
    S3Error error = ErrorFromResponse(response, "NoSuchBucket");
    EXPECT_EQ(error.GetResponseCode(), c.status);
    EXPECT_EQ(error.GetExceptionName(), c.code);
    EXPECT_EQ(error.ShouldRetry(), c.retryable);
    EXPECT_NE(error.GetMessage().find(c.message_part), std::string::npos) << error.GetMessage();
  }
}

TEST(ErrorMappingTest, NoAnswerIsRetryable) {
  EXPECT_TRUE(IsRetryable(0, "NetworkConnection"));
  EXPECT_TRUE(IsRetryable(0, ""));
}

}  // namespace
}  // namespace aws
