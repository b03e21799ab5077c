// The receiver's idle timers on the test's clock, with ticks delivered as
// the application's signal thread delivers SIGALRM.
#include "s3link/receiver/WebServer.h"

#include <gtest/gtest.h>

#include "s3link/receiver/WebServerFixture.h"
#include "support/HeldPort.h"

// The expiry second itself counts as due: the tick at 179 s leaves the connection open and the one
// at 180 s closes it. accepted_at is read before connecting, while the test's clock stands still.
TEST_F(WebServerTest, AnIdleConnectionClosesAtTheFirstTickAfter180Seconds) {
  StartServer();
  const int64_t accepted_at = now_.load();
  std::unique_ptr<RawHttpClient> connection = ConnectAccepted();
  RawHttpClient& client = *connection;

  now_ = accepted_at + 179;
  Tick();
  EXPECT_FALSE(client.Readable());
  now_ = accepted_at + 180;
  Tick();
  // An empty read up to the end shows that the expired connection was closed without any bytes
  // being sent first.
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_TRUE(client.Closed());
  // The first alarm when listening, then one after each tick.
  EXPECT_EQ(Alarms(), (std::vector<unsigned>{60, 60, 60}));
}

// A read or a send replaces the 180 s of a fresh connection with 600 s from that moment: 100 + 600
// = 700 and 699 + 600 = 1299. The ticks at 699 and 1298 must each find the connection still open.
TEST_F(WebServerTest, ReadsAndSendsMoveTheExpiryTo600SecondsAfterThem) {
  StartServer();
  const int64_t start = now_.load();
  std::unique_ptr<RawHttpClient> connection = ConnectAccepted();
  RawHttpClient& client = *connection;

  // A read of a partial request at +100 s: open until +700 s.
  now_ = start + 100;
  // Counted before the send: counted afterwards, the number could already include the awaited
  // line, and the wait would then run out.
  size_t partial = Count("process_read no request");
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitForMore("process_read no request", partial));
  now_ = start + 699;
  Tick();
  EXPECT_FALSE(client.Readable());

  // The answer's send at +699 s: open until +1299 s. The receiver reads
  // on (finding nothing) once it has sent and moved the expiry.
  size_t waiting = Count("process_read no request");
  ASSERT_TRUE(client.Send("Connection: keep-alive\r\n\r\n"));
  EXPECT_EQ(client.Read(kOkKeepAlive.size()), kOkKeepAlive);
  ASSERT_TRUE(WaitForMore("process_read no request", waiting));
  now_ = start + 1298;
  Tick();
  EXPECT_FALSE(client.Readable());
  now_ = start + 1299;
  Tick();
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_TRUE(client.Closed());
}

TEST_F(WebServerTest, ATickNeverClosesAConnectionAWorkIsAnswering) {
  StartServer();
  CloseGate();
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
  // The request has to be seen before the clock jumps, or the tick could meet a connection that is
  // merely idle.
  ASSERT_TRUE(WaitUntil([this] { return SeenCount() == 1; }, kWaitLimit));
  // 100000 s lies beyond both the 180 s and the 600 s limit, so only the unfinished work can
  // explain a connection that stays open.
  now_ = now_.load() + 100000;
  Tick();
  EXPECT_FALSE(client.Readable());
  OpenGate();
  EXPECT_EQ(client.ReadToEnd(), kOkClose);
  EXPECT_TRUE(WaitUntil([this] { return SeenAt(0).answered; }, kWaitLimit));
}

TEST_F(WebServerTest, StopEndsTheLoopAndClosesOpenConnections) {
  StartServer();
  std::unique_ptr<RawHttpClient> client = ConnectAccepted();
  server_->TerminateSelf();
  ASSERT_TRUE(server_->TimedJoin(10000));
  EXPECT_EQ(Count("Webserver module stopped"), 1u);
  worker_->TerminateAndWake();
  worker_->Join();
  server_.reset();
  EXPECT_EQ(client->ReadToEnd(), "");
  EXPECT_TRUE(client->Closed());
  EXPECT_EQ(http_conn::m_user_count.load(), 0);
}

TEST_F(WebServerTest, ABusyPortEndsTheServerWithTheBindError) {
  HeldPort held;
  ASSERT_NE(held.Port(), 0);
  const int port = held.Port();

  // The server receives a raw pointer to this queue, so the queue is declared first and destroyed
  // last.
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  WebServerDeps deps;
  deps.queue = queue.get();
  deps.make_work = [](HttpRequest) { return std::unique_ptr<Work>(); };
  deps.platform.bind_address = "::1";
  deps.platform.tick.alarm = [](unsigned) {};
  WebServer server(port, std::move(deps));
  server.Start();
  ASSERT_TRUE(server.TimedJoin(10000));
  // On Linux errno 98 is EADDRINUSE, caused here by the port that HeldPort occupies.
  EXPECT_EQ(Count("Failed to bind port=" + std::to_string(port) + ", errno=98"), 1u) << Log();
  EXPECT_EQ(Count("Unable to initialize the web server."), 1u) << Log();
  EXPECT_EQ(server.BoundPort(), 0);
}
