/*
 * Runs StandardSocket against real kernel sockets: loopback TCP and UDP, unix socket pairs,
 * options, port ranges and the refusal of RDMA-only calls. Exception texts and log lines are
 * mostly compared literally, so rewording a message in the socket code breaks tests here. Tests
 * usually let the kernel choose a port by binding port 0, read it back and build the expected text
 * from it. Timing is checked either with short real time-outs or with a stepping clock handed in
 * through SocketSettings. Tests that need IPv6, a device binding or port 65535 skip when the host
 * refuses it.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/tcp.h>

#include "net/sock/SocketSettings.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/SocketTk.h"
#include "net/sock/StandardSocket.h"
#include "support/TaskState.h"
#include "support/WaitUntil.h"

namespace {

using socktest::CaughtText;
using socktest::ExpectThrowText;
using socktest::Listener;
using socktest::LocalPort;
using socktest::LogCapture;
using socktest::Loopback4;
using socktest::TcpPair;

std::string Peer(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A port nobody listens on: bound once, then released.
uint16_t UnusedPort() {
  StandardSocket probe(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  probe.Bind(Loopback4(), 0);
  // The return value is computed before probe is destroyed, so the descriptor is still open when
  // its port is read.
  return LocalPort(probe.GetFD());
}

TEST(StandardSocket, FreshSocketDefaults) {
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  EXPECT_TRUE(s.first_used());
  // A fresh socket counts into the shared fake_stats_; the tests that compare byte counts rely on
  // this.
  EXPECT_EQ(s.stats_, &Socket::fake_stats_);
  EXPECT_EQ(s.sock_type(), NICADDRTYPE_STANDARD);
  EXPECT_EQ(s.peer_addr().ToStr(), "0.0.0.0");
  EXPECT_EQ(s.peer_addr().scope_id, -1);
  EXPECT_EQ(s.peer_name(), "");
  EXPECT_EQ(s.conn_timeout_ms(), 5000);
  EXPECT_TRUE(s.HasEpoll());
  EXPECT_FALSE(s.is_datagram());
  EXPECT_TRUE(StandardSocket(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {}).is_datagram());
  // The kernel rejects 12345 as a socket type with EINVAL. The constructor must throw then, so
  // that no object exists without a descriptor.
  ExpectThrowText<SocketException>([] { StandardSocket(SocketSettings::BuiltIn(), AF_INET, 12345, 0, {}); },
                                   "Failed socket() err=Invalid argument", "SocketException");
}

// The settings an application passes its sockets: what its configuration
// says, on the real clock.
class ConfiguredSettings : public SocketSettings {
 public:
  // Keeps its own copy, so changing the caller's struct afterwards does not reach sockets that use
  // these settings.
  explicit ConfiguredSettings(SocketConfigValues values) : values_(values) {}
  SocketConfigValues Values() const override { return values_; }

 private:
  const SocketConfigValues values_;
};

// The time-out comes from the settings object given to each constructor, not from anything global:
// two sockets alive together hold 1234 and 5000.
TEST(StandardSocket, ConnectTimeoutComesFromTheApplication) {
  SocketConfigValues configured;
  configured.timeout_sock_conn_ms = 1234;
  const ConfiguredSettings app(configured);
  StandardSocket app_thread(app, AF_INET, SOCK_STREAM, 0, {});
  StandardSocket other_thread(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  EXPECT_EQ(app_thread.conn_timeout_ms(), 1234);
  EXPECT_EQ(other_thread.conn_timeout_ms(), 5000);
  // The setter overrides the value taken from the settings, for this one socket: 5000 becomes 77.
  other_thread.set_conn_timeout_ms(77);
  EXPECT_EQ(other_thread.conn_timeout_ms(), 77);
}

TEST(StandardSocket, ConnectAcceptAndExchange) {
  Listener listener;
  // A fresh socket reports an epoll, as FreshSocketDefaults checks; once it is bound and listening
  // it must report none.
  EXPECT_FALSE(listener.socket.HasEpoll());
  EXPECT_EQ(listener.socket.peer_name(), "Listen127.0.0.1:0");  // the port asked for

  StandardSocket client(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  // The kernel completes the handshake into the listener's accept queue, so Connect returns before
  // Accept is called and one thread can play both ends.
  client.Connect(Loopback4(), listener.port);
  EXPECT_EQ(client.peer_name(), Peer(listener.port));
  EXPECT_EQ(client.peer_addr().ToStr(), "127.0.0.1");

  sockaddr_in from{};
  socklen_t from_len = sizeof(from);
  // The length goes in as the size of the buffer and comes back as the size of the address
  // written.
  std::unique_ptr<Socket> server = listener.socket.Accept(reinterpret_cast<sockaddr*>(&from), &from_len);
  ASSERT_TRUE(server);
  uint16_t client_port = LocalPort(client.GetFD());
  EXPECT_EQ(ntohs(from.sin_port), client_port);
  EXPECT_EQ(server->peer_name(), Peer(client_port));
  // Accept answers the base type; the cast checks that the accepted end is a StandardSocket too.
  EXPECT_TRUE(dynamic_cast<StandardSocket*>(server.get()));

  // Both ends run in this process and share one set of counters that earlier tests have already
  // raised, so only the differences mean anything.
  uint64_t sent_before = Socket::fake_stats_.bytes_sent.load();
  uint64_t received_before = Socket::fake_stats_.bytes_received.load();
  const char request[] = "hello over loopback";
  // The size includes the terminating zero, 19 characters plus 1 making 20 bytes, which is what
  // lets the received buffer be compared as a string.
  EXPECT_EQ(client.Send(request, sizeof(request), 0), static_cast<int64_t>(sizeof(request)));
  char got[sizeof(request)] = {};
  EXPECT_EQ(server->RecvExactT(got, sizeof(got), 0, 5000), static_cast<int64_t>(sizeof(got)));
  EXPECT_STREQ(got, request);
  EXPECT_EQ(Socket::fake_stats_.bytes_sent.load() - sent_before, sizeof(request));
  EXPECT_EQ(Socket::fake_stats_.bytes_received.load() - received_before, sizeof(request));

  // With no address given, Sendto on a connected stream goes to the connected peer, as Send does.
  EXPECT_EQ(server->Sendto("ok", 2, 0, nullptr, 0), 2);
  char answer[2];
  EXPECT_EQ(client.RecvExactT(answer, 2, 0, 5000), 2);
  EXPECT_EQ(std::string(answer, 2), "ok");
  // A zero length is answered with 0 and is not an error.
  EXPECT_EQ(client.Send(request, 0, 0), 0);
}

TEST(StandardSocket, ConnectByHostName) {
  Listener listener;
  StandardSocket client(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  // The peer name keeps the host name as the caller wrote it, while the peer address holds what it
  // resolved to.
  client.Connect("localhost", listener.port);
  EXPECT_EQ(client.peer_name(), "localhost:" + std::to_string(listener.port));
  EXPECT_EQ(client.peer_addr().ToStr(), "127.0.0.1");

  // An IPv6 literal does not resolve for an IPv4 socket, and needs no name
  // server to say so.
  StandardSocket v4_only(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  ExpectThrowText<SocketConnectException>([&] { v4_only.Connect("::1", listener.port); },
                                          "Unable to resolve hostname: ::1", "SocketConnectException");
}

TEST(StandardSocket, RefusedConnectFailsAtOnceNotByTimeout) {
  uint16_t port = UnusedPort();
  StandardSocket client(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  // Set far above the 10 second limit checked below, so a client that sat out its time-out instead
  // of noticing the refusal would fail the test.
  client.set_conn_timeout_ms(30000);
  auto start = std::chrono::steady_clock::now();
  std::string text = CaughtText<SocketConnectException>([&] { client.Connect(Loopback4(), port); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Either wording counts as a refusal. The time-out text and the "<no exception>" of a connect
  // that succeeded match neither, so both would fail.
  bool refused_form = text == "Cant connect to " + Peer(port) ||
                      text == "Cant connect to peer=" + Peer(port) + " err='Connection refused'";
  EXPECT_TRUE(refused_form) << text;
}

TEST(StandardSocket, ConnectTimesOutWhenThePeerDoesNotAnswer) {
  // A listener whose accept queue is full drops new handshakes, so the
  // connect waits without an answer until the socket's time-out.
  StandardSocket listener(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  listener.Bind(Loopback4(), 0);
  // Calls listen(2) directly to get a backlog of 0, so that a few connections are enough to fill
  // the accept queue.
  ASSERT_EQ(listen(listener.GetFD(), 0), 0);
  uint16_t port = LocalPort(listener.GetFD());
  // Connections the queue still had room for. Nobody accepts them, so each uses up a place.
  std::vector<std::unique_ptr<StandardSocket>> clients;
  std::string text;
  // How many connections fit is up to the kernel, so the loop goes on until one fails. If all 16
  // succeed, text stays empty and the check after the loop fails.
  for (int attempt = 0; attempt < 16 && text.empty(); ++attempt) {
    auto client =
        std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
    // Must be set before Connect; the value also appears in the expected text as timeo=300ms.
    client->set_conn_timeout_ms(300);
    try {
      client->Connect(Loopback4(), port);
      clients.push_back(std::move(client));
    } catch (const SocketConnectException& e) {
      text = e.what();
    }
  }
  EXPECT_EQ(text, "Timeout(timeo=300ms) connecting to: " + Peer(port));
}

TEST(StandardSocket, ReceiveTimeoutsAgainstASilentPeer) {
  TcpPair pair;
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  ExpectThrowText<SocketTimeoutException>([&] { pair.client->RecvT(buf, sizeof(buf), 0, 200); },
                                          "Recv timed out from " + Peer(pair.listener.port), "SocketTimeoutException");
  // The lower bound is 50 ms below the time-out of 200 ms, so it catches an early return without
  // depending on exact timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  ExpectThrowText<SocketTimeoutException>([&] { pair.client->RecvExactT(buf, sizeof(buf), 0, 100); },
                                          "Recv timed out from " + Peer(pair.listener.port), "SocketTimeoutException");

  // Recv takes no time-out argument; the limit set on the socket ends it with EAGAIN. It reports
  // that as a hard disconnect, where the timed reads above throw a time-out.
  pair.client->SetRecvTimeo(1);
  ExpectThrowText<SocketDisconnectException>(
      [&] { pair.client->Recv(buf, sizeof(buf), 0); },
      "Recv() hard disconnect peer=" + Peer(pair.listener.port) + " timeo=1 err=(Resource temporarily unavailable)",
      "SocketDisconnectException");
}

TEST(StandardSocket, SendTimeoutAgainstAPeerThatNeverReads) {
  TcpPair pair;
  // Small buffers at both ends let the kernel take only a small part of the 32 MiB sent below. The
  // rest has to wait for a reader that never comes.
  int small = 4096;
  setsockopt(pair.client->GetFD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(pair.server->GetFD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  // Without a send time-out the Send below would block for good, since the server end never reads.
  pair.client->SetSendTimeo(1);
  std::vector<char> big(32 << 20);
  ExpectThrowText<SocketException>([&] { pair.client->Send(big.data(), big.size(), 0); },
                                   "send(2) got errno=Resource temporarily unavailable", "SocketException");
}

TEST(StandardSocket, ClosedPeerIsASoftDisconnect) {
  TcpPair pair;
  // Destroying the server end closes its descriptor. The client then meets the end of the stream,
  // which the timed and the plain read must report with the same text, also when asked again.
  pair.server.reset();
  char buf[8];
  std::string expected = "Soft disconnect peer=" + Peer(pair.listener.port);
  ExpectThrowText<SocketDisconnectException>([&] { pair.client->RecvT(buf, sizeof(buf), 0, 5000); }, expected,
                                             "SocketDisconnectException");
  ExpectThrowText<SocketDisconnectException>([&] { pair.client->Recv(buf, sizeof(buf), 0); }, expected,
                                             "SocketDisconnectException");
}

TEST(StandardSocket, ShutdownAndRecvDisconnectDrainsUntilThePeerCloses) {
  TcpPair pair;
  // These bytes are still unread when the client shuts down; it has to read past them before it
  // can meet the end of the stream.
  std::string tail(1000, 'x');
  pair.server->Send(tail.data(), tail.size(), 0);
  // The client call below blocks until the peer closes, so the peer needs a thread of its own.
  auto closer = std::async(std::launch::async, [&] {
    char buf[8];
    // The peer sees our shutdown as end of stream, then closes.
    EXPECT_THROW(pair.server->RecvT(buf, sizeof(buf), 0, 5000), SocketDisconnectException);
    pair.server.reset();
  });
  pair.client->ShutdownAndRecvDisconnect(5000);
  closer.get();

  // This peer stays open and sends nothing, so the draining can end only by its time-out.
  TcpPair silent;
  EXPECT_THROW(silent.client->ShutdownAndRecvDisconnect(100), SocketTimeoutException);
}

TEST(StandardSocket, RecvExactTGathersPieces) {
  TcpPair pair;
  // Taken on the thread that will block in RecvExactT; inside the lambda gettid() would name the
  // sender.
  const pid_t receiver = gettid();
  // Each piece once the receiver waits for more.
  auto sender = std::async(std::launch::async, [&] {
    // The pieces have 3, 4 and 3 bytes and together fill the 10 byte buffer, so RecvExactT has to
    // go on after two partial reads.
    for (const char* piece : {"abc", "defg", "hij"}) {
      // A failed ASSERT leaves only this lambda. The remaining pieces then stay unsent and the
      // receiver runs into its own time-out.
      ASSERT_TRUE(WaitUntil([&] { return ThreadAsleep(receiver); }));
      pair.server->Send(piece, strlen(piece), 0);
    }
  });
  char got[10];
  EXPECT_EQ(pair.client->RecvExactT(got, sizeof(got), 0, 5000), 10);
  sender.get();
  EXPECT_EQ(std::string(got, 10), "abcdefghij");
}

// A read that filled its buffer, or a poll that saw data, makes the next
// read try the queue at once: it must still wait for bytes not yet there,
// time out, and meet the end of the stream like a read after the wait.
TEST(StandardSocket, ReadsAfterAFullReadOrAPollStillWaitTimeOutAndEnd) {
  TcpPair pair;
  const std::string timed_out = "Recv timed out from " + Peer(pair.listener.port);
  char buf[8];
  // Filled exactly: nothing is left, the next read waits and times out.
  pair.server->Send("abcdefgh", 8, 0);
  EXPECT_EQ(pair.client->RecvExactT(buf, 8, 0, 5000), 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  ExpectThrowText<SocketTimeoutException>([&] { pair.client->RecvT(buf, sizeof(buf), 0, 50); }, timed_out,
                                          "SocketTimeoutException");
  // Seen by a poll, then taken whole: the same.
  pair.server->Send("x", 1, 0);
  // The poll sees one byte and the next read takes it, so what the poll learned is out of date by
  // the read after that.
  ASSERT_TRUE(pair.client->WaitForIncomingData(5000));
  EXPECT_EQ(pair.client->RecvT(buf, 1, 0, 5000), 1);
  ExpectThrowText<SocketTimeoutException>([&] { pair.client->RecvT(buf, 1, 0, 50); }, timed_out,
                                          "SocketTimeoutException");
  // Queued behind a full read: taken at once, in order, across calls.
  pair.server->Send("0123456789", 10, 0);
  ASSERT_TRUE(pair.client->WaitForIncomingData(5000));
  // The ten bytes are taken as 4, 4 and 2. The first two reads fill their buffers and leave data
  // behind, so the read that follows each of them finds its bytes already queued.
  EXPECT_EQ(pair.client->RecvExactT(buf, 4, 0, 5000), 4);
  EXPECT_EQ(pair.client->RecvExactT(buf + 4, 4, 0, 5000), 4);
  EXPECT_EQ(std::string(buf, 8), "01234567");
  EXPECT_EQ(pair.client->RecvExactT(buf, 2, 0, 5000), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  // The peer gone after a full read: a soft disconnect, as after a wait.
  pair.server.reset();
  ExpectThrowText<SocketDisconnectException>([&] { pair.client->RecvT(buf, sizeof(buf), 0, 5000); },
                                             "Soft disconnect peer=" + Peer(pair.listener.port),
                                             "SocketDisconnectException");
}

// A clock that advances by `g_step_ms` on every reading.
std::atomic<long> g_step_ms{0};
// Number of readings since the test last set it to 0.
std::atomic<long> g_readings{0};
timespec SteppingClock(clockid_t) {
  // fetch_add answers the count before this reading, so the first reading has no offset. With a
  // step of 1001 the offsets are 0, 1001, 2002 ms and so on.
  long ms = g_step_ms.load() * g_readings.fetch_add(1);
  // Splits the offset into whole seconds, on a base of 100, and nanoseconds: 1001 ms gives 101 s
  // and 1000000 ns.
  return timespec{static_cast<time_t>(100 + ms / 1000), (ms % 1000) * 1000000};
}
// Sockets whose slow-operation timing runs on SteppingClock.
class SteppingSettings : public SocketSettings {
 public:
  SocketConfigValues Values() const override { return {}; }
  // The clock id is ignored: whichever clock is asked for, the reading advances the same count.
  timespec Now(clockid_t clock) const override { return SteppingClock(clock); }
};

TEST(StandardSocket, SlowExactReadsAndSendsAreLoggedAbove1000ms) {
  // The limit is strict: 1000 ms stays silent and 1001 ms is logged. Step 0 is a clock that stands
  // still.
  const std::pair<long, bool> cases[] = {{0, false}, {1000, false}, {1001, true}, {4000, true}};
  const SteppingSettings stepping;
  for (const auto& [step, logged] : cases) {
    // A new logger and file for each case, so a line logged by an earlier case cannot be found by
    // this one.
    LogCapture log;
    std::unique_ptr<StandardSocket> a;
    std::unique_ptr<StandardSocket> b;
    StandardSocket::CreateSocketPair(stepping, AF_UNIX, SOCK_STREAM, 0, {}, &a, &b);
    g_step_ms = step;
    g_readings = 0;
    // The expected time is one step, which is what an operation sees that reads the clock once
    // before and once after its work. A further reading in between would add a step and change the
    // logged number.
    a->Send("12345", 5, 0);
    char got[5];
    b->RecvExactT(got, 5, 0, 5000);
    // The address text, not the peer name ("Localhost:PeerFD#n").
    std::string recv_line = "Recv used=" + std::to_string(step) + "ms from=127.0.0.1 read=5";
    std::string send_line = "Send used=" + std::to_string(step) + "ms to=127.0.0.1 sent=5";
    // Checks both directions: the line has to be there above the limit and has to be missing at or
    // below it.
    EXPECT_EQ(log.Log().find(recv_line) != std::string::npos, logged) << step << "\n" << log.Log();
    EXPECT_EQ(log.Log().find(send_line) != std::string::npos, logged) << step;
  }
}

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the process,
// whereas a handler only interrupts the blocking call.
void OnSignal(int) {}

TEST(StandardSocket, SignalsNeitherCutTimedWaitsShortNorHoldThem) {
  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: the wait sees EINTR
  struct sigaction old {};
  sigaction(SIGUSR1, &action, &old);
  TcpPair pair;
  // Two names for the same thread: pthread_kill wants the pthread handle, ThreadAsleep the
  // kernel's thread id.
  const pthread_t waiter = pthread_self();
  const pid_t waiter_tid = gettid();
  // Signals the waiter each time it is found asleep (in its wait) until it
  // is done, for at most kSignalFor; a signal between waits finds the
  // handler only. True when the waiter was done first.
  constexpr std::chrono::milliseconds kSignalFor(20000);
  std::atomic<bool> done{false};
  auto signal_while_waiting = [&] {
    // Cleared before the thread starts; a value left from the previous round would end the new
    // signaller at once.
    done = false;
    return std::async(std::launch::async, [&] {
      return WaitUntil(
          [&] {
            // Looked at before signalling, so that a round that finds the waiter done sends
            // nothing more.
            if (done.load()) return true;
            if (ThreadAsleep(waiter_tid)) pthread_kill(waiter, SIGUSR1);
            return false;
          },
          kSignalFor, std::chrono::milliseconds(5));
    });
  };
  // A timed receive ends at its time-out, neither cut short by the signals
  // (not a millisecond before it, on the clock the wait uses) nor held past
  // it while they keep coming.
  constexpr int kTimeoutMs = 400;
  // Nobody sends to this socket, so its receive can end only by the time-out.
  StandardSocket datagrams(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  datagrams.Bind(Loopback4(), 0);
  char buf[4];
  // Stream and datagram receives are separate calls on the socket, so each has to show that it
  // resumes its wait after a signal.
  const std::pair<const char*, std::function<void()>> receives[] = {
      {"stream", [&] { pair.client->RecvT(buf, sizeof(buf), 0, kTimeoutMs); }},
      {"datagram", [&] { datagrams.RecvfromT(buf, sizeof(buf), 0, nullptr, nullptr, kTimeoutMs); }},
  };
  for (const auto& [what, receive] : receives) {
    SCOPED_TRACE(what);
    auto signaller = signal_while_waiting();
    // Read after the signaller has started, so that starting its thread does not count towards the
    // measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(receive(), SocketTimeoutException);
    const auto took = std::chrono::steady_clock::now() - start;
    // Has to come before signaller.get(), which otherwise waits out the whole 20 seconds and
    // answers false.
    done = true;
    EXPECT_TRUE(signaller.get()) << "the receive outlasted the signals";
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs)) << "ended after " << took_ms << " ms";
    EXPECT_LT(took, kSignalFor) << "ended after " << took_ms << " ms";
  }

  auto interrupter = signal_while_waiting();
  // Unlike the timed receives, this wait is not resumed after a signal but ends with an exception
  // of its own. The 20 second limit only keeps the test from hanging when no signal arrives.
  std::string text = CaughtText<SocketInterruptedPollException>([&] { pair.client->WaitForIncomingData(20000); });
  done = true;
  interrupter.get();
  EXPECT_EQ(text, "WaitForIncomingData(): poll(): " + Peer(pair.listener.port) + ": Interrupted system call");
  // The last signaller was joined above, so no more SIGUSR1 is sent once the old action is back.
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(StandardSocket, WaitForIncomingData) {
  TcpPair pair;
  // Running out of time is an ordinary answer here, false, and not an exception as in the timed
  // reads.
  EXPECT_FALSE(pair.client->WaitForIncomingData(50));
  pair.server->Send("x", 1, 0);
  EXPECT_TRUE(pair.client->WaitForIncomingData(5000));
}

TEST(StandardSocket, SocketPair) {
  std::unique_ptr<StandardSocket> a;
  std::unique_ptr<StandardSocket> b;
  StandardSocket::CreateSocketPair(SocketSettings::BuiltIn(), AF_UNIX, SOCK_STREAM, 0, {}, &a, &b);
  // A pair has no address to be named by, so each end is named after its own descriptor, not the
  // other end's: descriptor 7 gives "Localhost:PeerFD#7".
  EXPECT_EQ(a->peer_name(), "Localhost:PeerFD#" + std::to_string(a->GetFD()));
  EXPECT_EQ(b->peer_name(), "Localhost:PeerFD#" + std::to_string(b->GetFD()));
  EXPECT_EQ(a->peer_addr().ToStr(), "127.0.0.1");
  a->Send("ping", 4, 0);
  char got[4];
  EXPECT_EQ(b->RecvExactT(got, 4, 0, 5000), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
}

TEST(StandardSocket, SocketPairFailureIsAConnectException) {
  std::unique_ptr<StandardSocket> a;
  std::unique_ptr<StandardSocket> b;
  // The kernel offers no socketpair() for AF_INET and answers EOPNOTSUPP.
  ExpectThrowText<SocketConnectException>(
      [&] { StandardSocket::CreateSocketPair(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {}, &a, &b); },
      "Unable to create local SocketPair. SysErr: Operation not supported", "SocketConnectException");
  // After a failure both outputs stay empty, so the caller never owns half a pair.
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
}

TEST(StandardSocket, Datagrams) {
  LogCapture log;
  StandardSocket receiver(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  receiver.Bind(Loopback4(), 0);
  uint16_t port = LocalPort(receiver.GetFD());
  StandardSocket sender(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // Binding the sender fixes its port before the first send, so the source address seen by the
  // receiver can be compared with it.
  sender.Bind(Loopback4(), 0);
  uint16_t sender_port = LocalPort(sender.GetFD());

  EXPECT_EQ(sender.Sendto("datagram", 8, 0, Loopback4(), port, 0), 8);
  char buf[64];
  sockaddr_in from{};
  socklen_t from_len = sizeof(from);
  EXPECT_EQ(receiver.RecvfromT(buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len, 5000), 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
  EXPECT_EQ(ntohs(from.sin_port), sender_port);

  // Broadcast sends to whatever IPv4 address it is given; loopback keeps the datagram on this
  // host.
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  EXPECT_EQ(sender.Broadcast("to all", 6, 0, loopback, port), 6);
  // Both address arguments may be null when the caller does not need to know the sender.
  EXPECT_EQ(receiver.RecvfromT(buf, sizeof(buf), 0, nullptr, nullptr, 5000), 6);
  EXPECT_EQ(std::string(buf, 6), "to all");

  // A zero length sends nothing at all, so the receiver times out.
  EXPECT_EQ(sender.Sendto("", 0, 0, Loopback4(), port, 0), 0);
  ExpectThrowText<SocketTimeoutException>([&] { receiver.RecvfromT(buf, sizeof(buf), 0, nullptr, nullptr, 100); },
                                          "Receive from Listen127.0.0.1:0 timed out", "SocketTimeoutException");

  // An empty datagram from elsewhere is no disconnect.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Uses sendto(2) itself, because the socket's own Sendto sends nothing for a zero length. Two go
  // out, one for each of the receives below.
  ASSERT_EQ(sendto(sender.GetFD(), "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  ASSERT_EQ(sendto(sender.GetFD(), "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  // On a stream, 0 bytes would mean that the peer has closed; on a datagram socket it is a valid
  // empty message and is returned as 0.
  EXPECT_EQ(receiver.RecvT(buf, sizeof(buf), 0, 5000), 0);
  // The earlier call wrote the address length into this variable, so the full buffer size is set
  // again before it is reused.
  from_len = sizeof(from);
  EXPECT_EQ(receiver.RecvfromT(buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len, 5000), 0);
  EXPECT_NE(log.Log().find("Received empty udp packet peer=Listen127.0.0.1:0"), std::string::npos);
  EXPECT_NE(log.Log().find("Received empty UDP datagram. from=Listen127.0.0.1:0"
                           ", ip=127.0.0.1, port=" +
                           std::to_string(sender_port)),
            std::string::npos);
}

TEST(StandardSocket, DatagramSendFailureNamesThePeer) {
  LogCapture log;
  StandardSocket sender(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // More than the 65507 bytes an IPv4 UDP datagram can carry, so the kernel refuses the send with
  // EMSGSIZE and nothing needs to listen on the port.
  std::vector<char> too_big(70000);
  std::string text =
      CaughtText<SocketException>([&] { sender.Sendto(too_big.data(), too_big.size(), 0, Loopback4(), 9, 0); });
  // The text ends in an empty peer name because this socket was neither bound nor connected; the
  // address comes from the call's arguments.
  EXPECT_EQ(text, "sendto(2) got err=Message too long, peer_ip=127.0.0.1:9, peer=");
  EXPECT_NE(log.Log().find("Failed to send msg err=Message too long, peer_ip=127.0.0.1:9"), std::string::npos);
}

TEST(StandardSocket, LinkLocalSendWithoutAScopeIsAFailure) {
  std::unique_ptr<StandardSocket> sender;
  try {
    sender = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET6, SOCK_DGRAM, 0, NicAddressList{});
  } catch (const SocketException&) {
    GTEST_SKIP() << "no IPv6 on this host";
  }
  IpAddr peer;
  // A link-local address is valid only on one interface, and this text names none, so the kernel
  // cannot choose where to send.
  ASSERT_TRUE(SocketTk::IpstrToAddr("fe80::1", &peer));
  uint64_t sent_before = Socket::fake_stats_.bytes_sent.load();
  EXPECT_THROW(sender->Sendto("x", 1, 0, peer, 7003, 0), SocketException);
  // A failed send must not be counted as bytes sent.
  EXPECT_EQ(Socket::fake_stats_.bytes_sent.load(), sent_before);
}

TEST(StandardSocket, BindPortRange) {
  LogCapture log;
  // Two neighbouring free ports, held while the range is tried.
  std::unique_ptr<StandardSocket> first;
  std::unique_ptr<StandardSocket> second;
  uint16_t base = 0;
  // The port above the one the kernel picked may be taken, so pairs are tried until second holds
  // one, at most 20 times.
  for (int attempt = 0; attempt < 20 && !second; ++attempt) {
    first = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, NicAddressList{});
    first->Bind(Loopback4(), 0);
    base = LocalPort(first->GetFD());
    // There is no port above 65535: base + 1 would wrap to 0, and binding that would take an
    // arbitrary port.
    if (base == 65535) continue;
    second = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, NicAddressList{});
    try {
      second->Bind(Loopback4(), static_cast<uint16_t>(base + 1));
    } catch (const SocketException&) {
      // An empty second marks the attempt as failed and keeps the loop going; the next round
      // replaces first as well.
      second.reset();
    }
  }
  ASSERT_TRUE(second) << "no two neighbouring free ports";

  StandardSocket taker(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // The last argument counts the ports to try beyond the base. With base 40000 and 1, ports 40000
  // and 40001 are tried, and the message names them as 40000~40001.
  ExpectThrowText<SocketException>([&] { taker.Bind(Loopback4(), base, 1); },
                                   "Unable to bind to ip: 127.0.0.1 port: " + std::to_string(base) + "~" +
                                       std::to_string(base + 1) + ". SysErr: Address already in use",
                                   "SocketException");
  // port_shift is the distance from the base, so this is the log line of the second port and shows
  // that the whole range was tried.
  EXPECT_NE(log.Log().find("Failed to bind to addr. base_port=" + std::to_string(base) + " port_shift=1"),
            std::string::npos);

  second.reset();  // the upper port is free again: the range takes it
  StandardSocket taker2(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // The base is still held by first, so the bind moves on by one, and the name shows the port
  // taken, not the one asked for first.
  taker2.Bind(Loopback4(), base, 1);
  EXPECT_EQ(taker2.peer_name(), "Listen" + Peer(static_cast<uint16_t>(base + 1)));
  EXPECT_EQ(LocalPort(taker2.GetFD()), base + 1);

  StandardSocket single(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // Without a range the message has another form, with address and port joined by a colon.
  ExpectThrowText<SocketException>([&] { single.Bind(Loopback4(), base); },
                                   "Unable to bind to " + Peer(base) + ". SysErr: Address already in use",
                                   "SocketException");
}

TEST(StandardSocket, PortRangeEndsAtTheLastPort) {
  StandardSocket holder(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  try {
    holder.Bind(Loopback4(), 65535);
  } catch (const SocketException& e) {
    GTEST_SKIP() << "port 65535 is in use: " << e.what();
  }
  // Of the four ports asked for, 65535 to 65538, only the first exists, and holder has it. The
  // message still names the range as it was asked for.
  StandardSocket taker(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  // Without the end a wrapped range would go on to port 0 and take any port.
  ExpectThrowText<SocketException>([&] { taker.Bind(Loopback4(), 65535, 3); },
                                   "Unable to bind to ip: 127.0.0.1 port: 65535~65538. SysErr: Address already in use",
                                   "SocketException");
}

TEST(StandardSocket, ConnectAfterBindNamesThePeer) {
  Listener listener;
  StandardSocket client(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  client.Bind(Loopback4(), 0);
  EXPECT_EQ(client.peer_name(), "Listen127.0.0.1:0");
  // Bind has already given the socket a "Listen" name; Connect has to replace it, or later errors
  // would name the local end.
  client.Connect(Loopback4(), listener.port);
  EXPECT_EQ(client.peer_name(), Peer(listener.port));
}

TEST(StandardSocket, BindToWildcardPort) {
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  // Binding by port alone has no address to show, so the name takes a different form from the one
  // that includes an address.
  s.Bind(0);
  EXPECT_EQ(s.peer_name(), "Listen(Port: 0)");
  StandardSocket again(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  uint16_t port = LocalPort(s.GetFD());
  // Linux lets two sockets with SO_REUSEADDR bind the same port as long as neither listens.
  // Listening first makes the second bind fail in either case.
  s.Listen();
  ExpectThrowText<SocketException>(
      [&] { again.BindToAddr(port); },
      "Unable to bind to port: " + std::to_string(port) + ". SysErr: Address already in use", "SocketException");
}

int IntOption(int fd, int level, int option) {
  // Stays -1 when getsockopt fails, which matches none of the values expected in this test file.
  int value = -1;
  socklen_t size = sizeof(value);
  getsockopt(fd, level, option, &value, &size);
  return value;
}

TEST(StandardSocket, KeepAliveUsesTheApplicationsTiming) {
  SocketConfigValues configured;
  configured.tcp_keep_idle_secs = 7;
  configured.tcp_keep_interval_secs = 2;
  configured.tcp_keep_count = 5;
  const ConfiguredSettings app(configured);
  struct Case {
    // A reference, because a copy into the base type would lose the Values() override. app is
    // declared before the array and so outlives it.
    const SocketSettings& settings;
    int idle, interval, count;
  };
  const Case cases[] = {
      {SocketSettings::BuiltIn(), 3, 1, 3},
      {app, 7, 2, 5},
  };
  for (const Case& c : cases) {
    StandardSocket s(c.settings, AF_INET, SOCK_STREAM, 0, {});
    s.SetSoKeepAlive(true);
    EXPECT_EQ(IntOption(s.GetFD(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(s.GetFD(), IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
    EXPECT_EQ(IntOption(s.GetFD(), IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
    EXPECT_EQ(IntOption(s.GetFD(), IPPROTO_TCP, TCP_KEEPCNT), c.count);
    // The same in both cases: the configured timing adds up to 7 + 2 * 5 = 17 seconds, yet the
    // user time-out stays at 6000 ms.
    EXPECT_EQ(IntOption(s.GetFD(), IPPROTO_TCP, TCP_USER_TIMEOUT), 6000);
  }
  std::unique_ptr<StandardSocket> a;
  std::unique_ptr<StandardSocket> b;
  StandardSocket::CreateSocketPair(SocketSettings::BuiltIn(), AF_UNIX, SOCK_STREAM, 0, {}, &a, &b);
  EXPECT_NO_THROW(a->SetSoKeepAlive(true));  // no TCP timing on unix sockets
}

TEST(StandardSocket, OptionSetters) {
  StandardSocket tcp(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  tcp.SetTcpNoDelay(true);
  EXPECT_EQ(IntOption(tcp.GetFD(), IPPROTO_TCP, TCP_NODELAY), 1);
  tcp.SetTcpCork(true);
  // Cork is checked both on and off, since a setter that ignored its argument would pass with the
  // first alone.
  EXPECT_EQ(IntOption(tcp.GetFD(), IPPROTO_TCP, TCP_CORK), 1);
  tcp.SetTcpCork(false);
  EXPECT_EQ(IntOption(tcp.GetFD(), IPPROTO_TCP, TCP_CORK), 0);
  tcp.SetSoReuseAddr(true);
  EXPECT_EQ(IntOption(tcp.GetFD(), SOL_SOCKET, SO_REUSEADDR), 1);

  StandardSocket udp(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  udp.SetSoBroadcast(true);
  EXPECT_EQ(IntOption(udp.GetFD(), SOL_SOCKET, SO_BROADCAST), 1);

  std::unique_ptr<StandardSocket> a;
  std::unique_ptr<StandardSocket> b;
  StandardSocket::CreateSocketPair(SocketSettings::BuiltIn(), AF_UNIX, SOCK_STREAM, 0, {}, &a, &b);
  // A unix socket has no TCP level. This setter reports that as an error, whereas SetSoKeepAlive
  // accepts such a socket.
  ExpectThrowText<SocketException>([&] { a->SetTcpNoDelay(true); }, "SetTcpNoDelay: Operation not supported",
                                   "SocketException");
}

TEST(StandardSocket, BroadcastIsIgnoredOnIpv6) {
  std::unique_ptr<StandardSocket> udp6;
  try {
    udp6 = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET6, SOCK_DGRAM, 0, NicAddressList{});
  } catch (const SocketException&) {
    GTEST_SKIP() << "no IPv6 on this host";
  }
  // IPv6 has no broadcast. The call must neither fail nor touch the option, which therefore still
  // reads 0.
  EXPECT_NO_THROW(udp6->SetSoBroadcast(true));
  EXPECT_EQ(IntOption(udp6->GetFD(), SOL_SOCKET, SO_BROADCAST), 0);
}

TEST(StandardSocket, ReceiveBufferOnlyGrows) {
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  int start = 4096;
  // Set directly, because SetSoRcvBuf never shrinks the buffer and could not bring it down to a
  // known small size.
  setsockopt(s.GetFD(), SOL_SOCKET, SO_RCVBUF, &start, sizeof(start));
  int current = s.GetSoRcvBuf();  // the kernel keeps double what it was given
  ASSERT_EQ(current, 8192);
  // Asking for the size already in place must leave it unchanged, and so must the smaller request
  // after it.
  s.SetSoRcvBuf(current);
  EXPECT_EQ(s.GetSoRcvBuf(), 8192);
  s.SetSoRcvBuf(1024);
  EXPECT_EQ(s.GetSoRcvBuf(), 8192);
  s.SetSoRcvBuf(65536);  // asks for 32768, which the kernel doubles
  EXPECT_EQ(s.GetSoRcvBuf(), 65536);
}

TEST(StandardSocket, RdmaOnlyOperationsAreRefused) {
  LogCapture log;
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  const std::string kGds = "tcp doesn't support gds";
  EXPECT_EQ(CaughtText<SocketException>([&] { s.read(nullptr, 0, 1, 0, 0, 0); }), kGds);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.write(nullptr, 0, 1, 0, 0, 0); }), kGds);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.readv(nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }), kGds);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.writev(nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }), kGds);
  std::vector<iovec> iov;
  EXPECT_EQ(CaughtText<SocketException>([&] { s.ZcopyRecvT(iov, 1, 0, 10); }), "TCP does not support zero copy recv");
  EXPECT_NE(log.Log().find("Reached here is unexpected as TCP does not support zero copy"), std::string::npos);
  // Start values other than 0 show that the call itself writes the zeros.
  uint32_t count = 9;
  uint32_t size = 9;
  s.ZcopyBufferInfo(&count, &size);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
  // Only a pointer that is not null, to show that the call clears it.
  char* area = reinterpret_cast<char*>(&count);
  s.GetParityBufferInfo(&area, &size);
  EXPECT_EQ(area, nullptr);
  EXPECT_NE(log.Log().find("Reached here is unexpected, tcp does not supported zero copy"), std::string::npos);
  // These two answer quietly with 0 and null, where the transfer calls above throw.
  EXPECT_EQ(s.PostRecvs(), 0);
  EXPECT_EQ(s.GetMemCtx(), nullptr);
}

TEST(StandardSocket, AcceptOnANonListeningSocketFails) {
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
  // accept(2) answers EINVAL on a socket that was never put into the listening state.
  ExpectThrowText<SocketException>([&] { s.Accept(nullptr, nullptr); }, "Failed accept() err=Invalid argument",
                                   "SocketException");
  ExpectThrowText<SocketException>(
      [&] { s.Shutdown(); }, "Error during socket shutdown(): Transport endpoint is not connected", "SocketException");
}

TEST(StandardSocket, Ipv6LoopbackConnect) {
  std::unique_ptr<StandardSocket> listener;
  IpAddr loopback6;
  ASSERT_TRUE(SocketTk::IpstrToAddr("::1", &loopback6));
  try {
    listener = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET6, SOCK_STREAM, 0, NicAddressList{});
    listener->Bind(loopback6, 0);
  } catch (const SocketException&) {
    GTEST_SKIP() << "no IPv6 loopback on this host";
  }
  // Kept outside the try block: a host without IPv6 fails earlier, so a failure from here on is a
  // real one and must not turn into a skip.
  listener->Listen();
  uint16_t port = LocalPort(listener->GetFD());
  StandardSocket client(SocketSettings::BuiltIn(), AF_INET6, SOCK_STREAM, 0, {});
  client.Connect(loopback6, port);
  // The address is written without brackets, so port 40000 gives "::1:40000".
  EXPECT_EQ(client.peer_name(), "::1:" + std::to_string(port));
  EXPECT_EQ(client.peer_addr().type, IPADDR_IPV6);
  std::unique_ptr<Socket> server = listener->Accept(nullptr, nullptr);
  EXPECT_EQ(server->peer_addr().ToStr(), "::1");
}

TEST(StandardSocket, BindToDevice) {
  StandardSocket s(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  try {
    s.SetSoBindToDevice("127.0.0.1");
  } catch (const SocketException& e) {
    GTEST_SKIP() << "binding to a device is not permitted here: " << e.what();
  }
  char name[IFNAMSIZ] = {};
  socklen_t size = sizeof(name);
  ASSERT_EQ(getsockopt(s.GetFD(), SOL_SOCKET, SO_BINDTODEVICE, name, &size), 0);
  EXPECT_STREQ(name, "lo");

  StandardSocket unbound(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  unbound.SetSoBindToDevice("192.0.2.77");  // no interface carries it: nothing happens
  // getsockopt has overwritten size with the length of the first name, so the full buffer length
  // is set again.
  size = sizeof(name);
  // The buffer still holds "lo" from the first query. Uncleared, it could make an unbound socket
  // look bound if the kernel writes no name.
  std::memset(name, 0, sizeof(name));
  ASSERT_EQ(getsockopt(unbound.GetFD(), SOL_SOCKET, SO_BINDTODEVICE, name, &size), 0);
  EXPECT_STREQ(name, "");
}

}  // namespace
