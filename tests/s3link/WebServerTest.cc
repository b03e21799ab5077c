// The receiver over loopback: the fixed answers byte for byte, the parser's
// acceptance and refusals, bodies over several reads, keep-alive with
// pipelined requests, the hand-over guard, and the connection limit.
#include "s3link/WebServer.h"

#include <gtest/gtest.h>

#include "s3link/WebServerFixture.h"

// Raw request text goes to a receiver on loopback, and the bytes that come back are compared with
// whole fixed answers. The code set on the fixture decides what a work answers, and the requests
// that reached a work are read back by index in order of arrival. Where a test depends on how far
// the server has got, it waits for a count or a condition to change before it goes on. The gate
// holds a work's answer back while a test looks at its connection.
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
  // The 4 taken off is the CR LF CR LF that ends the headers, so the number left is the content
  // alone.
  EXPECT_EQ(kTooMany.size() - kTooMany.find("\r\n\r\n") - 4, 49u);
  EXPECT_EQ(kInternal.size() - kInternal.find("\r\n\r\n") - 4, 55u);
}

TEST_F(WebServerTest, ParserAcceptsRefusesAndCutsAsTheProtocolSays) {
  StartServer();
  // kWork reaches a work and gets its OK answer, kRefused gets the 400 answer without a work, and
  // kDropped gets no byte before the connection closes.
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
    // The first 23 bytes are the head and the last 4 end the headers: 5119 leaves 5092 letters. A
    // size below 27 would wrap around, as size_t has no negative values.
    return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
  };
  // The body is just what Content-Length covers: 12 takes "hello world!" and leaves EXTRA out, and
  // without a header that matches it stays empty. 4294967297 is 2^32 + 1; cut to 32 bits it would
  // be 1, and the single "x" would then make a complete request. Bodies holding a NUL need the
  // explicit length, or the string would end there.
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
      {"request of 5119 bytes", padded(5119), kWork},
      {"request of 5120 bytes", padded(5120), kDropped},
      {"request of 6000 bytes", padded(6000), kDropped},
  };
  for (const Case& c : cases) {
    // The server runs on through all cases, so the count taken here is also the index of the
    // request this case adds.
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
  // Each piece is parsed before the next is sent; a CR LF pair and a NUL of
  // the body fall on the boundaries.
  const std::vector<std::string> pieces = {"POST / HTTP/1.1\r\nContent-Le", "ngth: 10\r\n\r\nab\r",
                                           std::string("\n\0cd", 4), "efgTRAILING"};
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Connected());
  for (size_t i = 0; i + 1 < pieces.size(); i++) {
    // Taken before the send: the server may parse the piece at once, and a later count would
    // already include the line waited for.
    size_t before = Count("process_read no request");
    ASSERT_TRUE(client.Send(pieces[i]));
    ASSERT_TRUE(WaitForMore("process_read no request", before)) << i;
  }
  // The body's 10 bytes are 3 from the second piece, 4 from the third and "efg" from this one;
  // TRAILING lies beyond them.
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
  // Reads exactly one answer, since the connection stays open and has no end to read to.
  EXPECT_EQ(client.Read(kOkKeepAlive.size()), kOkKeepAlive);
  ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\nconnection:\tKeep-Alive\r\n\r\n"));
  EXPECT_EQ(client.Read(kOkKeepAlive.size()), kOkKeepAlive);
  // Two requests in one send: the second must not be lost with the first.
  ASSERT_TRUE(client.Send(
      "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc"
      "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"));
  // The second request does not ask for keep-alive, so its answer closes the connection and ends
  // the read.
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
  // The first connection must be gone before the next one is made, or the second would get a
  // different slot.
  ASSERT_TRUE(WaitFor([] { return http_conn::m_user_count.load() == 0; }));

  CloseGate();
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Send("GET /second HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(WaitFor([this] { return SeenCount() == 2; }));
  HttpConnRef current = SeenAt(1).request.conn;
  // The kernel hands the lowest free descriptor out again: the same slot.
  EXPECT_EQ(current.conn, stale.conn);
  // The slot is the same, so the generation alone tells the two connections apart.
  EXPECT_NE(current.generation, stale.generation);
  EXPECT_FALSE(stale.Answer(http_conn::INTERNAL_ERROR));
  EXPECT_FALSE(client.Readable());

  OpenGate();
  EXPECT_EQ(client.ReadToEnd(), kOkClose);
  // Waited for, because the client having read its answer does not show that the work has recorded
  // it yet.
  EXPECT_TRUE(WaitFor([this] { return SeenAt(1).answered; }));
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
    // Either count may rise, depending on whether this connection still found a slot.
    ASSERT_TRUE(WaitFor([&] { return Count("accept new conn") > accepted || Count("Internal server busy") > busy; }));
    // Read only when turned away: an accepted connection has sent no request and would have
    // nothing to read.
    if (Count("Internal server busy") > busy) busy_answer = client->ReadToEnd();
    // Kept until the end so that earlier connections go on holding their slots.
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(busy_answer, kTooMany);
  // Connections that got a slot are served as before.
  ASSERT_TRUE(clients.front()->Send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(clients.front()->ReadToEnd(), kOkClose);
}
