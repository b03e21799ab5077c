#include "s3/client/S3Client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "s3/client/ClientFixtures.h"
#include "s3/client/Hashing.h"
#include "s3/client/LocalResponder.h"
#include "support/MotoServer.h"

namespace aws {
namespace s3_client_test {
namespace {

using testing_support::ClosedPort;

// Quick to give up: these tests look at single answers.
ClientConfiguration HttpConfig(const std::string& endpoint) {
  ClientConfiguration config = testing_support::HttpConfig(endpoint);
  config.request_timeout_ms = 1000;
  return config;
}

// Against a signature-checking store: the signature of a good key passes,
// and the store's refusals arrive as final errors.
class S3ClientMotoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { moto_ = std::make_unique<MotoServer>(std::vector<std::string>{"lorm-data"}); }
  static void TearDownTestSuite() { moto_.reset(); }
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  static std::unique_ptr<MotoServer> moto_;
};
std::unique_ptr<MotoServer> S3ClientMotoTest::moto_;

TEST_F(S3ClientMotoTest, HeadBucketOutcomes) {
  struct Case {
    const char* name;
    std::string access_key;
    std::string secret_key;
    std::string session_token;
    std::string bucket;
    PayloadSigning signing;
    bool virtual_style;
    bool success;
    int status;
    std::string code;
  };
  const std::string key = moto_->AccessKey();
  const std::string secret = moto_->SecretKey();
  const Case cases[] = {
      {"good key", key, secret, "", "lorm-data", PayloadSigning::kNever, false, true, 200, ""},
      {"good key, virtual host", key, secret, "", "lorm-data", PayloadSigning::kNever, true, true, 200, ""},
      {"good key, payload always signed", key, secret, "", "lorm-data", PayloadSigning::kAlways, false, true, 200,
       ""},
      {"wrong secret", key, secret + "x", "", "lorm-data", PayloadSigning::kNever, false, false, 403,
       "AccessDenied"},
      {"unknown key", "AKIAUNKNOWNKEY000000", secret, "", "lorm-data", PayloadSigning::kNever, false, false, 403,
       "AccessDenied"},
      {"missing bucket", key, secret, "", "no-such-bucket", PayloadSigning::kNever, false, false, 404,
       "NoSuchBucket"},
      {"missing bucket, virtual host", key, secret, "", "no-such-bucket", PayloadSigning::kNever, true, false, 404,
       "NoSuchBucket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A host name, so that the bucket can go into it.
    std::string endpoint = "localhost:" + std::to_string(moto_->Port());
    S3Client client({c.access_key, c.secret_key, c.session_token}, HttpConfig(endpoint), c.signing, c.virtual_style);
    HeadBucketOutcome outcome = client.HeadBucket({c.bucket});
    ASSERT_EQ(outcome.IsSuccess(), c.success)
        << outcome.GetError().GetExceptionName() << ": " << outcome.GetError().GetMessage();
    if (c.success) continue;
    const S3Error& error = outcome.GetError();
    EXPECT_EQ(error.GetResponseCode(), c.status);
    EXPECT_EQ(error.GetExceptionName(), c.code);
    EXPECT_FALSE(error.ShouldRetry());
    EXPECT_EQ(error.GetMessage().find(c.secret_key), std::string::npos) << error.GetMessage();
  }
}

TEST(S3ClientTest, NoAnswerIsRetryableWithStatusZero) {
  // Nothing listens.
  S3Client refused({"key", "secret", ""}, HttpConfig("127.0.0.1:" + std::to_string(ClosedPort())),
                   PayloadSigning::kNever, false);
  HeadBucketOutcome outcome = refused.HeadBucket({"data"});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "NetworkConnection");
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
  EXPECT_FALSE(outcome.GetError().GetMessage().empty());

  // A peer that takes the request and never answers.
  LocalResponder silent;
  silent.SetAnswer({.silent = true});
  S3Client stalled({"key", "secret", ""}, HttpConfig(silent.Endpoint()), PayloadSigning::kNever, false);
  outcome = stalled.HeadBucket({"data"});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "RequestTimeout");
  EXPECT_TRUE(outcome.GetError().ShouldRetry());

  // HTTPS to a peer that speaks plain HTTP: the handshake fails.
  LocalResponder plain;
  ClientConfiguration tls = HttpConfig(plain.Endpoint());
  tls.scheme = Scheme::kHttps;
  S3Client mismatched({"key", "secret", ""}, tls, PayloadSigning::kNever, false);
  outcome = mismatched.HeadBucket({"data"});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
}

TEST(S3ClientTest, HeadBucketStatusesAndRetryable) {
  struct Case {
    int status;
    bool success;
    std::string code;
    bool retryable;
  };
  const Case cases[] = {
      {200, true, "", false},
      {503, false, "HttpStatus503", true},
      {500, false, "HttpStatus500", true},
      {429, false, "HttpStatus429", true},
      {400, false, "HttpStatus400", false},
      {404, false, "NoSuchBucket", false},
      {403, false, "AccessDenied", false},
      {301, false, "PermanentRedirect", false},
  };
  LocalResponder responder;
  S3Client client({"key", "secret", ""}, HttpConfig(responder.Endpoint()), PayloadSigning::kNever, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    responder.SetAnswer({.status = c.status});
    HeadBucketOutcome outcome = client.HeadBucket({"data"});
    ASSERT_EQ(outcome.IsSuccess(), c.success);
    if (c.success) continue;
    EXPECT_EQ(outcome.GetError().GetResponseCode(), c.status);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable);
  }
}

TEST(S3ClientTest, WhatGoesOnTheWire) {
  struct Case {
    const char* name;
    bool virtual_style;
    std::string bucket;
    std::string session_token;
    std::string request_line;
    std::string host_prefix;
  };
  const Case cases[] = {
      {"virtual host", true, "data", "", "HEAD / HTTP/1.1", "data."},
      {"path style", false, "data", "", "HEAD /data HTTP/1.1", ""},
      {"bucket that is no host label", true, "My Data", "", "HEAD /My%20Data HTTP/1.1", ""},
      {"session token", false, "data", "temporary/token+1", "HEAD /data HTTP/1.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalResponder responder;
    S3Client client({"AKIDTEST", "secret-key-value", c.session_token}, HttpConfig(responder.Endpoint()),
                    PayloadSigning::kNever, c.virtual_style);
    ASSERT_TRUE(client.HeadBucket({c.bucket}).IsSuccess());
    auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const LocalResponder::Request& request = requests[0];
    EXPECT_EQ(request.request_line, c.request_line);
    EXPECT_EQ(request.Header("host"), c.host_prefix + responder.Endpoint());
    // Plain HTTP always hashes the (empty) body, even with signing kNever.
    EXPECT_EQ(request.Header("x-amz-content-sha256"), Sha256Hex(""));
    EXPECT_EQ(request.Header("x-amz-date").size(), 16u);
    const std::string authorization = request.Header("authorization");
    EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDTEST/", 0), 0u) << authorization;
    EXPECT_NE(authorization.find("/us-east-1/s3/aws4_request"), std::string::npos) << authorization;
    EXPECT_EQ(authorization.find("secret-key-value"), std::string::npos);
    if (c.session_token.empty()) {
      EXPECT_FALSE(request.Has("x-amz-security-token"));
      EXPECT_NE(authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"), std::string::npos);
    } else {
      EXPECT_EQ(request.Header("x-amz-security-token"), c.session_token);
      EXPECT_NE(authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
                std::string::npos)
          << authorization;
    }
  }
}

TEST(S3ClientTest, HttpsVerifiesPeerAndHostAndLeavesThePayloadUnsigned) {
  LocalResponder responder(LocalResponder::Mode::kTls);
  const std::string port = std::to_string(responder.Port());
  struct Case {
    const char* name;
    std::string host;
    bool trust_the_certificate;
    bool verify;
    bool answered;
  };
  const Case cases[] = {
      {"trusted certificate", "localhost", true, true, true},
      {"certificate not in the trust store", "localhost", false, true, false},
      {"certificate names another host", "127.0.0.1", true, true, false},
      {"verification turned off", "127.0.0.1", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfiguration config = HttpConfig(c.host + ":" + port);
    config.scheme = Scheme::kHttps;
    config.verify_ssl = c.verify;
    if (c.trust_the_certificate) config.ca_file = responder.CaFile();
    size_t seen = responder.Requests().size();
    S3Client client({"key", "secret", ""}, config, PayloadSigning::kNever, false);
    HeadBucketOutcome outcome = client.HeadBucket({"data"});
    ASSERT_EQ(outcome.IsSuccess(), c.answered) << outcome.GetError().GetMessage();
    if (!c.answered) {
      EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
      EXPECT_TRUE(outcome.GetError().ShouldRetry());
      EXPECT_EQ(responder.Requests().size(), seen) << "a request went to an unverified peer";
      continue;
    }
    auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests.back().Header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  }
}

// A bad endpoint text is that endpoint's fault (another one may work); an
// empty bucket name fails everywhere.
TEST(S3ClientTest, RequestsThatCannotBeMadeFailWithoutAnAnswer) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::string bucket;
    std::string code;
    bool retryable;
  };
  const Case cases[] = {
      {"no endpoint", "", "data", "InvalidEndpoint", true},
      {"endpoint with a path", "store:9000/elsewhere", "data", "InvalidEndpoint", true},
      {"empty bucket", "store:9000", "", "InvalidBucketName", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Client client({"key", "secret", ""}, HttpConfig(c.endpoint), PayloadSigning::kNever, false);
    HeadBucketOutcome outcome = client.HeadBucket({c.bucket});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
    EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable);
  }
}

}  // namespace
}  // namespace s3_client_test
}  // namespace aws
