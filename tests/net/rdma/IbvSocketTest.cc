/*
 * Drives the RDMA socket engine, from its wire format up to whole connections, mostly against the
 * in-process fabric, and checks return codes, socket state, log lines and what the fabric saw. A
 * typical test connects a client and a server through a listener, arms a fault, an event or a hold
 * in the fabric, makes one engine call and compares the fabric's records before and after. Those
 * records and switches outlive a single case, so cases take baselines first and put switches back
 * at their end. Sockets and contexts must go while the fabric still exists, and held completions
 * must be released before the queues they belong to are destroyed.
 */
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/rdma/IbvSocket.h"
#include "net/rdma/RdmaTestSupport.h"
#include "net/sock/SocketTestSupport.h"

namespace ibv_socket_test {
namespace {
using namespace ibvsock_internal;
using rdmatest::RdmaTest;
using socktest::LogCapture;
using Lines = ::LogCapture;

// Engine sockets come from ibvsock_construct and have to go back through ibvsock_destruct, so a
// plain delete would not do. With this deleter a socket is also torn down when a failing ASSERT
// leaves the test early.
struct SockDeleter {
  void operator()(IBVSocket* s) const { ibvsock_destruct(s); }
};
using SockPtr = std::unique_ptr<IBVSocket, SockDeleter>;

// Adds a half-prepared socket to the connected pairs of the base fixture, for tests that call
// create_comm_ctx directly without any peer.
class IbvSocketTest : public RdmaTest {
 protected:
  // A socket bound to the fake device, ready for a context.
  SockPtr Bound() {
    // Binding is what gives the identifier its device in the fabric: BindAddr sets `verbs`, which
    // is still null after construction. Port 0 draws a fresh port from 40000 upwards, so several
    // bound sockets do not share one. The EXPECTs record a failure but still return the socket, so
    // callers must be ready for an unusable one.
    SockPtr s(ibvsock_construct());
    EXPECT_TRUE(ibvsock_get_sock_valid(s.get()));
    EXPECT_TRUE(ibvsock_bind_to_addr(s.get(), htonl(0x0a000001), 0));
    return s;
  }
};

// Pins the layout that both ends must agree on. The magic fills bytes 0 to 7 with its closing NUL,
// which is why both strings are built with an explicit length of 8. The version starts at 8, and
// the address starts at 16 with its lowest byte, 0x88. Eight address bytes and four key bytes then
// put the buffer count at 28.
TEST(IbvCommDestTest, PrivateDataRoundTripsAndBadDataIsRefused) {
  IBVCommDest dest;
  dest.magic = kIbvCommDestMagic;
  dest.version = 1;
  dest.control_addr = 0x1122334455667788ULL;
  dest.control_rkey = 0xabcd;
  dest.buf_num = 40;
  dest.buf_size = 32768;
  // Four bytes longer than the 36 that are required, so that the case with extra bytes can claim a
  // length of 40 and still stay inside the array.
  uint8_t wire[40] = {};
  IbvCommDestToWire(dest, wire);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire), 8), std::string("tessari\0", 8));
  EXPECT_EQ(wire[8], 1);
  EXPECT_EQ(wire[16], 0x88);
  EXPECT_EQ(wire[28], 40);

  // `corrupt_at` is the index of the byte to damage, with -1 for none. `warns` is set just for the
  // short input: a wrong magic or version is refused too, but without the size warning.
  struct Case {
    const char* what;
    size_t length;
    int corrupt_at;
    bool ok;
    bool warns;
  } cases[] = {
      {"exactly 36 bytes", 36, -1, true, false},
      {"extra bytes are ignored", 40, -1, true, false},
      {"35 bytes", 35, -1, false, true},
      {"a wrong magic", 36, 0, false, false},
      {"another version", 36, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t copy[40];
    std::memcpy(copy, wire, sizeof(copy));
    // Flips a single bit, which is enough to be refused: the version byte 1 becomes 5, and the
    // first magic byte 0x74 becomes 0x70.
    if (c.corrupt_at >= 0) copy[c.corrupt_at] ^= 0x04;
    LogCapture log;
    // A non-null marker that is never dereferenced. If a refusal left the output untouched, the
    // null check below would see the marker and fail, so this proves that the parser clears it.
    IBVCommDest* out = reinterpret_cast<IBVCommDest*>(1);
    EXPECT_EQ(parse_comm_dest(copy, c.length, &out), c.ok);
    if (c.ok) {
      // Has to be an ASSERT, since the next lines dereference the pointer.
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->control_addr, dest.control_addr);
      EXPECT_EQ(out->control_rkey, dest.control_rkey);
      EXPECT_EQ(out->buf_num, 40u);
      EXPECT_EQ(out->buf_size, 32768u);
      // On success the parser hands over a heap object that the caller owns; on refusal there is
      // nothing to free.
      delete out;
    } else {
      EXPECT_EQ(out, nullptr);
    }
    // Compares presence with expectation, so the case also fails when the warning shows up where
    // none is due.
    EXPECT_EQ(log.Log().find("Bad private data size. length=35") != std::string::npos, c.warns);
  }
  IBVCommDest* out = nullptr;
  // The length alone would be acceptable here, so the refusal must come from the null pointer.
  EXPECT_FALSE(parse_comm_dest(nullptr, 36, &out));
}

// Too many buffers are cut down silently, while too few, too small or too much in total is an
// error. The last two rows sit on either side of the limit: 256 x 524288 is exactly 134217728 and
// passes, and one byte more per buffer gives 134217984, which is 256 over.
TEST_F(IbvSocketTest, TheBufferGeometryIsCappedAndBounded) {
  struct Case {
    uint32_t num;
    uint32_t size;
    bool ok;
    uint32_t num_after;
    std::string line;
  } cases[] = {
      {1000, 4096, true, 256, ""},
      {0, 4096, false, 0, "BufNum is too small. buf_num=0, min_buf_num=1"},
      {1, 4096, false, 1, "BufNum is too small. buf_num=1, min_buf_num=2"},
      {4, 4095, false, 4, "BufSize is too small. buf_size=4095, min_buf_size=4096"},
      {2, 4096, true, 2, ""},
      {256, 524288, true, 256, ""},
      {256, 524289, false, 256, "BufSize * bufNum is too large. buffer_space=134217984, max_buffer_space=134217728"},
  };
  // Each case gets a socket of its own, because a context that was created is attached to the
  // socket and lives as long as it does.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + " x " + std::to_string(c.size));
    SockPtr s = Bound();
    IBVCommConfig cfg{c.num, c.size, 0};
    IBVCommContext* ctx = nullptr;
    LogCapture log;
    EXPECT_EQ(create_comm_ctx(s.get(), s->cm_id, &cfg, &ctx), c.ok);
    // The cap is written back into the caller's configuration: 1000 requested buffers read as 256
    // afterwards. Values that are refused stay as they were given.
    EXPECT_EQ(cfg.buf_num, c.num_after);
    if (!c.line.empty()) {
      EXPECT_NE(log.Log().find(c.line), std::string::npos) << log.Log();
    }
    if (ctx) {
      // Credit starts one below the buffer count, after the cap: 1000 becomes 256 buffers and 255
      // credits, and the minimum of 2 buffers leaves 1 credit. A single buffer would leave none.
      EXPECT_EQ(ctx->send_credit, c.num_after - 1);
      EXPECT_EQ(ctx->recv_credit, c.num_after - 1);
      // The parity buffer begins right behind the last receive buffer, for example at offset 8192
      // for 2 x 4096. The cast makes the product 64 bits wide.
      EXPECT_EQ(ctx->parity_buf, ctx->recv_area + uint64_t(ctx->buf_num) * ctx->buf_size);
      // From here the socket owns the context and releases it in its own teardown; without this
      // line the context's resources would stay behind in the fabric.
      s->comm_ctx = ctx;
    }
  }
}

// Takes the queue pair away under a live context and expects the check to notice it, mark the
// socket broken for good and log a stack dump.
TEST_F(IbvSocketTest, AConnectionCheckWithoutAQueuePairBreaksTheSocket) {
  SockPtr s = Bound();
  IBVCommConfig cfg{4, 4096, 0};
  ASSERT_TRUE(create_comm_ctx(s.get(), s->cm_id, &cfg, &s->comm_ctx));
  ibv_qp* qp = s->comm_ctx->qp;
  s->comm_ctx->qp = nullptr;
  LogCapture log;
  EXPECT_EQ(ibvsock_check_conn(s.get()), -1);
  // Put back before any further check, so that the teardown at the end of the test finds the queue
  // pair and can release it.
  s->comm_ctx->qp = qp;
  EXPECT_EQ(s->err_state, -1);
  const std::string text = log.Log();
  EXPECT_NE(text.find("Detected QP null"), std::string::npos);
  EXPECT_NE(text.find("DumpStack"), std::string::npos);
  EXPECT_NE(text.find("Detected QP error state err="), std::string::npos);
  char buf[4];
  // The queue pair is in place again by now, so these refusals do not come from the missing
  // pointer. A socket whose err_state is -1 answers -1 to both calls.
  EXPECT_EQ(ibvsock_send(s.get(), buf, 4, 0), -1);
  EXPECT_EQ(ibvsock_recvT(s.get(), buf, 4, 0, 10), -1);
}

// Writes into the peer's memory and reads it back in pieces, which also shows the two return
// conventions: a single transfer answers its byte count, a vectored one answers 0.
TEST_F(IbvSocketTest, OneSidedTransfersCopyBetweenRegisteredBuffers) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  IBVSocket* c = client_->ibv_sock();
  IBVCommContext* peer_ctx = server().ibv_sock()->comm_ctx;
  // The peer's send area is registered; write into it, read it back.
  std::vector<char> local(4194304, 'x');
  const uint64_t remote = reinterpret_cast<uint64_t>(peer_ctx->send_area);
  EXPECT_EQ(client_->write(local.data(), reinterpret_cast<uint64_t>(local.data()), 100, 0, remote,
                           peer_ctx->sendMR->rkey),
            100);
  // Index 99 is the last of the 100 bytes written, so a transfer cut short would show here.
  EXPECT_EQ(peer_ctx->send_area[99], 'x');
  std::memset(peer_ctx->send_area, 'y', 300);
  const uint64_t base = reinterpret_cast<uint64_t>(local.data());
  // Three adjacent pieces of 100 bytes in the peer's area are scattered to local offsets 0, 1000
  // and 2000. The checks below look at the middle of the second piece (1050), the last byte of the
  // third (2099) and the first byte behind it (2100), which must keep its old value.
  uint64_t locals[3] = {base, base + 1000, base + 2000};
  uint64_t remotes[3] = {remote, remote + 100, remote + 200};
  uint32_t lengths[3] = {100, 100, 100};
  EXPECT_EQ(client_->readv(local.data(), 3, locals, lengths, 0, remotes, peer_ctx->sendMR->rkey), 0);
  EXPECT_EQ(local[1050], 'y');
  EXPECT_EQ(local[2099], 'y');
  EXPECT_EQ(local[2100], 'x');
  // The write and the vectored read name the same local buffer, so the key made for the first call
  // must be found again by the second.
  EXPECT_EQ(c->comm_ctx->buf_key_map.size(), 1u) << "the local buffer is registered once";
  EXPECT_EQ(c->rdma_window_kb, 0u) << "the agent's configuration takes the unwindowed form";
}

// Compares the chains of requests that reach the fabric with the expected cuts. The connection has
// 64 buffers so that the target area holds 262144 bytes, more than the largest case of 204800: the
// fabric checks the remote key but not the bounds, so the test itself must stay inside.
TEST_F(IbvSocketTest, VectoredTransfersAreCutIntoBatches) {
  auto listener = MakeListener();
  Connect(*listener, 64, 4096);
  IBVSocket* c = client_->ibv_sock();
  IBVCommContext* peer_ctx = server().ibv_sock()->comm_ctx;
  std::vector<char> local(4194304, 'x');
  const uint64_t base = reinterpret_cast<uint64_t>(local.data());
  const uint64_t remote = reinterpret_cast<uint64_t>(peer_ctx->recv_area);
  using Batches = std::vector<std::vector<uint32_t>>;
  // The window bounds the bytes of one chain, not of one piece. 204800 bytes are three full
  // windows of 65536 and a rest of 8192. With 10240 and 102400, the first chain takes all of the
  // first segment and 55296 bytes of the second to fill the window, leaving 47104. Without a
  // window the cut goes by count: 130 segments travel as 65 and 65.
  struct Case {
    const char* what;
    uint64_t window_kb;
    std::vector<uint32_t> lengths;
    Batches batches;
  } cases[] = {
      {"one segment in a 64 KiB window", 64, {204800}, {{65536}, {65536}, {65536}, {8192}}},
      {"two segments in a 64 KiB window", 64, {10240, 102400}, {{10240, 55296}, {47104}}},
      {"130 segments unwindowed", 0, std::vector<uint32_t>(130, 8),
       {std::vector<uint32_t>(65, 8), std::vector<uint32_t>(65, 8)}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Overrides the value the connection was made with; the next vectored call picks its form by
    // it, so no new connection is needed per case.
    c->rdma_window_kb = cs.window_kb;
    std::vector<uint64_t> locals, remotes;
    uint64_t offset = 0;
    // Lays the segments end to end on both sides, so the second one of the 10240 and 102400 case
    // starts at offset 10240.
    for (uint32_t len : cs.lengths) {
      locals.push_back(base + offset);
      remotes.push_back(remote + offset);
      offset += len;
    }
    // The fabric's record grows over the whole test, so just the chains added behind this point
    // belong to the current case.
    const size_t before = fabric_.rdma_batches().size();
    ASSERT_EQ(ibvsock_writev(c, local.data(), static_cast<int>(cs.lengths.size()), locals.data(), cs.lengths.data(), 0,
                             remotes.data(), peer_ctx->recvMR->rkey),
              0);
    Batches all = fabric_.rdma_batches();
    EXPECT_EQ(Batches(all.begin() + static_cast<long>(before), all.end()), cs.batches);
  }
}

// What the engine does with each connection-manager event a listener sees
// for one of its connections.
TEST_F(IbvSocketTest, TheAcceptLoopAnswersEveryEventOfAConnection) {
  // The two rows for event number 16 are the heart of the table: the same unknown event closes a
  // pending connection but merely breaks an established one. The device and address events are not
  // about the connection itself and leave it untouched in either state.
  struct Case {
    const char* what;
    int event;
    bool established;  // else pending: its request taken, not yet established
    bool closes;       // the pending connection is closed by the engine
    bool breaks;       // the connection's err_state becomes -1
    std::string line;  // a WARN line, unless `dbg`
    bool dbg;
  } cases[] = {
      {"disconnected", RDMA_CM_EVENT_DISCONNECTED, true, false, true,
       "Disconnect event=RDMA_CM_EVENT_DISCONNECTED cm=", true},
      {"connect error", RDMA_CM_EVENT_CONNECT_ERROR, false, true, false,
       "Ignoring cm event=RDMA_CM_EVENT_CONNECT_ERROR sock=", false},
      {"unreachable", RDMA_CM_EVENT_UNREACHABLE, false, true, false,
       "Ignoring cm event=RDMA_CM_EVENT_UNREACHABLE sock=", false},
      {"rejected", RDMA_CM_EVENT_REJECTED, false, true, false, "Ignoring cm event=RDMA_CM_EVENT_REJECTED sock=", false},
      {"above 15, pending", 16, false, true, false,
       std::string("Ignoring cm event=") + rdma_event_str(static_cast<rdma_cm_event_type>(16)) + " sock=", false},
      // The owner still holds an established connection: it is only marked
      // broken, never freed under the owner's hands.
      {"above 15, established", 16, true, false, true,
       std::string("Ignoring cm event=") + rdma_event_str(static_cast<rdma_cm_event_type>(16)) + " sock=", false},
      {"device removal", RDMA_CM_EVENT_DEVICE_REMOVAL, false, false, false,
       "Ignoring cm event=RDMA_CM_EVENT_DEVICE_REMOVAL", false},
      {"address change", RDMA_CM_EVENT_ADDR_CHANGE, true, false, false, "Ignoring cm event=RDMA_CM_EVENT_ADDR_CHANGE",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listener = MakeListener();
    if (c.established) {
      Connect(*listener, 4, 4096);
    } else {
      // Leaves the connection's request taken but its established event held back in the fabric,
      // so the engine still owns the connection.
      ConnectPending(*listener, 4, 4096);
    }
    rdma_cm_id* passive = fabric_.last_passive_id();
    ASSERT_NE(passive, nullptr);
    // The accepting side's identifier carries the engine's socket as its context. The pointer is
    // borrowed, and in the rows with `closes` it is dead after the accept step, so it is used just
    // in the other branch.
    auto* conn = static_cast<IBVSocket*>(passive->context);
    ASSERT_NE(conn, nullptr);
    // Taken once the connection stands, so that any difference afterwards is due to the injected
    // event alone.
    const FakeRdmaVerbs::Live before = fabric_.live();
    Lines log;
    fabric_.InjectEvent(passive, c.event);
    // None of these events completes a connection, so the step hands nothing out.
    EXPECT_EQ(AcceptStep(*listener), nullptr);
    const FakeRdmaVerbs::Live after = fabric_.live();
    if (c.closes) {
      // One queue pair and one identifier fewer is exactly the accepted side; the client and the
      // listener keep theirs.
      EXPECT_EQ(after.qps, before.qps - 1) << "the pending connection is closed";
      EXPECT_EQ(after.ids, before.ids - 1);
      // The held established event was about the connection that has just been closed. It is
      // thrown away so that a later release cannot queue it.
      fabric_.DropHeldEvents();
    } else {
      EXPECT_EQ(after, before) << "nothing is released";
      EXPECT_EQ(conn->err_state, c.breaks ? -1 : 0);
      if (c.breaks) {
        // Asks the fabric and not the engine: a broken connection must also have its queue pair
        // moved to the error state, which flushes posted receives. Setting err_state alone would
        // not pass.
        ibv_qp_attr attr{};
        ibv_qp_init_attr init{};
        ASSERT_EQ(fabric_.QueryQp(conn->comm_ctx->qp, &attr, IBV_QP_STATE, &init), 0);
        EXPECT_EQ(attr.qp_state, IBV_QPS_ERR);
      }
      if (!c.established) {
        // The pending connection is still served: it is handed out at its
        // established event.
        fabric_.ReleaseHeldEvents();
        server_ = AcceptStep(*listener);
        ASSERT_NE(server_, nullptr);
        // It must be the very object that was pending when the event came, not a replacement.
        EXPECT_EQ(server().ibv_sock(), conn);
      }
    }
    const auto found = log.Find(c.dbg ? "DBG" : "WARN", c.line);
    EXPECT_EQ(found.size(), 1u) << c.line;
    // Events about a device or an address have no connection to name, so their line must not carry
    // one. The disconnect row is exempt, since its expected text simply does not reach that far.
    if (!found.empty() && c.line.find("sock=") == std::string::npos && !c.dbg) {
      EXPECT_EQ(found[0].find("sock="), std::string::npos) << found[0];
    }
    // Both ends go before the listener, which leaves scope at the end of the iteration, and before
    // the next case connects to the same port.
    client_.reset();
    server_.reset();
  }
}

// Walks through context creation by failing one verbs call at a time. `nth` picks the step where a
// call is made repeatedly: registrations 1 to 4 are the receive, send, control and control reset
// regions, and the third posted receive is the one logged as index 2. The failed send queue query
// is the one row that is not fatal: it warns and the context is still made.
TEST_F(IbvSocketTest, AFailureAtAnyStepOfContextCreationLeavesNothingBehind) {
  struct Case {
    const char* call;
    int nth;
    std::string line;
    bool fatal;
  } cases[] = {
      {"AllocPd", 1, "Failed to create pd err=", true},
      {"RegMr", 1, "Failed to prepare recvbuf", true},
      {"RegMr", 2, "Failed to prepare sendbuf", true},
      {"RegMr", 3, "Failed to register control memory region", true},
      {"RegMr", 4, "Failed to register control memory reset region", true},
      {"CreateCompChannel", 1, "Failed to create comp channel", true},
      {"CreateCompChannel", 2, "Failed to create send_comp_channel sys_err=", true},
      {"CreateCq", 1, "Failed to create recv CQ", true},
      {"CreateCq", 2, "Failed to create send CQ", true},
      {"ReqNotifyCq", 1, "Failed to notify cq ret=", true},
      {"CreateQp", 1, "Failed to create QP. peer=", true},
      {"QueryQp", 2, "Failed to query send queue size of qp_num=", false},
      {"PostRecv", 3, "Failed to post recv buffer. index=2", true},
      {"ReqNotifyCq", 2, "Failed to request CQ notification. sys_err=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    SockPtr s = Bound();
    // Counts what the bare socket holds after binding, which is the state a failed creation has to
    // return to.
    const FakeRdmaVerbs::Live bare = fabric_.live();
    IBVCommConfig cfg{4, 4096, 0};
    IBVCommContext* ctx = nullptr;
    Lines log;
    // Armed directly before the call under test, because the count runs from here and earlier
    // calls of the same name would shift it.
    fabric_.FailCall(c.call, c.nth);
    EXPECT_EQ(create_comm_ctx(s.get(), s->cm_id, &cfg, &ctx), !c.fatal);
    // Just the protection domain failure is logged as an error; the other steps warn.
    EXPECT_EQ(log.Find(c.fatal && std::string(c.call) == "AllocPd" ? "ERR" : "WARN", c.line).size(), 1u) << c.line;
    if (c.fatal) {
      EXPECT_EQ(ctx, nullptr);
      // Compared as text so that a mismatch names the kind of resource that was left, such as
      // mrs=1 against mrs=0.
      EXPECT_EQ(FakeRdmaVerbs::LiveText(fabric_.live()), FakeRdmaVerbs::LiveText(bare)) << "left behind";
    } else {
      s->comm_ctx = ctx;
    }
    // A zero count disarms the fault. Should a case never reach its n-th call, the remainder would
    // otherwise strike in this socket's teardown or in the next case.
    fabric_.FailCall("", 0);
  }
}

// Over the libraries themselves, on a host without RDMA devices.
TEST(IbvSocketRealLibrariesTest, AHostWithoutDevicesGivesInvalidSockets) {
  // With a connection manager present the construction below could succeed and the expectations
  // would not hold, so such hosts are skipped.
  if (access("/dev/infiniband/rdma_cm", F_OK) == 0) GTEST_SKIP() << "this host has an RDMA connection manager";
  EXPECT_FALSE(RDMASocket::RDMADevicesExist());
  Lines log;
  // Failure is not reported by a null pointer: the socket object exists, answers that it is
  // invalid, and must still be destructed.
  IBVSocket* s = ibvsock_construct();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ibvsock_get_sock_valid(s));
  ibvsock_destruct(s);
  EXPECT_EQ(log.Find("WARN", "Failed to create rdma event channel").size(), 1u);
  const std::string text =
      socktest::CaughtText<SocketException>([] { RDMASocketImpl impl(RdmaSettings::BuiltIn(), {}); });
  // A reverse search from position 0 can match at the very start alone, so this tests the
  // beginning of the message.
  EXPECT_EQ(text.rfind("ibvsock_get_sock_valid err=", 0), 0u) << text;
}

// Adds short names for the engine sockets behind the two C++ ends. They are looked up anew at each
// call, because tests reset and reconnect the ends between cases; they may be used just while a
// connection stands.
class IbvDataPathTest : public IbvSocketTest {
 protected:
  IBVSocket* c() { return client_->ibv_sock(); }
  IBVSocket* srv() { return server().ibv_sock(); }
};

// Once all N send buffers are in use, the next send has to collect all N completions before it may
// reuse buffer 0. One case delivers them in two parts while the sender waits, the other never
// delivers them.
TEST_F(IbvDataPathTest, SendsWaitForTheCompletionsOfAllBuffersBeforeReusingThem) {
  constexpr uint32_t kN = 4;
  struct Case {
    const char* what;
    uint32_t slice_ms;
    bool released;
  } cases[] = {{"released while the send waits", 1000, true}, {"held past the deadline", 20, false}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Set before the connection is made. The send deadline grows with the number of outstanding
    // requests: 4 requests at 20 ms each give the 80 ms named in the expected warning.
    rdmatest::slice_ms = cs.slice_ms;
    auto listener = MakeListener();
    Connect(*listener, kN, 4096);
    ibv_cq* send_cq = c()->comm_ctx->sendCQ;
    fabric_.hold_send_completions = true;
    char buf[64] = "m";
    char in[64];
    // N sends, the peer reading each: its credit byte lets the N-th pass.
    for (uint32_t i = 0; i < kN; ++i) {
      client_->Send(buf, sizeof(buf), 0);
      server_->RecvT(in, sizeof(in), 0, 2000);
    }
    // Counts the client's queue alone, since the hold applies to the send queue of the server as
    // well.
    ASSERT_EQ(fabric_.held_completions(send_cq), kN);
    const size_t sent = fabric_.sends().size();
    int stage = 0;
    bool waited_for_all = true;
    if (cs.released) {
      // Each time the sender finds no completion, the next part arrives;
      // until the last of the N, its message must not have gone.
      fabric_.on_empty_send_poll = [&] {
        // The hook runs on the sending thread, inside its empty poll and outside the fabric's
        // mutex, so it can call the fabric and touch these locals without a lock. Stage 0 frees
        // three completions and stage 1 the last one; in both, the count of sends must not have
        // moved yet.
        if (stage < 2) waited_for_all = waited_for_all && fabric_.sends().size() == sent;
        if (stage == 0) fabric_.ReleaseCompletions(kN - 1, false, send_cq);
        if (stage == 1) fabric_.ReleaseCompletions(1, false, send_cq);
        ++stage;
      };
    }
    Lines log;
    if (cs.released) {
      EXPECT_EQ(client_->Send(buf, sizeof(buf), 0), 64);
      EXPECT_TRUE(waited_for_all);
      EXPECT_GE(stage, 2);
      ASSERT_EQ(fabric_.sends().size(), sent + 1);
      EXPECT_EQ(fabric_.sends().back().wr_id, 2u) << "send buffer 0 again";
      // The four completions brought the count back to 0, and the new message makes it 1. A count
      // of 5 would mean that the buffers were never given back.
      EXPECT_EQ(c()->comm_ctx->num_used_send_bufs, 1u);
    } else {
      EXPECT_THROW(client_->Send(buf, sizeof(buf), 0), SocketDisconnectException);
      // The deadline passes without a completion, so the message never reaches the fabric, the
      // socket is broken and the caller gets a disconnect exception.
      EXPECT_EQ(log.Find("WARN", "Failed to send 4 request within 80ms timeout").size(), 1u);
      EXPECT_EQ(c()->err_state, -1);
      EXPECT_EQ(fabric_.sends().size(), sent);
    }
    // The hook refers to locals of this iteration, so it must be gone before they are.
    fabric_.on_empty_send_poll = nullptr;
    fabric_.hold_send_completions = false;
    // Has to come before the resets: held completions point at their queue, and pushing one after
    // the queue is destroyed would touch freed memory. 1000 is just more than can be held; the
    // release stops when none is left.
    fabric_.ReleaseCompletions(1000);
    client_.reset();
    server_.reset();
  }
}

TEST_F(IbvDataPathTest, IdleReceiveSlicesCheckThePeerAndConnectionEventsAreIgnoredOrStopTheWait) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  // Shortened after connecting, so the handshake still ran with the ordinary slice.
  c()->wait_slice_ms = 20;
  char buf[16];
  {
    // 100 ms in slices of 20 ms: five idle slices, five reads of the peer's
    // control word.
    const int reads = fabric_.rdma_reads;
    EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 100), -110);
    EXPECT_EQ(fabric_.rdma_reads - reads, 5);
    // The baseline is still the one from before the first wait, so an unchanged 5 shows that this
    // call read nothing.
    EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 0), -110);
    EXPECT_EQ(fabric_.rdma_reads - reads, 5) << "a zero wait checks nothing";
  }
  // With a slice of 20 ms, a 60 ms wait makes three checks of the peer. An event that arrives 50
  // ms late is already past the first slice when it is taken, so it ends the wait before any
  // check.
  struct Case {
    const char* what;
    uint32_t late_ms;
    bool stops;
    int reads;
  } cases[] = {
      {"within the first slice the event is ignored and the wait goes on", 0, false, 3},
      {"more than a slice after the wait began it ends the wait", 50, true, 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    Lines log;
    const int reads = fabric_.rdma_reads;
    // The delay is not slept. Taking the event moves the fabric's clock on by that amount, and the
    // engine measures its wait by this clock.
    fabric_.InjectEvent(c()->cm_id, RDMA_CM_EVENT_ADDR_CHANGE, cs.late_ms);
    // Both cases answer the same time-out code, so the number of reads and the extra log line are
    // what tells them apart.
    EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 60), -110);
    EXPECT_EQ(fabric_.rdma_reads - reads, cs.reads);
    EXPECT_EQ(log.Find("WARN", "Ignore event=RDMA_CM_EVENT_ADDR_CHANGE cm=").size(), 1u);
    EXPECT_EQ(log.Find("WARN", "Stop recv complete event=RDMA_CM_EVENT_ADDR_CHANGE").size(), cs.stops ? 1u : 0u);
    EXPECT_EQ(c()->err_state, 0) << "the connection stays usable";
  }
  // Ordinary traffic still passes after both events, which err_state alone would not prove.
  server_->Send("ok", 2, 0);
  EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 2000), 2);
}

// Receives without copying: the caller gets pointers into the engine's receive buffers, and those
// stay out of circulation until they are posted again.
TEST_F(IbvDataPathTest, ZeroCopyReceiveHoldsBuffersUntilTheyArePostedAgain) {
  constexpr uint32_t kN = 4, kS = 4096;
  // Whole buffers are taken until the length is covered or none is left. 10000 bytes need 3
  // buffers of 4096, and the call then returns 12288, more than was asked for. 40000 would need
  // 10, but the connection has 4, so it returns 16384.
  struct Case {
    uint64_t len;
    uint32_t buffers;
  } cases[] = {{4096, 1}, {10000, 3}, {40000, 4}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.len);
    auto listener = MakeListener();
    Connect(*listener, kN, kS);
    std::vector<char> msg(kS);
    // The peer sends from a thread of its own: its N-th message waits for
    // the credit that the receiving side gives while it takes buffers.
    auto sender = std::async(std::launch::async, [&] {
      for (uint32_t i = 0; i < cs.buffers; ++i) {
        std::fill(msg.begin(), msg.end(), static_cast<char>('a' + i));
        server_->Send(msg.data(), msg.size(), 0);
      }
    });
    std::vector<iovec> iov;
    EXPECT_EQ(client_->ZcopyRecvT(iov, cs.len, 0, 5000), int64_t(cs.buffers) * kS);
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Rethrows here whatever the sending thread threw, which would otherwise go unnoticed.
    sender.get();
    ASSERT_EQ(iov.size(), cs.buffers);
    for (uint32_t i = 0; i < cs.buffers; ++i) {
      // Each message was filled with its own letter, so this checks the order of the buffers as
      // well as their content.
      EXPECT_EQ(static_cast<char*>(iov[i].iov_base)[0], static_cast<char>('a' + i)) << "read in place";
      EXPECT_EQ(iov[i].iov_len, kS);
    }
    ibv_qp* qp = c()->comm_ctx->qp;
    // Three held buffers leave 1 posted; with all four held, none is left for the peer to send
    // into.
    EXPECT_EQ(fabric_.posted_recvs(qp), kN - cs.buffers) << "held buffers are not posted";
    // Gives the held buffers back. The pointers in `iov` must not be read after this, since the
    // next messages may overwrite what they point to.
    EXPECT_EQ(client_->PostRecvs(), 0);
    EXPECT_EQ(fabric_.posted_recvs(qp), kN);
    EXPECT_EQ(c()->comm_ctx->num_zcopy_held, 0u);
    client_.reset();
    server_.reset();
  }
}

// A send may point straight into the buffers of a different connection as long as both share a
// protection domain, because the memory key is valid within that domain. Otherwise the data has to
// be copied into the sender's own registered area.
TEST_F(IbvDataPathTest, ZeroCopySendUsesAnotherConnectionsBuffersOnlyWithinOneProtectionDomain) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  // A second connection on the same device.
  auto other = std::make_unique<RDMASocketImpl>(settings_, NicAddressList{});
  other->SetBuffers(4, 4096);
  // Accepting runs on a thread of its own because the connect below waits for the other side's
  // answer.
  auto accepted = std::async(std::launch::async, [&] { return AcceptOne(*listener); });
  other->Connect(IpAddr::V4(10, 0, 0, 2), rdmatest::kPort);
  std::unique_ptr<Socket> other_server = accepted.get();
  ASSERT_NE(other_server, nullptr);

  // The accepting side's own geometry (40 x 32768) covers the peer's.
  uint32_t count = 0, size = 0;
  // Asked on the accepting end, whose own settings differ, to show that the reported geometry is
  // the peer's.
  other_server->ZcopyBufferInfo(&count, &size);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(size, 4096u);

  IBVCommContext* area_ctx = other->ibv_sock()->comm_ctx;
  char* area = area_ctx->parity_buf;
  std::memcpy(area, "zero-copy", 9);
  ASSERT_EQ(client_->ZcopySend(area, 9, 0, other->GetMemCtx()), 9);
  // The newest record is taken before the server receives, since the receive may post a credit
  // byte, which the fabric records as a send too.
  FakeRdmaVerbs::SendRecord rec = fabric_.sends().back();
  EXPECT_EQ(rec.addr, reinterpret_cast<uint64_t>(area)) << "sent from where it lies";
  // The parity buffer lies in the region of the receive buffers, so the send has to carry that
  // region's key, and the one of the other connection.
  EXPECT_EQ(rec.lkey, area_ctx->recvMR->lkey);
  char in[16] = {};
  EXPECT_EQ(server_->RecvT(in, sizeof(in), 0, 2000), 9);
  EXPECT_EQ(std::string(in, 9), "zero-copy");

  // A context of another protection domain: an ordinary, copying send.
  IBVCommContext foreign;
  // A bare context in which the protection domain is the one field set by the test. It comes from
  // the same device, so the differing domain is what must cause the copy.
  foreign.pd = fabric_.AllocPd(fabric_.device());
  ASSERT_EQ(client_->ZcopySend(area, 9, 0, &foreign), 9);
  rec = fabric_.sends().back();
  IBVCommContext* own = client_->ibv_sock()->comm_ctx;
  // The address now lies within the client's own send area, which is how the copy shows.
  EXPECT_GE(rec.addr, reinterpret_cast<uint64_t>(own->send_area));
  EXPECT_LT(rec.addr, reinterpret_cast<uint64_t>(own->send_area) + own->buf_space);
  EXPECT_EQ(rec.lkey, own->sendMR->lkey);
  EXPECT_EQ(server_->RecvT(in, sizeof(in), 0, 2000), 9);
  // The foreign domain belongs to the test and not to the engine, so it is returned by hand to
  // keep the fabric's count even.
  fabric_.DeallocPd(foreign.pd);
  other.reset();
  other_server.reset();
}

// Two threads read over one connection and share its send queue. Whichever polls may pick up the
// other's completion, and must park it where its owner will find it instead of dropping it.
TEST_F(IbvDataPathTest, OneSidedWaitersOfOneConnectionFindEachOthersCompletions) {
  auto listener = MakeListener();
  Connect(*listener, 4, 4096);
  IBVCommContext* peer_ctx = srv()->comm_ctx;
  const uint64_t remote = reinterpret_cast<uint64_t>(peer_ctx->send_area);
  std::vector<char> first(4194304), second(4194304);
  std::memset(peer_ctx->send_area, 'r', 64);
  ibv_cq* send_cq = c()->comm_ctx->sendCQ;
  fabric_.hold_send_completions = true;
  // The first reader holds the completion lock and finds nothing; meanwhile
  // the second posts and queues behind it; then both completions arrive,
  // the second's first.
  std::future<int64_t> later;
  // The hook is called at every empty poll, so this flag keeps it from starting the second reader
  // more than once.
  bool started = false;
  fabric_.on_empty_send_poll = [&] {
    if (started) return;
    started = true;
    later = std::async(std::launch::async, [&] {
      return client_->read(second.data(), reinterpret_cast<uint64_t>(second.data()), 64, 0, remote,
                           peer_ctx->sendMR->rkey);
    });
    // Two held completions prove that both reads have been posted. The wait is bounded, so a
    // second reader that never posts fails the test instead of hanging it.
    EXPECT_TRUE(fabric_.WaitHeldCompletions(2, send_cq));
    // Newest first puts the second reader's completion at the front, so the first reader meets a
    // completion that is not its own before its own one.
    fabric_.ReleaseCompletions(2, true, send_cq);
  };
  EXPECT_EQ(
      client_->read(first.data(), reinterpret_cast<uint64_t>(first.data()), 64, 0, remote, peer_ctx->sendMR->rkey), 64);
  // `later` has no shared state until the hook has run, and waiting on such a future is undefined,
  // so the test must stop here if it did not.
  ASSERT_TRUE(started);
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(later.get(), 64) << "the later waiter finds its completion parked";
  fabric_.on_empty_send_poll = nullptr;
  // An entry left in the map would mean that the parked completion was read but never removed by
  // its owner.
  EXPECT_TRUE(c()->comm_ctx->rdma_completion_map.empty());
  EXPECT_EQ(first[63], 'r');
  EXPECT_EQ(second[63], 'r');
  fabric_.hold_send_completions = false;

  // A poll that fails fails the transfer.
  fabric_.negative_polls = 1;
  EXPECT_EQ(
      client_->read(first.data(), reinterpret_cast<uint64_t>(first.data()), 64, 0, remote, peer_ctx->sendMR->rkey), -1);
}

// The function a log line names: "[LEVEL] [<date> <time> <thread> <function>:<line>] <text>".
std::string FunctionOf(const std::string& line) {
  // The search starts at 1 to skip the bracket of the level. For "[WARN] [date time 7
  // ibvsock_init:42] text" it finds the second bracket, the last space inside leads to
  // "ibvsock_init:42", and cutting at the last colon leaves "ibvsock_init".
  const size_t open = line.find('[', 1);
  const size_t close = line.find("] ", open);
  // A line of another shape gives an empty name, which equals no expected function and so fails
  // the comparison.
  if (open == std::string::npos || close == std::string::npos) return "";
  const std::string head = line.substr(open + 1, close - open - 1);
  const std::string site = head.substr(head.rfind(' ') + 1);
  return site.substr(0, site.rfind(':'));
}

// The engine's lines name the engine function they belong to (or the
// internal step the engine's callers know), never the C++ helper that
// happens to write them.
TEST_F(IbvDataPathTest, EveryLineNamesTheEngineFunctionItBelongsTo) {
  struct Line {
    const char* level;
    std::string text;
    const char* function;
  };
  // `drive` produces the log lines, and `lines` says which text must appear at which level and
  // from which function. Lines that are not listed are not judged.
  struct Row {
    const char* what;
    std::function<void()> drive;
    std::vector<Line> lines;
  };
  std::unique_ptr<RDMASocketImpl> listener;
  // Stores the listener outside the lambda, because the connection is still used after it returns;
  // the loop at the end releases it.
  auto connect = [&] {
    listener = MakeListener();
    Connect(*listener, 4, 4096);
    // The engine's own slice is 1000 ms; these waits are made short.
    c()->wait_slice_ms = 20;
  };
  const in_addr peer{htonl(0x0a000002)};
  // Writes the context straight into the socket, so that the socket's teardown also cleans up the
  // context.
  auto new_ctx = [](IBVSocket* s, uint32_t n) {
    IBVCommConfig cfg{n, 4096, 0};
    return create_comm_ctx(s, s->cm_id, &cfg, &s->comm_ctx);
  };
  // A caller's buffer for one-sided transfers: the engine registers 4 MiB
  // at its start.
  std::vector<char> local(4194304, 'x');
  const uint64_t base = reinterpret_cast<uint64_t>(local.data());
  uint64_t remote = 0;
  uint32_t rkey = 0;
  // Address and key are fetched anew for each row, since each connection registers its own
  // regions. The rows hold these variables by reference and see the new values.
  auto connect_one_sided = [&] {
    connect();
    remote = reinterpret_cast<uint64_t>(srv()->comm_ctx->send_area);
    rkey = srv()->comm_ctx->sendMR->rkey;
  };
  uint32_t length = 64;
  char buf[16];

  const Row rows[] = {
      {"construction",
       [&] {
         fabric_.fail_event_channel = true;
         SockPtr s(ibvsock_construct());
         fabric_.fail_event_channel = false;
       },
       {{"WARN", "Failed to create rdma event channel", "ibvsock_init"}}},
      {"binding through ibvsock_bind",
       [&] {
         // The "destroy id" line comes from the socket leaving scope at the end of the lambda,
         // still within the row's log capture.
         SockPtr s(ibvsock_construct());
         fabric_.fail_bind = true;
         EXPECT_FALSE(ibvsock_bind(s.get(), 7));
         fabric_.fail_bind = false;
       },
       {{"DBG", "Failed to bind rdma addr. port=7", "ibvsock_bind_to_addr"},
        {"DBG", "destroy id: ", "__ibvsock_close"}}},
      {"short private data",
       [&] {
         uint8_t data[35] = {};
         IBVCommDest* out = nullptr;
         EXPECT_FALSE(parse_comm_dest(data, sizeof(data), &out));
       },
       {{"WARN", "Bad private data size. length=35", "__ibvsock_parse_comm_dest"}}},
      {"no buffers",
       [&] { EXPECT_FALSE(new_ctx(Bound().get(), 0)); },
       {{"WARN", "BufNum is too small. buf_num=0", "__ibvsock_create_comm_ctx"}}},
      {"a region that cannot be registered",
       [&] {
         fabric_.FailCall("RegMr");
         // The temporary socket lives until the whole expression is evaluated, so it is valid
         // during the call and is destroyed right after it.
         EXPECT_FALSE(new_ctx(Bound().get(), 4));
       },
       {{"WARN", "Failed to allocate MR", "__ibvsock_reg_buf"},
        {"WARN", "Failed to prepare recvbuf", "__ibvsock_create_comm_ctx"}}},
      {"no protection domain",
       [&] {
         fabric_.FailCall("AllocPd");
         EXPECT_FALSE(new_ctx(Bound().get(), 4));
       },
       {{"ERR", "Failed to create pd err=", "get_rdma_dev"},
        {"ERR", "Failed to get a rdma device", "__ibvsock_create_comm_ctx"}}},
      {"a device record without references",
       [&] {
         // A fresh record has no references, so giving one back must be refused with a warning
         // instead of counting below zero.
         IbvDevice dev;
         put_rdma_dev(fabric_, &dev);
       },
       {{"WARN", "Dev ref_count=0 is unexpected!", "put_rdma_dev"}}},
      {"a receive that cannot be posted",
       [&] {
         // Receives are counted from 0 in the log, so failing the second one gives index 1.
         fabric_.FailCall("PostRecv", 2);
         EXPECT_FALSE(new_ctx(Bound().get(), 4));
       },
       {{"WARN", "Failed to recv ibv post. err=", "__ibvsock_post_recv"},
        {"WARN", "Failed to post recv buffer. index=1", "__ibvsock_create_comm_ctx"}}},
      {"teardown",
       [&] {
         SockPtr s = Bound();
         ASSERT_TRUE(new_ctx(s.get(), 4));
         // Armed last on purpose: the call that fails is made by the socket's teardown when the
         // lambda ends. The second expected line shows that closing goes on after the failure.
         fabric_.FailCall("ModifyQp");
       },
       {{"WARN", "Failed to modify qp IBV_QP_STATE. sys_err=", "__ibvsock_cleanup_comm_ctx"},
        {"DBG", "destroy id: ", "__ibvsock_close"}}},
      {"an epoll set that refuses the channel",
       [&] {
         SockPtr s = Bound();
         ASSERT_TRUE(new_ctx(s.get(), 4));
         // A descriptor of -1 makes epoll refuse the channel. The real one is kept and put back,
         // since otherwise the teardown could not close it.
         const int fd = s->comm_ctx->recv_comp_channel->fd;
         s->comm_ctx->recv_comp_channel->fd = -1;
         EXPECT_FALSE(init_epollfd(s.get()));
         s->comm_ctx->recv_comp_channel->fd = fd;
       },
       {{"WARN", "Failed to add sock to epoll set", "__ibvsock_init_epollfd"}}},
      {"connect: the address does not resolve",
       [&] {
         SockPtr s(ibvsock_construct());
         IBVCommConfig cfg{4, 4096, 0};
         fabric_.FailCall("ResolveAddr");
         EXPECT_EQ(ibvsock_conn_by_ip(s.get(), &peer, rdmatest::kPort, &cfg, 2000), kIbvConnFailed);
       },
       {{"WARN", "Failed to resolve rdma addr cm=", "ibvsock_conn_by_ip"}}},
      {"connect: no event",
       [&] {
         SockPtr s(ibvsock_construct());
         IBVCommConfig cfg{4, 4096, 0};
         fabric_.FailCall("GetCmEvent");
         EXPECT_EQ(ibvsock_conn_by_ip(s.get(), &peer, rdmatest::kPort, &cfg, 2000), kIbvConnFailed);
       },
       {{"INFO", "Failed to get event cm=", "ibvsock_conn_by_ip"}}},
      {"connect: no context",
       [&] {
         SockPtr s(ibvsock_construct());
         IBVCommConfig cfg{4, 4096, 0};
         // No listener is needed: the context is made before the request goes out, so the answer
         // is a failure and not the rejection that an unheard connect would get.
         fabric_.FailCall("AllocPd");
         EXPECT_EQ(ibvsock_conn_by_ip(s.get(), &peer, rdmatest::kPort, &cfg, 2000), kIbvConnFailed);
       },
       {{"WARN", "Failed to create comm ctx", "ibvsock_conn_by_ip"}}},
      {"connect: nobody listens",
       [&] {
         SockPtr s(ibvsock_construct());
         IBVCommConfig cfg{4, 4096, 0};
         // The fabric answers a port without a listener with a rejection, which callers can tell
         // from other failures by its own result code.
         EXPECT_EQ(ibvsock_conn_by_ip(s.get(), &peer, rdmatest::kPort, &cfg, 2000), kIbvConnRejected);
       },
       {{"WARN", "Connection rejected", "ibvsock_conn_by_ip"}}},
      // The listener cannot even reject the bad request, so the connecting
      // side hears nothing within its time-out.
      {"accept: bad private data that cannot be rejected",
       [&] {
         listener = MakeListener();
         SockPtr s(ibvsock_construct());
         fabric_.corrupt_connect_data = true;
         // With the rejection failing in the fabric, no event is queued for the connecting side,
         // so it runs into its 50 ms time-out.
         fabric_.FailCall("Reject");
         // Connecting waits for an answer that depends on this thread taking the request, so it
         // needs a thread of its own.
         auto connecting = std::async(std::launch::async, [&] {
           IBVCommConfig cfg{4, 4096, 0};
           return ibvsock_conn_by_ip(s.get(), &peer, rdmatest::kPort, &cfg, 50);
         });
         EXPECT_EQ(AcceptStep(*listener), nullptr);
         ASSERT_EQ(connecting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
         EXPECT_EQ(connecting.get(), kIbvConnFailed);
         fabric_.corrupt_connect_data = false;
       },
       {{"WARN", "Received a bad private data len=36", "ibvsock_accept"},
        {"WARN", "Failed to reject rdma", "ibvsock_accept"},
        {"WARN", "Poll error or timeout ret=0 conn_timeout=50", "ibvsock_conn_by_ip"}}},
      {"accept: no event",
       [&] {
         listener = MakeListener();
         IBVSocket* out = nullptr;
         fabric_.FailCall("GetCmEvent");
         // Called directly instead of through the accept helper, to see the result code. The
         // fabric fails the call ahead of its blocking read, so no event has to be queued.
         EXPECT_EQ(ibvsock_accept(listener->ibv_sock(), &out, nullptr, nullptr), kIbvAcceptError);
       },
       {{"INFO", "Failed to get event cm=", "ibvsock_accept"}}},
      {"accept: a disconnect whose queue pair cannot be failed",
       [&] {
         connect();
         // The disconnect is taken by the listener's loop, which tries to fail the queue pair.
         // That step fails, and the loop must still carry on and hand out nothing.
         fabric_.FailCall("ModifyQp");
         fabric_.InjectEvent(fabric_.last_passive_id(), RDMA_CM_EVENT_DISCONNECTED);
         EXPECT_EQ(AcceptStep(*listener), nullptr);
       },
       {{"DBG", "Disconnect event=RDMA_CM_EVENT_DISCONNECTED", "ibvsock_accept"},
        {"WARN", "Failed to modify qp IBV_QP_STATE cm=", "ibvsock_accept"}}},
      {"port state",
       [&] {
         // Port queries have a switch of their own, because the fabric's QueryPort does not look
         // at the faults armed by name. It stays on until it is cleared.
         fabric_.fail_port_query = true;
         EXPECT_FALSE(is_hca_state_up(fabric_.device()));
         fabric_.fail_port_query = false;
       },
       {{"WARN", "Failed to query port for device with ib verbs", "is_hca_state_up"}}},
      {"link layer",
       [&] {
         fabric_.fail_port_query = true;
         EXPECT_FALSE(is_hca_link_layer_eth(fabric_.device()));
         fabric_.fail_port_query = false;
       },
       {{"WARN", "Failed to query port for device with ib verbs", "is_hca_link_layer_eth"}}},
      {"send: the post fails",
       [&] {
         connect();
         fabric_.FailCall("PostSend");
         EXPECT_EQ(ibvsock_send(c(), "x", 1, 0), -70);
       },
       {{"INFO", "Failed to post send err=", "__ibvsock_post_send"}}},
      {"receive: data where the credit byte was due",
       [&] {
         connect();
         // With no credit left, the client expects a credit message of one byte first. The 4 bytes
         // of data arrive in its place, so the lengths do not match and the call fails with -70.
         c()->comm_ctx->send_credit = 0;
         EXPECT_EQ(ibvsock_send(srv(), "abcd", 4, 0), 4);
         EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 2000), -70);
       },
       {{"WARN", "Received flow control packet length mismatch. length=4", "__ibvsock_qos_on_send_wait"}}},
      {"receive: nothing within the time-out",
       [&] {
         connect();
         EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 40), -110);
       },
       {{"WARN", "Waiting for recv completion timedout=40ms", "__ibvsock_recv_wc"}}},
      {"receive: the peer disconnects during the wait",
       [&] {
         connect();
         // A disconnect answers -70, unlike the idle wait above, which answers -110.
         fabric_.InjectEvent(c()->cm_id, RDMA_CM_EVENT_DISCONNECTED);
         EXPECT_EQ(ibvsock_recvT(c(), buf, sizeof(buf), 0, 2000), -70);
       },
       {{"WARN", "Unexpected event=RDMA_CM_EVENT_DISCONNECTED", "__ibvsock_wait4recv_complete_event"},
        {"WARN", "Retried completion event result=-1", "__ibvsock_recv_wc"}}},
      {"shutdown: a send completion that never comes",
       [&] {
         connect();
         c()->send_notify_mode = true;
         fabric_.hold_send_completions = true;
         EXPECT_EQ(ibvsock_send(c(), "x", 1, 0), 1);
         // The send itself succeeded, and its completion is what never comes. One outstanding
         // request at a 20 ms slice gives the 20 ms in the warning.
         EXPECT_FALSE(ibvsock_shutdown(c()));
         fabric_.hold_send_completions = false;
         // Released within the row, because the loop destroys the client and its queue right after
         // it.
         fabric_.ReleaseCompletions(1000);
       },
       {{"DBG", "Poll send_comp_channel timeout", "__ibvsock_wait4total_send_complete"},
        {"WARN", "Failed to send 1 request within 20ms timeout", "__ibvsock_wait4total_send_complete"},
        {"WARN", "Failed to wait for incomplete send requests", "ibvsock_shutdown"}}},
      {"shutdown: the disconnect fails",
       [&] {
         connect();
         fabric_.FailCall("Disconnect");
         // A failing disconnect is logged but does not make the shutdown fail.
         EXPECT_TRUE(ibvsock_shutdown(c()));
       },
       {{"WARN", "Rdma disconnect error", "__ibvsock_disconnect"}}},
      {"a send completion nobody waits for",
       [&] {
         connect();
         EXPECT_EQ(ibvsock_send(c(), "x", 1, 0), 1);
         EXPECT_EQ(wait4total_send_complete(c(), 0, 1, 0), -1);
       },
       {{"WARN", "Received bad/unexpected send completion", "__ibvsock_wait4total_send_complete"}}},
      {"connection check: the read cannot be posted",
       [&] {
         connect();
         fabric_.FailCall("PostSend");
         EXPECT_EQ(ibvsock_check_conn(c()), -1);
       },
       {{"WARN", "Failed to post send err=", "__ibvsock_post_read"}}},
      {"read: no local key",
       [&] {
         connect_one_sided();
         // Armed after the connection has made its own registrations, so the call that fails is
         // the one for the caller's buffer at its first use. The other rows without a local key
         // rely on the same order.
         fabric_.FailCall("RegMr");
         EXPECT_EQ(ibvsock_read(c(), local.data(), base, 64, 0, remote, rkey), -1);
       },
       {{"WARN", "ibv_postWrite(): failed to register buffer=", "__ibvsock_get_buff_key"},
        {"WARN", "no local key localBuf=", "ibvsock_read"}}},
      {"write: no local key",
       [&] {
         connect_one_sided();
         fabric_.FailCall("RegMr");
         EXPECT_EQ(ibvsock_write(c(), local.data(), base, 64, 0, remote, rkey), -1);
       },
       {{"WARN", "no local key localBuf=", "ibvsock_write"}}},
      {"write: the post fails",
       [&] {
         connect_one_sided();
         fabric_.FailCall("PostSend");
         EXPECT_EQ(ibvsock_write(c(), local.data(), base, 64, 0, remote, rkey), -1);
       },
       {{"WARN", "Failed to post send err=", "__ibvsock_post_rdma"}}},
      {"read: the peer refuses the key",
       [&] {
         connect_one_sided();
         // The fabric hands out keys counting up from 100, so this one is not registered and the
         // transfer completes with an access error.
         EXPECT_EQ(ibvsock_read(c(), local.data(), base, 64, 0, remote, 0xdead), -1);
       },
       {{"DBG", "Connection status=", "__ibvsock_wait4rdma_complete"}}},
      {"read: the completion channel fails",
       [&] {
         connect_one_sided();
         c()->send_notify_mode = true;
         fabric_.hold_send_completions = true;
         fabric_.FailCall("GetCqEvent");
         // The hold makes the first poll come up empty, and the hook then lets the completion
         // through. In notify mode the wait goes on over the completion channel, where fetching
         // the event fails.
         fabric_.on_empty_send_poll = [&] { fabric_.ReleaseCompletions(1000); };
         EXPECT_EQ(ibvsock_read(c(), local.data(), base, 64, 0, remote, rkey), -1);
         fabric_.on_empty_send_poll = nullptr;
         fabric_.hold_send_completions = false;
       },
       {{"WARN", "Failed to get cq event ret=-1", "__ibvsock_wait4rdma_complete"}}},
      {"readv: no local key",
       [&] {
         connect_one_sided();
         fabric_.FailCall("RegMr");
         EXPECT_EQ(ibvsock_readv(c(), local.data(), 1, &base, &length, 0, &remote, rkey), -1);
       },
       {{"INFO", "No local key localBuf=", "ibvsock_readv"}}},
      {"writev: no local key",
       [&] {
         connect_one_sided();
         fabric_.FailCall("RegMr");
         EXPECT_EQ(ibvsock_writev(c(), local.data(), 1, &base, &length, 0, &remote, rkey), -1);
       },
       {{"INFO", "No local key localBuf=", "ibvsock_writev"}}},
      {"writev unwindowed: the post fails",
       [&] {
         connect_one_sided();
         // Zero selects the form without a window. The expected function name is what proves which
         // of the two forms ran; the row with 64 below takes the other.
         c()->rdma_window_kb = 0;
         fabric_.FailCall("PostSend");
         EXPECT_EQ(ibvsock_writev(c(), local.data(), 1, &base, &length, 0, &remote, rkey), -1);
       },
       {{"INFO", "Failed to post send err=", "__ibvsock_post_rdma_vec"}}},
      {"readv unwindowed: the peer refuses the key",
       [&] {
         connect_one_sided();
         c()->rdma_window_kb = 0;
         EXPECT_EQ(ibvsock_readv(c(), local.data(), 1, &base, &length, 0, &remote, 0xdead), -1);
       },
       {{"INFO", "Wait cq", "__ibvsock_post_rdma_vec"}, {"DBG", "Connection status=", "__ibvsock_wait4rdma_complete"}}},
      {"writev windowed: the post fails",
       [&] {
         connect_one_sided();
         c()->rdma_window_kb = 64;
         fabric_.FailCall("PostSend");
         EXPECT_EQ(ibvsock_writev(c(), local.data(), 1, &base, &length, 0, &remote, rkey), -1);
       },
       {{"DBG", "Init wr i=0 len=64", "__ibvsock_post_rdma_vec_align"},
        {"INFO", "Failed to post send err=", "__ibvsock_post_rdma_vec_align"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      Lines log;
      row.drive();
      // The ends are closed while the capture is still open, so lines written during teardown are
      // checked as well. They go before the listener they were accepted from.
      client_.reset();
      server_.reset();
      listener.reset();
      for (const Line& want : row.lines) {
        const auto found = log.Find(want.level, want.text);
        EXPECT_FALSE(found.empty()) << want.text;
        // Checks each match, not just the first, so a second writer of the same text under another
        // name is caught.
        for (const std::string& line : found) EXPECT_EQ(FunctionOf(line), want.function) << line;
      }
    }
    // Disarms a fault that the row did not use up, so it cannot strike in the next one.
    fabric_.FailCall("", 0);
  }
}

}  // namespace
}  // namespace ibv_socket_test
