// The receiver over loopback: the fixed answers byte for byte, the parser's
// acceptance and refusals, bodies over several reads, keep-alive with
// pipelined requests (beyond the buffer too), peers that end their data
// after a request, the hand-over guard, the connection limits, the rests of
// the listener when out of descriptors, and a work that throws.
#include "s3link/receiver/WebServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "S3EventFakes.h"
#include "s3link/receiver/HttpConnWork.h"
#include "s3link/receiver/S3HttpWorkProcessor.h"
#include "s3link/receiver/WebServerFixture.h"

TEST_F(WebServerTest, EachCodeOfAWorkGetsItsFixedAnswer) {
  StartServer();
  struct Case {
    http_conn::HTTP_CODE code;
    std::string answer;
  };
  const Case cases[] = {
      {http_conn::EVENTS_PROCESSED, kOkClose}, {http_conn::BAD_REQUEST, kBadRequest},
      {http_conn::TRY_AGAIN, kTooMany},        {http_conn::INTERNAL_ERROR, kInternal},
      // A code without an answer closes the connection without one.
      {static_cast<http_conn::HTTP_CODE>(5), ""},
  };
  for (const Case& c : cases) {
    SetCode(c.code);
    EXPECT_EQ(Exchange("POST /events HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"), c.answer) << c.code;
  }
  // The Content-Length of each error answer counts its content.
  EXPECT_EQ(kBadRequest.size() - kBadRequest.find("\r\n\r\n") - 4, 68u);
  EXPECT_EQ(kTooMany.size() - kTooMany.find("\r\n\r\n") - 4, 49u);
  EXPECT_EQ(kInternal.size() - kInternal.find("\r\n\r\n") - 4, 55u);
}

TEST_F(WebServerTest, ParserAcceptsRefusesAndCutsAsTheProtocolSays) {
  StartServer();
  enum Outcome { kWork, kRefused, kDropped };
  struct Case {
    const char* name;
    std::string request;
    Outcome outcome;
    std::string body = "";
    int content_length = 0;
    std::string user_agent = "";
  };
  // A request of exactly `size` bytes.
  auto padded = [](size_t size) {
    const std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
    return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
  };
  const Case cases[] = {
      {"GET", "GET / HTTP/1.1\r\n\r\n", kWork},
      {"methods and version in any case", "get /a/b?c=d http/1.1\r\n\r\n", kWork},
      {"post in mixed case with tabs", "PoSt\t/x\tHTTP/1.1\r\n\r\n", kWork},
      {"absolute form", "GET http://host:8001/path HTTP/1.1\r\n\r\n", kWork},
      {"absolute https form", "POST HTTPS://host/p HTTP/1.1\r\n\r\n", kWork},
      {"body and user agent", "POST / HTTP/1.1\r\nUser-Agent: Aliyun-OSS\r\nContent-Length: 2\r\n\r\n{}", kWork,
       "{}", 2, "Aliyun-OSS"},
      {"header names ignore case", "POST / HTTP/1.1\r\ncontent-length: 12\r\n\r\nhello world!EXTRA", kWork,
       "hello world!", 12},
      {"a header without colon matches none", "POST / HTTP/1.1\r\nContent-Length12\r\n\r\nbody", kWork},
      {"header names in upper case", "GET / HTTP/1.1\r\nUSER-AGENT: X\r\nCONTENT-LENGTH: 0\r\n\r\n", kWork, "", 0,
       "X"},
      {"body holding NUL and CR LF", "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\n" + std::string("a\0\r\nb\0", 6),
       kWork, std::string("a\0\r\nb\0", 6), 6},
      {"PUT", "PUT / HTTP/1.1\r\n\r\n", kRefused},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", kRefused},
      {"target without slash", "GET abc HTTP/1.1\r\n\r\n", kRefused},
      {"scheme and host without path", "GET http://host HTTP/1.1\r\n\r\n", kRefused},
      {"no version", "GET /\r\n\r\n", kRefused},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", kRefused},
      {"length beyond the buffer", "POST / HTTP/1.1\r\nContent-Length: 999999\r\n\r\nx", kRefused},
      {"length beyond int", "POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\nx", kRefused},
      {"bare line feed", "GET / HTTP/1.1\n\n", kRefused},
      {"line feed without CR after a header", "GET / HTTP/1.1\r\nHost: a\n\r\n", kRefused},
      {"CR without line feed in a header", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", kRefused},
      {"request of 5119 bytes", padded(5119), kWork},
      {"request of 5120 bytes", padded(5120), kDropped},
      {"request of 6000 bytes", padded(6000), kDropped},
  };
  for (const Case& c : cases) {
    size_t works = SeenCount();
    std::string answer = Exchange(c.request);
    switch (c.outcome) {
      case kWork: {
        EXPECT_EQ(answer, kOkClose) << c.name;
        ASSERT_EQ(SeenCount(), works + 1) << c.name;
        Seen seen = SeenAt(works);
        EXPECT_EQ(seen.request.body, c.body) << c.name;
        EXPECT_EQ(seen.request.content_length, c.content_length) << c.name;
        EXPECT_EQ(seen.request.user_agent, c.user_agent) << c.name;
        break;
      }
      case kRefused:
        EXPECT_EQ(answer, kBadRequest) << c.name;
        EXPECT_EQ(SeenCount(), works) << c.name << ": a refused request reached a work";
        break;
      case kDropped:
        EXPECT_EQ(answer, "") << c.name;
        EXPECT_EQ(SeenCount(), works) << c.name;
        break;
    }
  }
}

TEST_F(WebServerTest, ABodyCompletesWhenItsBytesHaveArrivedOverSeveralReads) {
  StartServer();
  // Each piece is parsed before the next is sent; the request line's CR LF
  // pair, and a CR LF pair and a NUL of the body fall on the boundaries.
  const std::vector<std::string> pieces = {"POST / HTTP/1.1\r", "\nContent-Le", "ngth: 10\r\n\r\nab\r",
                                           std::string("\n\0cd", 4), "efgTRAILING"};
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Connected());
  for (size_t i = 0; i + 1 < pieces.size(); i++) {
    size_t before = Count("process_read no request");
    ASSERT_TRUE(client.Send(pieces[i]));
    ASSERT_TRUE(WaitForMore("process_read no request", before)) << i;
  }
  ASSERT_TRUE(client.Send(pieces.back()));
  EXPECT_EQ(client.ReadToEnd(), kOkClose);
  ASSERT_EQ(SeenCount(), 1u);
  EXPECT_EQ(SeenAt(0).request.body, std::string("ab\r\n\0cdefg", 10));
}

TEST_F(WebServerTest, KeepAliveServesFurtherAndPipelinedRequests) {
  StartServer();
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(client.Read(kOkKeepAlive.size()), kOkKeepAlive);
  ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\nconnection:\tKeep-Alive\r\n\r\n"));
  EXPECT_EQ(client.Read(kOkKeepAlive.size()), kOkKeepAlive);
  // Two requests in one send: the second must not be lost with the first.
  ASSERT_TRUE(client.Send(
      "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc"
      "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"));
  EXPECT_EQ(client.ReadToEnd(), kOkKeepAlive + kOkClose);
  EXPECT_TRUE(client.Closed());
  ASSERT_EQ(SeenCount(), 4u);
  EXPECT_EQ(SeenAt(2).request.body, "abc");
  EXPECT_EQ(SeenAt(3).request.body, "xyz");
}

TEST_F(WebServerTest, AnAnswerForAnEarlierConnectionOfTheSlotIsDropped) {
  StartServer();
  EXPECT_EQ(Exchange("GET /first HTTP/1.1\r\n\r\n"), kOkClose);
  ASSERT_EQ(SeenCount(), 1u);
  HttpConnRef stale = SeenAt(0).request.conn;
  ASSERT_TRUE(WaitUntil([] { return http_conn::m_user_count.load() == 0; }, kWaitLimit));

  CloseGate();
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Send("GET /second HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([this] { return SeenCount() == 2; }, kWaitLimit));
  HttpConnRef current = SeenAt(1).request.conn;
  // The kernel hands the lowest free descriptor out again: the same slot.
  EXPECT_EQ(current.conn, stale.conn);
  EXPECT_NE(current.generation, stale.generation);
  EXPECT_FALSE(stale.Answer(http_conn::INTERNAL_ERROR));
  EXPECT_FALSE(client.Readable());

  OpenGate();
  EXPECT_EQ(client.ReadToEnd(), kOkClose);
  EXPECT_TRUE(WaitUntil([this] { return SeenAt(1).answered; }, kWaitLimit));
}

TEST_F(WebServerTest, WithoutAFreeSlotTheClientGetsTheBusyAnswer) {
  constexpr int kSlots = 64;
  StartServer(kSlots);
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  std::string busy_answer;
  // Each accepted connection takes two descriptors of this process: the
  // slots run out long before this bound.
  for (int i = 0; i < kSlots && busy_answer.empty(); i++) {
    size_t accepted = Count("accept new conn");
    size_t busy = Count("Internal server busy");
    auto client = std::make_unique<RawHttpClient>(port_);
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(WaitUntil([&] { return Count("accept new conn") > accepted || Count("Internal server busy") > busy; },
                          kWaitLimit));
    if (Count("Internal server busy") > busy) busy_answer = client->ReadToEnd();
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(busy_answer, kTooMany);
  // Connections that got a slot are served as before.
  ASSERT_TRUE(clients.front()->Send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(clients.front()->ReadToEnd(), kOkClose);
}

TEST_F(WebServerTest, APeerThatEndsItsDataGetsTheAnswersToWhatItSent) {
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
    size_t works;
  };
  const Case cases[] = {
      {"one request", "GET / HTTP/1.1\r\n\r\n", kOkClose, 1},
      {"one with a body", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", kOkClose, 1},
      // Keep-alive: both answered, then the connection ends, as nothing
      // more can come.
      {"two pipelined", "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /2 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
       kOkKeepAlive + kOkKeepAlive, 2},
      // Nothing complete: closed without an answer.
      {"incomplete", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "", 0},
      {"nothing", "", "", 0},
  };
  for (const Case& c : cases) {
    size_t works = SeenCount();
    RawHttpClient client(port_);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendAndEnd(c.request)) << c.name;
    EXPECT_EQ(client.ReadToEnd(), c.answer) << c.name;
    EXPECT_TRUE(client.Closed()) << c.name;
    EXPECT_EQ(SeenCount(), works + c.works) << c.name;
  }
}

TEST_F(WebServerTest, PipelinedRequestsBeyondTheBufferAreAllAnsweredInOrder) {
  StartServer();
  // Six keep-alive requests of 1500 bytes each in one send, the last
  // without keep-alive: 9000 bytes, more than the buffer holds.
  const std::string head = "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 2\r\nX-Pad: ";
  std::string burst;
  for (int i = 0; i < 6; i++) {
    std::string request = i < 5 ? head : "POST / HTTP/1.1\r\nContent-Length: 2\r\nX-Pad: ";
    request += std::string(1500 - request.size() - 6, static_cast<char>('a' + i)) + "\r\n\r\n" + std::to_string(i) + "}";
    ASSERT_EQ(request.size(), 1500u);
    burst += request;
  }
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(burst));
  std::string expected;
  for (int i = 0; i < 5; i++) expected += kOkKeepAlive;
  EXPECT_EQ(client.ReadToEnd(), expected + kOkClose);
  ASSERT_EQ(SeenCount(), 6u);
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(SeenAt(i).request.body, std::to_string(i) + "}");
  // A single request larger than the buffer is still refused, after those
  // before it on the connection were answered.
  RawHttpClient big(port_);
  ASSERT_TRUE(big.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\nX-Pad: " +
                       std::string(6000, 'p') + "\r\n\r\n"));
  EXPECT_EQ(big.ReadToEnd(), kOkKeepAlive);
  EXPECT_EQ(SeenCount(), 7u);
}

TEST_F(WebServerTest, ConnectionsAreBoundedInAllAndPerAddress) {
  // Two from one address, three in all.
  StartServer(WebServer::MAX_FD, ConnBounds{3, 2}, "::ffff:127.0.0.1");
  struct Step {
    const char* source;
    bool kept;
  };
  const Step steps[] = {
      {"127.0.0.2", true}, {"127.0.0.2", true}, {"127.0.0.2", false},  // the address's share is taken
      {"127.0.0.3", true}, {"127.0.0.4", false},                       // all three are taken
  };
  std::vector<std::unique_ptr<RawHttpClient>> kept;
  for (const Step& step : steps) {
    size_t accepted = Count("accept new conn");
    auto client = std::make_unique<RawHttpClient>(port_, step.source);
    ASSERT_TRUE(client->Connected()) << step.source;
    if (step.kept) {
      ASSERT_TRUE(WaitForMore("accept new conn", accepted)) << step.source;
      kept.push_back(std::move(client));
    } else {
      EXPECT_EQ(client->ReadToEnd(), kTooMany) << step.source;
    }
  }
  EXPECT_EQ(Count("Refused a connection over the receiver's bounds. peer=::ffff:127.0.0.2, open=2, of_peer=2"), 1u)
      << Log();
  // The connections kept are served as before.
  ASSERT_TRUE(kept.back()->Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(kept.back()->Read(kOkKeepAlive.size()), kOkKeepAlive);
  // A closed connection frees its place, for its address and in all.
  size_t closed = Count("close fd");
  kept.front()->Close();
  ASSERT_TRUE(WaitForMore("close fd", closed));
  for (const char* source : {"127.0.0.4", "127.0.0.2"}) {
    RawHttpClient client(port_, source);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadToEnd(), kOkClose) << source;
  }
}

namespace {

// A processor whose link lookup throws, as a failure deep in the event
// processing would.
class ThrowingProcessor : public s3eventtest::FakeS3Processor {
 public:
  bool GetLinkMap(std::shared_ptr<const s3link::LinkSnapshot>&) override { throw std::runtime_error("lookup broke"); }
};

}  // namespace

// The worker that answers a request without keep-alive closes its
// connection: the connection's place is free again before the sender sees
// the end, so a sender that goes on at once is never refused.
TEST_F(WebServerTest, AConnectionClosedAfterItsAnswerFreesItsPlaceAtOnce) {
  StartServer(WebServer::MAX_FD, ConnBounds{1, 1});
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), kOkClose) << "request " << i << "\n" << Log();
  }
  // A kept-alive connection is served on and then holds the one place.
  RawHttpClient kept(port_);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(kept.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_EQ(kept.Read(kOkKeepAlive.size()), kOkKeepAlive) << "request " << i;
  }
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), kTooMany);
  EXPECT_EQ(SeenCount(), 23u);
}

TEST_F(WebServerTest, ARequestWhoseProcessingThrowsIsAnswered500AndTheNextIsServed) {
  auto env = std::make_shared<S3EventEnv>(
      s3eventtest::OfflineEventEnv(&s3eventtest::OfflineWorks(), [] { return static_cast<S3Store*>(nullptr); },
                                   [] { return true; }));
  make_work_ = [env](HttpRequest request) {
    return std::make_unique<HttpConnWork>(std::move(request), std::make_shared<ThrowingProcessor>(), env);
  };
  StartServer();
  const std::string event = R"({"Records":[{"eventSource":"ceph:s3","eventName":"ObjectCreated:Put",)"
                            R"("s3":{"bucket":{"name":"bk"},"object":{"key":"a/x"}}}]})";
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(event.size()) + "\r\n\r\n" + event;
  for (int i = 0; i < 2; i++) EXPECT_EQ(Exchange(request), kInternal) << i;
  EXPECT_EQ(Count("ended by an exception: lookup broke"), 2u) << Log();
  // A request that needs no lookup: served by the same worker.
  EXPECT_EQ(Exchange("POST / HTTP/1.1\r\nContent-Length: 24\r\n\r\n{\"Event\":\"s3:TestEvent\"}"), kOkClose);
}

TEST_F(WebServerTest, OutOfDescriptorsTheListenerRestsBeforeItTriesAgain) {
  fail_accept_ = true;
  StartServer();
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitUntil([this] { return accept_calls_ >= 1; }, kWaitLimit));
  // The waiting connection would be reported on every pass; while the
  // listener rests, passes (a tick makes one) leave it alone.
  Tick();
  Tick();
  EXPECT_EQ(accept_calls_.load(), 1);
  // Once the rest is over, one more try, and a rest again.
  mono_ms_ += WebServer::kAcceptPauseMs;
  ASSERT_TRUE(WaitUntil([this] { return accept_calls_ >= 2; }, kWaitLimit));
  Tick();
  EXPECT_EQ(accept_calls_.load(), 2);
  EXPECT_EQ(Count("accept error, errno=24"), 2u) << Log();
  // With descriptors free again, the connection that waited is served.
  fail_accept_ = false;
  mono_ms_ += WebServer::kAcceptPauseMs;
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadToEnd(), kOkClose);
  EXPECT_EQ(accept_calls_.load(), 3);
}
