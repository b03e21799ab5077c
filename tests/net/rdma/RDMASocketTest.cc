/*
 * Runs RDMASocketImpl against the fake verbs fabric of RdmaTest. In the usual course a test makes
 * a listener, lets Connect() pair client_ and server_ while the accept runs on a second thread,
 * and then drives both ends from the test thread. Results are judged from what the sockets return
 * or throw, and also from the fabric's counters and the engine's context fields such as
 * send_credit and err_state. Faults come from switches on the fabric, which stay in force across
 * sockets, so their order relative to bind, connect and receive matters. Two different log
 * captures are in use: one gives the whole text, the other finds records by level.
 */
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "e2e/AgentLimits.h"
#include "net/rdma/RDMASocket.h"
#include "net/rdma/RdmaTestSupport.h"
#include "net/sock/SocketTestSupport.h"

namespace rdma_socket_test {
namespace {
using rdmatest::RdmaTest;
using socktest::LogCapture;
using Lines = ::LogCapture;

// Gives the tests their suite name; sockets, fabric and waits come from RdmaTest, whose TearDown
// also fails a test that leaves engine resources behind.
class RDMASocketTest : public RdmaTest {};

std::string Text(const std::vector<char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Receives one message's worth (at most `len` bytes) within 5 s.
std::string RecvSome(Socket& s, size_t len = 65536) {
  // The default of 65536 is larger than the 4096-byte buffers used here, so a short result shows
  // where a message ended, not where the buffer did.
  std::vector<char> buf(len);
  const int64_t n = s.RecvT(buf.data(), buf.size(), 0, 5000);
  // A time-out or a disconnect leaves RecvT as an exception, so n is taken as a length here; a
  // negative value would turn into a huge size in the cast.
  return std::string(buf.data(), static_cast<size_t>(n));
}

TEST_F(RDMASocketTest, ConnectAndAcceptExchangeMessagesBothWays) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  EXPECT_EQ(client_->peer_name_, "10.0.0.2:7100");
  EXPECT_EQ(client_->sock_type_, NICADDRTYPE_RDMA);
  // On a connected socket the descriptor is the receive completion one, so polling it waits for
  // messages. On a listener, the same call gives the descriptor that the accept helpers poll for
  // connection events.
  EXPECT_EQ(client_->GetFD(), ibvsock_get_recv_completion_fd(client_->ibv_sock()));

  // Both ends use the connecting side's geometry.
  EXPECT_EQ(client_->ibv_sock()->comm_ctx->buf_num, 4u);
  // The listener was never told 4 x 4096, so these values have to come from the connecting side.
  EXPECT_EQ(server().ibv_sock()->comm_ctx->buf_num, 4u);
  EXPECT_EQ(server().ibv_sock()->comm_ctx->buf_size, 4096u);
  EXPECT_EQ(server().ibv_sock()->remote_dest->buf_num, 4u);
  // Each end needs the address of the other's control word, because an idle receive reads that
  // word remotely to see whether the peer still answers.
  EXPECT_EQ(client_->ibv_sock()->remote_dest->control_addr,
            reinterpret_cast<uint64_t>(&server().ibv_sock()->comm_ctx->control_word));

  client_->Send("ping", 4, 0);
  EXPECT_EQ(RecvSome(*server_), "ping");
  server_->Sendto("pong!", 5, 0, nullptr, 0);
  EXPECT_EQ(RecvSome(*client_), "pong!");

  // Both connections of the one device share one protection domain.
  EXPECT_EQ(fabric_.pd_allocs.load(), 1);
  // The order shows the sharing: with one connection gone the domain is still in use, and the last
  // one frees it. The listener is still alive at that point, so it does not keep the domain
  // either.
  client_.reset();
  EXPECT_EQ(fabric_.pd_deallocs.load(), 0);
  server_.reset();
  EXPECT_EQ(fabric_.pd_deallocs.load(), 1);
}

TEST_F(RDMASocketTest, MessagesKeepTheirBoundariesAndAreHandedOutPiecewise) {
  auto listener = MakeListener();
  Connect(*listener, 8, 4096);
  std::vector<char> big(10000);
  // The pattern repeats every 26 bytes, which does not divide 4096, so the three messages start on
  // different letters ('a', 'o' and 'c') and a swapped or repeated message would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(client_->Send(big.data(), big.size(), 0), 10000);
  EXPECT_EQ(fabric_.data_sends.load(), 3) << "4096 + 4096 + 1808";

  // Takes 100 of the first message's 4096 bytes; the other 3996 must stay with the socket for the
  // next call.
  EXPECT_EQ(RecvSome(*server_, 100), Text({big.begin(), big.begin() + 100}));
  EXPECT_EQ(RecvSome(*server_), Text({big.begin() + 100, big.begin() + 4096})) << "rest of the first message only";
  EXPECT_EQ(RecvSome(*server_).size(), 4096u);
  // The last message carries what is left of the 10000 bytes: 10000 - 8192 = 1808.
  EXPECT_EQ(RecvSome(*server_), Text({big.begin() + 8192, big.end()}));

  // An empty send is still one message; the engine hands out its 0 bytes.
  EXPECT_EQ(ibvsock_send(client_->ibv_sock(), "", 0, 0), 0);
  char byte;
  // Uses the engine's function directly because Recv() of the socket class reports a 0-byte
  // message as a soft disconnect.
  EXPECT_EQ(ibvsock_recvT(server().ibv_sock(), &byte, 1, 0, 5000), 0);
  client_->Send("next", 4, 0);
  // Shows that the empty message was consumed: had it stayed queued, this receive would have met
  // it first.
  EXPECT_EQ(RecvSome(*server_), "next");
}

TEST_F(RDMASocketTest, CreditsLimitOutstandingMessagesAndComeBackAsOneByte) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  IBVCommContext* ctx = client_->ibv_sock()->comm_ctx;
  // With 4 buffers a side starts with 3 credits, and each message uses one, whatever its length.
  for (int i = 0; i < 3; ++i) client_->Send("m", 1, 0);
  EXPECT_EQ(ctx->send_credit, 0u) << "N-1 messages outstanding";

  // The third reception in a row gives the credit back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RecvSome(*server_), "m");
  // The three "m" messages are themselves one byte long, so the counter holds them plus the single
  // credit message from the server.
  EXPECT_EQ(fabric_.one_byte_sends.load(), 3 + 1);

  client_->Send("four", 4, 0);
  EXPECT_EQ(RecvSome(*server_), "four");
  // Sending at zero credit made the client take in the waiting credit message, which restored 3;
  // "four" then used one, leaving 2.
  EXPECT_EQ(ctx->send_credit, 2u);

  // Ends that alternate never need a credit message.
  const int before = fabric_.one_byte_sends.load();
  // Six messages each way are twice the 3 credits, so the data messages themselves must renew
  // them. The payloads are two bytes long so that a credit message would be the only thing to move
  // the one-byte counter.
  for (int i = 0; i < 6; ++i) {
    server_->Send("ab", 2, 0);
    EXPECT_EQ(RecvSome(*client_), "ab");
    client_->Send("cd", 2, 0);
    EXPECT_EQ(RecvSome(*server_), "cd");
  }
  EXPECT_EQ(fabric_.one_byte_sends.load(), before);
}

TEST_F(RDMASocketTest, AnythingButACreditMessageWhileOutOfCreditBreaksTheSocket) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  for (int i = 0; i < 3; ++i) client_->Send("m", 1, 0);
  // The server has received nothing yet, so it has returned no credit, and this 5-byte message is
  // the first thing the client finds when it looks for one.
  server_->Send("hello", 5, 0);
  LogCapture log;
  socktest::ExpectThrowText<SocketDisconnectException>([&] { client_->Send("x", 1, 0); },
                                                       "Disconnect during send() to: 10.0.0.2:7100",
                                                       "SocketDisconnectException");
  EXPECT_NE(log.Log().find("Received flow control packet length mismatch. length=5"), std::string::npos);
  EXPECT_EQ(client_->ibv_sock()->err_state, -1);
  char byte;
  // The exception type matters: the error state kept from the failed send decides, so the call
  // reports a disconnect and not a time-out after 10 ms.
  EXPECT_THROW(client_->RecvT(&byte, 1, 0, 10), SocketDisconnectException) << "a broken socket stays broken";
}

TEST_F(RDMASocketTest, AReceiveThatTimesOutLeavesTheSocketUsable) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  const int reads_before = fabric_.rdma_reads.load();
  char buf[16];
  // The 100 ms wait is longer than the fixture's 20 ms slice, so the receive goes through idle
  // slices before it gives up.
  socktest::ExpectThrowText<SocketTimeoutException>([&] { client_->RecvT(buf, sizeof(buf), 0, 100); },
                                                    "Receive timed out from: 10.0.0.2:7100",
                                                    "SocketTimeoutException");
  EXPECT_GE(fabric_.rdma_reads.load(), reads_before + 1) << "idle slices read the peer's control word";
  // 0 means still usable; the tests of broken sockets find -1 here.
  EXPECT_EQ(client_->ibv_sock()->err_state, 0);

  // Without a time-out nothing waits and nothing is checked.
  const int reads_now = fabric_.rdma_reads.load();
  // The engine's function reports the time-out as a negative return value; turning it into
  // SocketTimeoutException is left to the class above it.
  EXPECT_EQ(ibvsock_recvT(client_->ibv_sock(), buf, sizeof(buf), 0, 0), -110);
  EXPECT_EQ(fabric_.rdma_reads.load(), reads_now);

  server_->Send("late", 4, 0);
  EXPECT_EQ(RecvSome(*client_), "late");
  EXPECT_EQ(client_->NonblockingRecvCheck(), 0);
  server_->Send("more", 4, 0);
  // The check neither waits nor consumes: it depends on the message being visible once Send has
  // returned, and the following receive still gets "more".
  EXPECT_EQ(client_->NonblockingRecvCheck(), 1);
  EXPECT_EQ(RecvSome(*client_), "more");
}

TEST_F(RDMASocketTest, APeerDisconnectBreaksBothDirections) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  LogCapture log;
  server_->Shutdown();  // an accepted end has no channel of its own: nothing is sent
  // Shutdown on the accepted end sends nothing, so the disconnect has to be raised on the fabric
  // for both ends to see it.
  fabric_.Disconnect(server().ibv_sock()->cm_id);
  char buf[16];
  // The wait of 2000 ms is only an upper bound; running into it would give a
  // SocketTimeoutException and fail the expectation.
  socktest::ExpectThrowText<SocketDisconnectException>([&] { client_->RecvT(buf, sizeof(buf), 0, 2000); },
                                                       "Received disconnect from 10.0.0.2:7100",
                                                       "SocketDisconnectException");
  EXPECT_THROW(client_->Send("x", 1, 0), SocketDisconnectException);
  // The accepting end reports the disconnect as well, although its own Shutdown came before it.
  EXPECT_THROW(server_->RecvT(buf, sizeof(buf), 0, 2000), SocketDisconnectException);
  EXPECT_THROW(client_->CheckConnection(), SocketDisconnectException);
}

TEST_F(RDMASocketTest, FailedConnectsThrowTheirOwnExceptions) {
  // One way for a connect to fail. `rejected` selects the exception expected from the connecting
  // side, and `line` is the log text that tells the causes apart, since several of them share an
  // exception type.
  struct Case {
    const char* what;
    FakeRdmaVerbs::ConnectMode mode;
    bool listen;
    bool corrupt_request;
    bool corrupt_answer;
    bool rejected;
    // True only for the bad answer: there the acceptor has already agreed and hands out a socket,
    // while the connecting side discards the answer and fails.
    bool acceptor_established;
    std::string line;
  } cases[] = {
      {"nobody listens", FakeRdmaVerbs::ConnectMode::kNormal, false, false, false, true, false,
       "Connection rejected"},
      {"the acceptor refuses our private data", FakeRdmaVerbs::ConnectMode::kNormal, true, true, false, true, false,
       "Received a bad private data len=36"},
      {"the answer's private data is bad", FakeRdmaVerbs::ConnectMode::kNormal, true, false, true, false, true,
       "Received a bad private data. length=36"},
      {"no answer in time", FakeRdmaVerbs::ConnectMode::kSilent, false, false, false, false, false,
       "Poll error or timeout ret=0 conn_timeout=100"},
      {"the peer is unreachable", FakeRdmaVerbs::ConnectMode::kUnreachable, false, false, false, false, false,
       "Unexpected conn manager event. event=RDMA_CM_EVENT_UNREACHABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the silent peer waits out the time-out, which is what that case
    // is about; the others answer, and a loaded machine must not turn their
    // answer into a time-out.
    rdmatest::conn_timeout_ms =
        c.mode == FakeRdmaVerbs::ConnectMode::kSilent ? 100 : static_cast<uint32_t>(kCallLimit.count());
    // All the fabric's switches are set again in each round, because the fabric lives as long as
    // the test and would otherwise carry a corruption over into the next case.
    fabric_.connect_mode = c.mode;
    fabric_.corrupt_connect_data = c.corrupt_request;
    fabric_.corrupt_accept_data = c.corrupt_answer;
    LogCapture log;
    std::unique_ptr<RDMASocketImpl> listener = c.listen ? MakeListener() : nullptr;
    RDMASocketImpl s(settings_, {});
    // Serves the listener's events until the connecting side has its outcome
    // and no event is left. The fabric queues every event of the listener
    // before the connecting side learns how its attempt ended, so an empty
    // channel once the attempt is over means none will come.
    std::atomic<bool> connect_over{false};
    // The task uses listener and connect_over by reference. Both are declared before this future,
    // and a future from std::async waits in its destructor, so they outlive the task even when an
    // assertion leaves the loop early.
    auto accepted = std::async(std::launch::async, [&]() -> std::unique_ptr<Socket> {
      if (!listener) return nullptr;
      const auto limit = std::chrono::steady_clock::now() + kCallLimit;
      while (std::chrono::steady_clock::now() < limit) {
        // Read before the poll: what was queued before the attempt ended is
        // in the channel when this poll looks.
        const bool over = connect_over.load();
        pollfd watch{listener->GetFD(), POLLIN, 0};
        // While the attempt runs, the slice bounds how long its end can go unnoticed; afterwards a
        // poll of 0 ms only looks at what is already queued.
        if (poll(&watch, 1, over ? 0 : static_cast<int>(rdmatest::slice_ms.load())) > 0) {
          // A null result means that the event did not complete a connection, such as a request
          // that was refused or is still pending, so the loop goes on to the next event.
          if (std::unique_ptr<Socket> accepted_socket = listener->Accept(nullptr, nullptr)) return accepted_socket;
        } else if (over) {
          return nullptr;
        }
      }
      ADD_FAILURE() << "the listener's events did not end";
      return nullptr;
    });
    if (c.rejected) {
      socktest::ExpectThrowText<SocketConnectRejectException>([&] { s.Connect(IpAddr::V4(10, 0, 0, 9), 7100); },
                                                              "10.0.0.9:7100 rejected connection",
                                                              "SocketConnectRejectException");
    } else {
      socktest::ExpectThrowText<SocketConnectException>([&] { s.Connect(IpAddr::V4(10, 0, 0, 9), 7100); },
                                                        "RDMASocket unable to connect to: 10.0.0.9:7100",
                                                        "SocketConnectException");
    }
    // Must follow the connect whatever its outcome: a task that has no socket to hand out would
    // otherwise keep polling until its limit and record a failure.
    connect_over = true;
    // The task may itself run for kCallLimit, so the extra second lets it report its own failure
    // before this wait gives up.
    ASSERT_EQ(accepted.wait_for(kCallLimit + std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(accepted.get() != nullptr, c.acceptor_established);
    EXPECT_EQ(s.ibv_sock()->err_state, -1);
    const std::string text = log.Log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to connect RDMASocket. peername=10.0.0.9:7100"), std::string::npos);
  }
}

TEST_F(RDMASocketTest, SetUpFailuresHaveTheirTexts) {
  fabric_.fail_event_channel = true;
  // Constructing the socket already needs the event channel, so the constructor is what throws.
  // Only the start of the text is looked for, as an error value follows it.
  EXPECT_NE(socktest::CaughtText<SocketException>([this] {
              RDMASocketImpl s(settings_, {});
            }).find("ibvsock_get_sock_valid err="),
            std::string::npos);
  // The switch stays on until cleared, and the next socket has to be constructed normally to get
  // as far as its bind.
  fabric_.fail_event_channel = false;

  RDMASocketImpl s(settings_, {});
  fabric_.fail_bind = true;
  socktest::ExpectThrowText<SocketException>([&] { s.BindToAddr(htonl(0x0a000001), 0); },
                                             "RDMASocket unable to bind to port: 0", "SocketException");
  fabric_.fail_bind = false;
  RDMASocketImpl unbound(settings_, {});
  EXPECT_THROW(unbound.Accept(nullptr, nullptr), SocketException) << "only a listening socket accepts";
}

TEST_F(RDMASocketTest, BuffersAndTypeOfServiceReachTheConnect) {
  auto listener = MakeListener();
  // Built by hand instead of through Connect(), because the defaults are read first and both
  // setters have to run before the connect.
  client_ = std::make_unique<RDMASocketImpl>(settings_, NicAddressList{});
  EXPECT_EQ(client_->comm_cfg().buf_num, 128u);
  EXPECT_EQ(client_->comm_cfg().buf_size, 4096u);
  // 1000 buffers exceed the cap of 256, so the connect has to reduce the number; the accepting
  // side must then see the reduced one.
  client_->SetBuffers(1000, 8192);
  client_->SetTypeOfService(0x20);
  // The accept needs its own thread, since the client's Connect returns only when the listener has
  // answered.
  auto accepted = std::async(std::launch::async, [&] { return AcceptOne(*listener); });
  client_->Connect(IpAddr::V4(10, 0, 0, 2), rdmatest::kPort);
  server_ = accepted.get();
  ASSERT_NE(server_, nullptr);
  EXPECT_EQ(client_->comm_cfg().buf_num, 256u) << "the cap is written back";
  EXPECT_EQ(server().ibv_sock()->comm_ctx->buf_num, 256u);
  EXPECT_EQ(fabric_.tos_of(client_->ibv_sock()->cm_id), 0x20);
  // The listener's own geometry (40 x 32768) is smaller: no zero-copy.
  uint32_t count = 1, size = 1;
  // Both values start at 1, so the zeros below can only have been written by the call.
  server_->ZcopyBufferInfo(&count, &size);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);

  // Shutting down sends the disconnect and returns at once.
  client_->ShutdownAndRecvDisconnect(60000);
  char buf[4];
  // No Disconnect on the fabric is needed here: unlike an accepted end, the connecting end sends a
  // real disconnect when it shuts down.
  EXPECT_THROW(server_->RecvT(buf, sizeof(buf), 0, 2000), SocketDisconnectException);
}

TEST_F(RDMASocketTest, DeviceQueries) {
  // The state is 0 for an active port and 1 otherwise. The link layer is 0 without a device, 1 for
  // InfiniBand and 2 for Ethernet.
  EXPECT_EQ(RDMASocket::QueryHcaState(nullptr), 1u);
  EXPECT_EQ(RDMASocket::QueryHcaLinkLayer(nullptr), 0u);
  RDMASocketImpl s(settings_, {});
  // The device becomes known through the bind, which ties the socket to the device that carries
  // the address.
  EXPECT_EQ(s.GetIbvDevice(), nullptr) << "unbound";
  s.BindToAddr(htonl(0x0a000001), 0);
  ASSERT_EQ(s.GetIbvDevice(), fabric_.device());
  EXPECT_EQ(RDMASocket::QueryHcaState(s.GetIbvDevice()), 0u);
  EXPECT_EQ(RDMASocket::QueryHcaLinkLayer(s.GetIbvDevice()), 2u);
  fabric_.port_state = IBV_PORT_DOWN;
  fabric_.link_layer = IBV_LINK_LAYER_INFINIBAND;
  EXPECT_EQ(RDMASocket::QueryHcaState(s.GetIbvDevice()), 1u);
  EXPECT_EQ(RDMASocket::QueryHcaLinkLayer(s.GetIbvDevice()), 1u);
  EXPECT_TRUE(RDMASocket::RDMADevicesExist());
  fabric_.devices_exist = false;
  EXPECT_FALSE(RDMASocket::RDMADevicesExist());

  // A port that cannot be queried is down and not Ethernet.
  fabric_.port_state = IBV_PORT_ACTIVE;
  // Port state and link layer are put back to their good values first, so the results of 1 below
  // stem from the failed query alone.
  fabric_.link_layer = IBV_LINK_LAYER_ETHERNET;
  fabric_.fail_port_query = true;
  Lines log;
  EXPECT_EQ(RDMASocket::QueryHcaState(s.GetIbvDevice()), 1u);
  EXPECT_EQ(RDMASocket::QueryHcaLinkLayer(s.GetIbvDevice()), 1u);
  // One warning for each of the two queries.
  EXPECT_EQ(log.Find("WARN", "Failed to query port for device with ib verbs").size(), 2u);
}

TEST_F(RDMASocketTest, EveryFailureHasItsException) {
  const std::string peer = "10.0.0.2:7100";
  {
    RDMASocketImpl s(settings_, {});
    s.BindToAddr(htonl(0x0a000001), 7200);
    fabric_.FailCall("Listen");
    socktest::ExpectThrowText<SocketException>([&] { s.Listen(); }, "RDMASocket unable to listen.", "SocketException");
  }
  {
    // This listener ends with its block, before the next one is made on the same port.
    auto listener = MakeListener();
    // Armed only after the listener exists, so the event read that fails is the one inside Accept.
    fabric_.FailCall("GetCmEvent");
    socktest::ExpectThrowText<SocketException>([&] { listener->Accept(nullptr, nullptr); },
                                               "RDMASocket unable to accept.", "SocketException");
  }
  auto listener = MakeListener();
  {
    // An empty message read through Recv.
    Connect(*listener, 4, 4096);
    server_->Send("", 0, 0);
    char buf[8];
    // Recv gives a 0-byte message the meaning of an orderly end by the peer, with a text of its
    // own; the engine underneath just returns 0.
    socktest::ExpectThrowText<SocketDisconnectException>([&] { client_->Recv(buf, sizeof(buf), 0); },
                                                         "Soft disconnect from " + peer, "SocketDisconnectException");
  }
  // A connection whose peer is gone.
  Connect(*listener, 4, 4096);
  fabric_.Disconnect(server().ibv_sock()->cm_id);
  char buf[8];
  struct Case {
    const char* what;
    std::function<void()> call;
    // Each method words the lost peer differently, down to the colon after "from", which
    // CheckConnection has and NonblockingRecvCheck lacks.
    std::string text;
  } cases[] = {
      {"Recv", [&] { client_->Recv(buf, sizeof(buf), 0); }, "Recv(): Hard disconnect from " + peer},
      {"ZcopySend", [&] { client_->ZcopySend(buf, 1, 0, client_->GetMemCtx()); },
       "Disconnect during ZcopySend() to: " + peer},
      {"NonblockingRecvCheck", [&] { client_->NonblockingRecvCheck(); }, "Disconnect from " + peer},
      {"CheckConnection", [&] { client_->CheckConnection(); }, "Disconnect from: " + peer},
  };
  // The first call finds the socket broken; every later one fails at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    socktest::ExpectThrowText<SocketDisconnectException>(c.call, c.text, "SocketDisconnectException");
  }
}

TEST_F(RDMASocketTest, ASlowConnectLogsItsDurationWhateverItsOutcome) {
  // A delay of 1500 ms is below the fixture's connect time-out of 2000 ms, so the outcome comes
  // late but is still the real one.
  struct Case {
    const char* what;
    bool listen;
    uint32_t late_ms;
    bool logged;
  } cases[] = {
      {"answered 1500 ms late and connected", true, 1500, true},
      {"rejected 1500 ms late", false, 1500, true},
      {"answered at once", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer the connecting side waits for longest arrives late.
    fabric_.DelayEvents(RDMA_CM_EVENT_ESTABLISHED, c.listen ? c.late_ms : 0);
    // Both delays are set in every round, the unused one to 0, so that none is left over from the
    // previous case.
    fabric_.DelayEvents(RDMA_CM_EVENT_REJECTED, c.listen ? 0 : c.late_ms);
    std::unique_ptr<RDMASocketImpl> listener = c.listen ? MakeListener() : nullptr;
    Lines log;
    if (c.listen) {
      Connect(*listener, 4, 4096);
    } else {
      RDMASocketImpl s(settings_, {});
      EXPECT_THROW(s.Connect(IpAddr::V4(10, 0, 0, 9), 7100), SocketConnectRejectException);
    }
    const auto lines = log.Find("INFO", "elapsed_ms=");
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      const std::string& line = lines[0];
      // The offset 11 is the length of "elapsed_ms="; stoul then reads the digits and stops at the
      // first other character.
      const unsigned long ms = std::stoul(line.substr(line.find("elapsed_ms=") + 11));
      EXPECT_GE(ms, 1500u) << line;
      EXPECT_NE(line.find("Connect"), std::string::npos) << line;
    }
    // The connections go before this round's listener, which has to outlive them, and before the
    // next round listens on the same port.
    client_.reset();
    server_.reset();
  }
}

}  // namespace
}  // namespace rdma_socket_test
