/*
 * Sends requests through `CurlTransport` to a `LocalResponder` and checks both ends: the outcome
 * the caller gets, and the requests the responder recorded. The answer has to be set before
 * `Perform`, and the records are read after it. An HTTP error status such as 403 or 500 is still a
 * successful outcome; an outcome fails when no usable answer came, or when the request or its sink
 * could not be served. Failures of the network may be retried, while bad headers, unreadable body
 * files and overfull sinks may not.
 */
#include "s3/client/CurlTransport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "s3/client/Hashing.h"
#include "s3/client/LocalResponder.h"
#include "support/TempDir.h"

namespace aws {
namespace {

// Short timeouts keep a stuck exchange from holding up the run. Two connections are fewer than the
// six threads of the concurrency test, so its calls have to share them.
ClientConfiguration Config() {
  ClientConfiguration config;
  config.request_timeout_ms = 2000;
  config.connect_timeout_ms = 1000;
  config.max_connections = 2;
  return config;
}

// Fills in what a request needs to reach the responder; callers add query, headers, body or sink.
// The path is given unescaped, because the transport does the escaping.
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
  // The region value has spaces on both sides, which must be gone when it is read back. The
  // lookups below use lower-case names against these mixed-case ones.
  responder.SetAnswer({.status = 403,
                       .headers = "X-Amz-Request-Id: ABC123\r\nX-Amz-Bucket-Region:   eu-west-1  \r\n",
                       .body = "<Error><Code>AccessDenied</Code></Error>"});
  CurlTransport transport(Config());
  // The space must go out as `%20` while the path's slashes stay; in the query, the slash of `x/y`
  // becomes `%2F`.
  HttpRequest request = Get(responder, "/data/a b");
  request.query = {{"list-type", "2"}, {"prefix", "x/y"}};
  // libcurl drops a header given as a name, a colon and nothing more, so the empty value needs its
  // own handling to arrive at all.
  request.headers = {{"X-Custom", "value"}, {"X-Empty", ""}};
  // Taken right before the call, so that this outer time bounds the transport's own `total_us`
  // from above.
  const auto before = std::chrono::steady_clock::now();
  Outcome<HttpResponse> outcome = transport.Perform(request);
  const auto waited_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const HttpResponse& response = outcome.GetResult();
  EXPECT_EQ(response.status, 403);
  // The exchange's own times: the first byte came before the end, and both
  // within the call.
  EXPECT_GT(response.first_byte_us, 0);
  EXPECT_LE(response.first_byte_us, response.total_us);
  EXPECT_LE(response.total_us, waited_us);
  // Checked for null before the lines below dereference the result of `Header`.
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

// One transport makes both calls, so the cut-off body of the first must leave it fit for the
// second.
TEST(CurlTransportTest, AnswersBeyondTheBounds) {
  CurlTransport transport(Config());

  // A body past the bound is cut there; the status still counts.
  LocalResponder big_body;
  big_body.SetAnswer({.status = 500, .body = std::string(3 * kMaxErrorBodyBytes, 'x')});
  Outcome<HttpResponse> outcome = transport.Perform(Get(big_body, "/"));
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().status, 500);
  EXPECT_TRUE(outcome.GetResult().body_truncated);
  EXPECT_EQ(outcome.GetResult().body.size(), kMaxErrorBodyBytes);

  // Endless header lines are no usable answer.
  std::string many_headers;
  // Adds up to about 549 KB of header lines, at 24 to 28 bytes each.
  for (int i = 0; i < 20000; i++) many_headers += "X-Filler-" + std::to_string(i) + ": some value\r\n";
  LocalResponder big_head;
  big_head.SetAnswer({.status = 200, .headers = many_headers});
  outcome = transport.Perform(Get(big_head, "/"));
  ASSERT_FALSE(outcome.IsSuccess());
  // The responder was told to answer 200, yet the error carries 0: a status from a head that was
  // given up is not passed on.
  EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
}

TEST(CurlTransportTest, HeaderTextWithLineBreaksIsRefusedUnsent) {
  LocalResponder responder;
  CurlTransport transport(Config());
  // Covers a line break in a value, a NUL in a value, a line break in a name and a colon in a
  // name. The NUL case passes its length of 7, since a plain literal would end at "abc" and be a
  // valid value.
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
  // Checked once after the loop: a single request from one of the four cases would show here.
  EXPECT_TRUE(responder.Requests().empty());
}

TEST(CurlTransportTest, ConcurrentRequestsShareTheHandleCache) {
  LocalResponder responder;
  CurlTransport transport(Config());
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; i++) {
        Outcome<HttpResponse> outcome = transport.Perform(Get(responder, "/t" + std::to_string(t)));
        if (outcome.IsSuccess() && outcome.GetResult().status == 200) answered++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Six threads with five calls each make 30; waiting for a connection must not turn into a
  // failure.
  EXPECT_EQ(answered.load(), 30);
  EXPECT_EQ(responder.Requests().size(), 30u);
}

HttpRequest WithBody(const LocalResponder& responder, HttpMethod method, RequestBody body) {
  HttpRequest request = Get(responder, "/data/object");
  request.method = method;
  request.body = std::move(body);
  return request;
}

TEST(CurlTransportTest, BodiesGoOutWholeWithoutWaitingForAContinue) {
  LocalResponder responder;
  CurlTransport transport(Config());
  TempDir dir;
  std::string content(3 << 20, '\0');
  // `i * 7` alone repeats every 256 bytes; the second term makes neighbouring 4 KiB blocks differ,
  // so a swapped or repeated block shows.
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string path = dir.Write("body", content);
  struct Case {
    const char* name;
    HttpMethod method;
    RequestBody body;
    std::string expected;
    std::string request_line;
  };
  const Case cases[] = {
      {"PUT from memory", HttpMethod::kPut, RequestBody::FromMemory(content), content, "PUT /data/object HTTP/1.1"},
      {"PUT of a file range", HttpMethod::kPut, RequestBody::FromFile(path, 1000, 2 << 20),
       content.substr(1000, 2 << 20), "PUT /data/object HTTP/1.1"},
      {"empty PUT", HttpMethod::kPut, RequestBody(), "", "PUT /data/object HTTP/1.1"},
      {"PUT of shared bytes", HttpMethod::kPut, RequestBody::FromShared(std::make_shared<const std::string>(content)),
       content, "PUT /data/object HTTP/1.1"},
      {"PUT of no shared bytes", HttpMethod::kPut, RequestBody::FromShared(nullptr), "", "PUT /data/object HTTP/1.1"},
      {"POST", HttpMethod::kPost, RequestBody::FromString("<x/>"), "<x/>", "POST /data/object HTTP/1.1"},
      {"DELETE", HttpMethod::kDelete, RequestBody(), "", "DELETE /data/object HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The responder keeps its records across the cases, so each one counts from here and expects
    // exactly one more request.
    size_t seen = responder.Requests().size();
    Outcome<HttpResponse> outcome = transport.Perform(WithBody(responder, c.method, c.body));
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().status, 200);
    auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const LocalResponder::Request& request = requests.back();
    EXPECT_EQ(request.request_line, c.request_line);
    // libcurl adds `Expect: 100-continue` to large uploads by itself, and a server that ignores it
    // costs a wait. It also gives a POST a form content type unless told otherwise.
    EXPECT_FALSE(request.Has("expect"));
    EXPECT_FALSE(request.Has("content-type"));
    EXPECT_EQ(request.body_bytes, c.expected.size());
    // Only the first 1 MiB is compared, while `body_bytes` covers the whole length: for the 3 MiB
    // body that is 3145728 bytes counted and 1048576 hashed. Hashes also keep the failure text
    // short.
    EXPECT_EQ(Sha256Hex(request.body), Sha256Hex(c.expected.substr(0, 1 << 20)));
    // An empty PUT must still state a length of 0; a DELETE is not held to that.
    if (c.method != HttpMethod::kDelete) {
      EXPECT_EQ(request.Header("content-length"), std::to_string(c.expected.size()));
    }
  }
}

TEST(CurlTransportTest, ABodyThatCannotBeReadIsNotSent) {
  LocalResponder responder;
  CurlTransport transport(Config());
  TempDir dir;
  const std::string path = dir.Write("short", "0123456789");
  struct Case {
    const char* name;
    RequestBody body;
    std::string code;
  };
  // The file has 10 bytes. Offset 5 with length 6 would end at 11, one too far; offset 11 is
  // refused even though its length is 0.
  const Case cases[] = {
      {"range past the file's end", RequestBody::FromFile(path, 5, 6), "IncompleteBody"},
      {"offset past the file's end", RequestBody::FromFile(path, 11, 0), "IncompleteBody"},
      {"no such file", RequestBody::FromFile(dir.File("missing"), 0, 1), "LocalFileError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome<HttpResponse> outcome = transport.Perform(WithBody(responder, HttpMethod::kPut, c.body));
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // The message must name the file, so that the caller can tell which one failed.
    EXPECT_NE(outcome.GetError().GetMessage().find(c.body.path()), std::string::npos);
  }
  EXPECT_TRUE(responder.Requests().empty());
}

TEST(CurlTransportTest, SuccessBodiesGoToTheSinkAndNeverPastIt) {
  LocalResponder responder;
  CurlTransport transport(Config());
  const std::string body = "0123456789abcdefghij";
  char buffer[32];
  struct Case {
    const char* name;
    int status;
    size_t capacity;
    bool success;
    size_t sink_bytes;
    std::string collected;
  };
  // The body has 20 bytes, so the capacities are 20, 32, 19 and 4. The last is far too small but
  // does no harm, as a 404 body goes to `body` instead of the sink.
  const Case cases[] = {
      {"fits exactly", 200, body.size(), true, body.size(), ""},
      {"fits with room", 206, sizeof buffer, true, body.size(), ""},
      {"one byte too many", 200, body.size() - 1, false, 0, ""},
      {"an error body is collected, not sunk", 404, 4, true, 0, body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case, or bytes left by an earlier one could pass for a fresh write.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    responder.SetAnswer({.status = c.status, .body = body});
    ResponseSink sink = ResponseSink::ToBuffer(buffer, c.capacity);
    HttpRequest request = Get(responder, "/data/object");
    request.sink = &sink;
    Outcome<HttpResponse> outcome = transport.Perform(request);
    ASSERT_EQ(outcome.IsSuccess(), c.success) << outcome.GetError().GetMessage();
    // Nothing past the capacity is touched.
    EXPECT_EQ(std::string(buffer + c.capacity, sizeof buffer - c.capacity), std::string(sizeof buffer - c.capacity, '#'));
    // Bytes inside the capacity are left unchecked after a failure, so a caller can't count on the
    // buffer being unchanged.
    if (!c.success) {
      EXPECT_EQ(outcome.GetError().GetExceptionName(), "ResponseBodyTooLarge");
      EXPECT_FALSE(outcome.GetError().ShouldRetry());
      continue;
    }
    EXPECT_EQ(outcome.GetResult().sink_bytes, c.sink_bytes);
    EXPECT_EQ(outcome.GetResult().body, c.collected);
    if (c.sink_bytes > 0) {
      EXPECT_EQ(std::string(buffer, c.sink_bytes), body);
    }
  }
}

TEST(CurlTransportTest, FileBodiesLandAtTheSinkOffsetWhole) {
  LocalResponder responder;
  CurlTransport transport(Config());
  TempDir dir;
  // Below one write block, exactly one, and several with a remainder.
  const size_t sizes[] = {5, 256 << 10, (600 << 10) + 123};
  // With blocks of 256 KiB, the last size, 614523 bytes, makes two full blocks and a rest of
  // 90235.
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    // The letters never equal the `#` filler, and they shift every 4099 bytes, out of step with
    // the blocks, so a misplaced block shows.
    for (size_t i = 0; i < size; i++) body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    responder.SetAnswer({.status = 200, .body = body});
    // The sink starts 10 bytes into a file that reaches 10 bytes past the
    // body: the bytes around the range stay.
    const std::string path = dir.Write("target", std::string(size + 20, '#'));
    // Opened without `O_TRUNC`, which would wipe the filler that the final check looks for.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ResponseSink sink = ResponseSink::ToFile(fd, 10);
    HttpRequest request = Get(responder, "/data/object");
    request.sink = &sink;
    Outcome<HttpResponse> outcome = transport.Perform(request);
    // The test closes the descriptor itself, and does so before the assertion, which would
    // otherwise return early and leak it.
    close(fd);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().sink_bytes, size);
    // Compared inside `EXPECT_TRUE` so that a mismatch doesn't print two texts of up to 600 KB.
    EXPECT_TRUE(ReadWholeFile(path) == std::string(10, '#') + body + std::string(10, '#'));
  }
}

TEST(CurlTransportTest, FailuresWithoutAnAnswerAreRetryableNetworkErrors) {
  ClientConfiguration config = Config();
  // The silent case waits for this timeout to run out, so it is half of what `Config` sets.
  config.request_timeout_ms = 1000;
  CurlTransport transport(config);
  LocalResponder silent;
  silent.SetAnswer({.silent = true});
  HttpRequest refused = Get(silent, "/");
  refused.host = "127.0.0.1:1";
  struct Case {
    const char* name;
    HttpRequest request;
    std::string code;
  };
  const Case cases[] = {
      {"connection refused", refused, "NetworkConnection"},
      {"no answer in time", Get(silent, "/"), "RequestTimeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome<HttpResponse> outcome = transport.Perform(c.request);
    ASSERT_FALSE(outcome.IsSuccess());
    // Both failures share one error type; only the exception name tells a timeout from a refused
    // connection.
    EXPECT_EQ(outcome.GetError().GetErrorType(), S3Errors::kNetworkConnection);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_EQ(outcome.GetError().GetResponseCode(), 0);
    EXPECT_TRUE(outcome.GetError().ShouldRetry());
  }
}

}  // namespace
}  // namespace aws
