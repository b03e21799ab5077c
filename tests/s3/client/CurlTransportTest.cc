#include "s3/client/CurlTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "s3/client/LocalResponder.h"

namespace aws {
namespace {

ClientConfiguration Config() {
  ClientConfiguration config;
  config.request_timeout_ms = 2000;
  config.connect_timeout_ms = 1000;
  config.max_connections = 2;
  return config;
}

HttpRequest Get(const LocalResponder& responder, std::string path) {
  HttpRequest request;
  request.method = HttpMethod::kGet;
  request.scheme = Scheme::kHttp;
  request.host = responder.Endpoint();
  request.path = std::move(path);
  return request;
}

TEST(CurlTransportTest, CollectsStatusHeadersAndBody) {
  LocalResponder responder;
  responder.SetAnswer({.status = 403,
                       .headers = "X-Amz-Request-Id: ABC123\r\nX-Amz-Bucket-Region:   eu-west-1  \r\n",
                       .body = "<Error><Code>AccessDenied</Code></Error>"});
  CurlTransport transport(Config());
  HttpRequest request = Get(responder, "/data/a b");
  request.query = {{"list-type", "2"}, {"prefix", "x/y"}};
  request.headers = {{"X-Custom", "value"}, {"X-Empty", ""}};
  Outcome<HttpResponse> outcome = transport.Perform(request);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const HttpResponse& response = outcome.GetResult();
  EXPECT_EQ(response.status, 403);
  ASSERT_NE(response.Header("x-amz-request-id"), nullptr);
  EXPECT_EQ(*response.Header("x-amz-request-id"), "ABC123");
  EXPECT_EQ(*response.Header("x-amz-bucket-region"), "eu-west-1");
  EXPECT_EQ(response.body, "<Error><Code>AccessDenied</Code></Error>");
  EXPECT_FALSE(response.body_truncated);

  auto requests = responder.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /data/a%20b?list-type=2&prefix=x%2Fy HTTP/1.1");
  EXPECT_EQ(requests[0].Header("x-custom"), "value");
  EXPECT_TRUE(requests[0].Has("x-empty"));
}

TEST(CurlTransportTest, BodyBeyondTheBoundIsCutAndTheAnswerKept) {
  LocalResponder responder;
  responder.SetAnswer({.status = 500, .body = std::string(3 * kMaxErrorBodyBytes, 'x')});
  CurlTransport transport(Config());
  Outcome<HttpResponse> outcome = transport.Perform(Get(responder, "/"));
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().status, 500);
  EXPECT_TRUE(outcome.GetResult().body_truncated);
  EXPECT_EQ(outcome.GetResult().body.size(), kMaxErrorBodyBytes);
}

TEST(CurlTransportTest, HeaderTextWithLineBreaksIsRefusedUnsent) {
  LocalResponder responder;
  CurlTransport transport(Config());
  const HttpHeaders cases[] = {
      {{"X-Token", "abc\r\nX-Injected: 1"}},
      {{"X-Token", std::string("abc\0def", 7)}},
      {{"X-Bad\nName", "v"}},
      {{"X-Bad: Name", "v"}},
  };
  for (const HttpHeaders& headers : cases) {
    HttpRequest request = Get(responder, "/");
    request.headers = headers;
    Outcome<HttpResponse> outcome = transport.Perform(request);
    ASSERT_FALSE(outcome.IsSuccess()) << headers[0].first;
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "InvalidHeader");
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
  }
  EXPECT_TRUE(responder.Requests().empty());
}

TEST(CurlTransportTest, ConcurrentRequestsShareTheHandleCache) {
  LocalResponder responder;
  CurlTransport transport(Config());
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; i++) {
        Outcome<HttpResponse> outcome = transport.Perform(Get(responder, "/t" + std::to_string(t)));
        if (outcome.IsSuccess() && outcome.GetResult().status == 200) answered++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 30);
  EXPECT_EQ(responder.Requests().size(), 30u);
}

}  // namespace
}  // namespace aws
