/*
 * Exercises a pool whose streams end in worker threads of the same process instead of at a remote
 * node. A test acquires a stream, sends a ping frame over it and reads the pong that a worker
 * produces through FactoryRequestHandler and the factory function below. Around that round trip
 * the tests check the stream limit, wrong give-backs, workers that fail to start, frames a worker
 * cannot serve, and shutdown. The last two repeat the essentials for a pool that joins its ends
 * over a named unix-domain endpoint.
 */
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>

#include <gtest/gtest.h>

#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/NetMessageFactory.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/LocalNodeConnPool.h"
#include "nodes/LocalRequestHandler.h"
#include "nodes/NodesTestSupport.h"

namespace local_node_conn_pool_test {
namespace {
using nodestest::FakeNodeEnv;
using socktest::LogCapture;

// A request answered in process: the answer carries the request's value + 1.
class TestPongMsg : public SimpleIntMsg {
 public:
  TestPongMsg() : SimpleIntMsg(1106) {}
};

// Runs on the worker's side. It builds the pong in the response buffer of the context and sends it
// on the stream the ping came from.
class TestPingMsg : public SimpleIntMsg {
 public:
  TestPingMsg() : SimpleIntMsg(1105) {}
  bool Process(RespCtx& ctx) override {
    TestPongMsg pong;
    pong.int_value = int_value + 1;
    uint32_t len = MsgLib::EncodeFrameInto(pong, ctx.resp_buf, ctx.resp_buf_size);
    // Length 0 means that no frame was encoded; returning false reports the failure to the worker
    // instead of sending an empty answer.
    if (len == 0) return false;
    ctx.sock->Send(ctx.resp_buf, len, 0);
    return true;
  }
};

// Each type exists in one table only. Both ends use this function: the worker to decode pings, and
// Exchange to decode the answer. A pong sent to a worker is therefore a known message, which the
// unhandled-message cases rely on.
std::unique_ptr<NetMessage> CreateTestMessage(MsgTable table, uint16_t type) {
  if (type == 1105 && table == MsgTable::kAgent) return std::make_unique<TestPingMsg>();
  if (type == 1106 && table == MsgTable::kResponse) return std::make_unique<TestPongMsg>();
  return nullptr;
}

std::vector<char> PingFrame(uint32_t value) {
  TestPingMsg ping;
  ping.int_value = static_cast<int32_t>(value);
  return MsgLib::CreateMsgBuf(ping);
}

// Overwrites the length prefix alone and leaves the buffer's size as it is, so a test can announce
// a length that differs from the bytes it sends.
void SetLength(std::vector<char>& frame, uint32_t len) {
  std::memcpy(frame.data(), &len, 4);
}

// The agent's own node with two in-process pools, and the factory-driven
// handler that answers pings.
class LocalNodeConnPoolTest : public ::testing::Test {
 protected:
  LocalNodeConnPoolTest() : handler_(factory_), local_("5", 5, 7003) {
    // The limit of two streams is what the later counts rest on, unless a test changes it again.
    env_.Change([](PoolSettings& s) { s.nr_conn_socks_pernode = 2; });
    local_.node_type = NODETYPE_Agent;
    local_.SetPools(std::make_unique<LocalNodeConnPool>(local_, env_, nodestest::LoopbackNics(), handler_),
                    std::make_unique<LocalNodeConnPool>(local_, env_, nodestest::LoopbackNics(), handler_));
  }
  // The cast holds because the constructor installs LocalNodeConnPool for both pools.
  LocalNodeConnPool& pool() { return *static_cast<LocalNodeConnPool*>(local_.conn_pool()); }

  // One ping over `s`; the answer's value, or 0 when none came.
  uint32_t Ping(Socket* s, uint32_t value) {
    std::vector<char> frame = PingFrame(value);
    return Exchange(s, frame);
  }
  // Returns 0 both when no answer came and when it is not a pong. A ping of -1 would be answered
  // with 0 as well, so the tests send values whose answer is not 0.
  uint32_t Exchange(Socket* s, const std::vector<char>& frame) {
    s->Send(frame.data(), frame.size(), 0);
    MsgLib::RecvBuf answer = MsgLib::RecvMsgBuf(s, RpcTimeoutCfg{10000, false, true});
    if (answer.len == 0) return 0;
    auto msg = factory_.CreateMessage(answer.buf.get(), answer.len);
    if (msg->msg_type != 1106) return 0;
    return static_cast<uint32_t>(static_cast<TestPongMsg&>(*msg).int_value);
  }

  // The order matters at the end: local_ is declared last and destroyed first, so its pools stop
  // while the environment, factory and handler they work with still exist.
  FakeNodeEnv env_;
  NetMessageFactory factory_{&CreateTestMessage};
  FactoryRequestHandler handler_;
  LocalNode local_;
};

TEST_F(LocalNodeConnPoolTest, APingToTheLocalNodeIsAnsweredInProcess) {
  Socket* s = local_.conn_pool()->AcquireSocket(nullptr, {}, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Ping(s, 41), 42u);
  EXPECT_EQ(Ping(s, 99), 100u) << "the stream stays open for the next request";

  // A frame of exactly the buffer's size is still served.
  std::vector<char> big = PingFrame(7);
  // Resizing pads the ping with zeros, and the prefix is raised to match. The worker reads the
  // value 7 from the front and answers 8, so the padding does no harm.
  big.resize(LocalConnWorker::kBufferSize);
  SetLength(big, LocalConnWorker::kBufferSize);
  EXPECT_EQ(Exchange(s, big), 8u);

  local_.conn_pool()->ReleaseSocket(s);
  // Gets the released stream back instead of a new one, which is also why the pool still has a
  // single worker below.
  Socket* again = local_.conn_pool()->AcquireSocket(nullptr, {}, true);
  EXPECT_EQ(again, s);
  EXPECT_EQ(Ping(again, 1), 2u);

  Socket* sync = local_.sync_pool()->AcquireSocket(nullptr, {}, true);
  EXPECT_EQ(Ping(sync, 5), 6u);
  // Each pool numbers its workers from 1, so the main and the sync pool both have a localconnw1.
  EXPECT_EQ(pool().WorkerNames(), std::list<std::string>{"localconnw1"});
  EXPECT_EQ(static_cast<LocalNodeConnPool*>(local_.sync_pool())->WorkerNames(), std::list<std::string>{"localconnw1"});
  EXPECT_EQ(local_.conn_pool()->nic_list().size(), 1u);
}

TEST_F(LocalNodeConnPoolTest, TheLimitHoldsAndIdleStreamsAreReusedOldestFirst) {
  Socket* a = pool().AcquireSocket(nullptr, {}, true);
  Socket* b = pool().AcquireSocket(nullptr, {}, true);
  // With false as the last argument a pool at its limit returns null at once; with true, as in the
  // waiter below, the call blocks.
  EXPECT_EQ(pool().AcquireSocket(nullptr, {}, false), nullptr);
  // Released in reverse on purpose: a still comes out first, so the order follows the age of the
  // streams and not the time of their release.
  pool().ReleaseSocket(b);
  pool().ReleaseSocket(a);
  EXPECT_EQ(pool().AcquireSocket(nullptr, {}, false), a);
  EXPECT_EQ(pool().AcquireSocket(nullptr, {}, false), b);

  auto waiter = std::async(std::launch::async, [&] { return pool().AcquireSocket(nullptr, {}, true); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Nothing is returned to the pool here. Removing a frees a slot, and that alone has to wake the
  // waiter, which then gets a newly made stream.
  pool().InvalidateSock(a);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Socket* fresh = waiter.get();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Ping(fresh, 10), 11u);
  EXPECT_EQ(pool().estab_count(), 2u);
  // The numbers go on after a removal: the first worker is gone, b keeps the second, and the new
  // stream has the third.
  EXPECT_EQ(pool().WorkerNames(), (std::list<std::string>{"localconnw2", "localconnw3"}));

  // A lowered limit closes nothing; no new stream until below it.
  env_.Change([](PoolSettings& s) { s.nr_conn_socks_pernode = 1; });
  // Two streams were open under the new limit of 1. Removing one leaves b, which still fills the
  // limit, so the next call gets null.
  pool().InvalidateSock(fresh);
  EXPECT_EQ(pool().AcquireSocket(nullptr, {}, false), nullptr);
}

// Each case misuses a new pool with one lent stream, then compares the idle and established
// counts. A second release must leave one idle stream, not two, and invalidating an idle stream
// must lower both counts to 0.
TEST_F(LocalNodeConnPoolTest, AWrongGiveBackIsRefusedWithoutCorruptingTheCounts) {
  struct Case {
    const char* what;
    void (*misuse)(LocalNodeConnPool& pool, Socket* lent, Socket* foreign);
    std::string err_line;
    int32_t avail;
    uint32_t estab;
    bool still_lent;
  } cases[] = {
      {"a second release",
       [](LocalNodeConnPool& p, Socket* s, Socket*) {
         p.ReleaseSocket(s);
         p.ReleaseSocket(s);
       },
       "Tried to release a socket that is already idle in the pool", 1, 1, false},
      {"release of a foreign socket", [](LocalNodeConnPool& p, Socket*, Socket* f) { p.ReleaseSocket(f); },
       "Tried to release a socket that was not found in the pool", 0, 1, true},
      {"invalidation of a foreign socket", [](LocalNodeConnPool& p, Socket*, Socket* f) { p.InvalidateSock(f); },
       "Tried to remove a socket that was not found in the pool", 0, 1, true},
      {"invalidation of an idle stream leaves both counts right",
       [](LocalNodeConnPool& p, Socket* s, Socket*) {
         p.ReleaseSocket(s);
         p.InvalidateSock(s);
       },
       "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    LocalNodeConnPool fresh(local_, env_, NicAddressList{}, handler_);
    StandardSocket foreign(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {});
    Socket* lent = fresh.AcquireSocket(nullptr, {}, true);
    c.misuse(fresh, lent, &foreign);
    EXPECT_EQ(fresh.avail_count(), c.avail);
    EXPECT_EQ(fresh.estab_count(), c.estab);
    // The last case has no error line because removing an idle stream is allowed.
    if (!c.err_line.empty()) {
      EXPECT_NE(log.Log().find("[ERR] "), std::string::npos);
      EXPECT_NE(log.Log().find(c.err_line), std::string::npos) << log.Log();
    }
    // A stream that is still out would take one of the two slots and make the second acquire below
    // return null.
    if (c.still_lent) fresh.ReleaseSocket(lent);
    // The pool still hands out exactly its limit of working streams.
    Socket* x = fresh.AcquireSocket(nullptr, {}, false);
    // Together with the null that follows, this shows that the misuse neither lost a slot nor
    // added one: two different streams, and no third.
    Socket* y = fresh.AcquireSocket(nullptr, {}, false);
    ASSERT_TRUE(x && y);
    EXPECT_NE(x, y);
    EXPECT_EQ(fresh.AcquireSocket(nullptr, {}, false), nullptr);
    EXPECT_EQ(Ping(x, 1), 2u);
    EXPECT_EQ(Ping(y, 2), 3u);
  }
}

// A worker whose thread cannot be created.
class UnstartableWorker : public LocalConnWorker {
 public:
  using LocalConnWorker::LocalConnWorker;
  // The exception that the standard library throws when the system refuses a new thread for lack
  // of resources.
  void StartThread() override { throw std::system_error(EAGAIN, std::generic_category(), "Failed to pthread_create"); }
};

TEST_F(LocalNodeConnPoolTest, AWorkerThatCannotBeBuiltOrStartedGivesItsSlotBack) {
  struct Case {
    const char* what;
    bool throw_module_init;
  } cases[] = {{"the thread does not start", false}, {"the sockets cannot be made", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With a limit of 1, a slot lost in the failed attempt would leave none for the second one,
    // which would then return null.
    env_.Change([](PoolSettings& s) { s.nr_conn_socks_pernode = 1; });
    int builds = 0;
    LocalNodeConnPool flaky(local_, env_, {},
                            [&](const std::string& id, const NicAddressList& nics) -> std::unique_ptr<UnixConnWorker> {
                              // Only the first build fails, either by throwing before a worker
                              // exists or by returning one whose thread does not start. Later
                              // builds return a normal worker.
                              if (builds++ == 0) {
                                if (c.throw_module_init)
                                  throw ModuleInitException("Unable to create local SocketPair. SysErr: x");
                                return std::make_unique<UnstartableWorker>(env_.socket_settings(), id, nics, handler_);
                              }
                              return std::make_unique<LocalConnWorker>(env_.socket_settings(), id, nics, handler_);
                            });
    LogCapture log;
    socktest::ExpectThrowText<SocketConnectException>([&] { flaky.AcquireSocket(nullptr, {}, false); },
                                                      "Local connection attempt failed.", "SocketConnectException");
    // The slot is free again as soon as the exception reaches the caller.
    EXPECT_EQ(flaky.estab_count(), 0u);
    EXPECT_NE(log.Log().find("Failed to attempt connection. Giving up"), std::string::npos);
    Socket* s = flaky.AcquireSocket(nullptr, {}, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Ping(s, 3), 4u);
  }
}

// A worker whose buffers could not be had.
class BufferlessWorker : public LocalConnWorker {
 public:
  using LocalConnWorker::LocalConnWorker;

 protected:
  // Leaves the worker without buffers while its thread still runs, so the failure has to be
  // noticed by the worker itself.
  void InitBuffers() override {}
};

TEST_F(LocalNodeConnPoolTest, AWorkerClosesTheStreamOnFramesItCannotServe) {
  // Cut down to the 40-byte header, with a length of 20 that is smaller than the header itself.
  std::vector<char> short_frame = PingFrame(1);
  short_frame.resize(40);
  SetLength(short_frame, 20);
  std::vector<char> too_large = PingFrame(1);
  too_large.resize(40);
  // One byte more than the buffer holds, whereas a frame of exactly that size is served in the
  // first test. Only 40 bytes are sent, so the worker has to refuse on the header alone and not
  // wait for the rest.
  SetLength(too_large, LocalConnWorker::kBufferSize + 1);
  std::vector<char> unknown = PingFrame(1);
  // The type sits at offset 16 with its low byte first: 0x0f and 0x27 give 0x270f, which is 9999.
  unknown[16] = 0x0f;
  unknown[17] = 0x27;  // type 9999
  TestPongMsg pong;
  // The factory knows this type, so decoding succeeds and the failure comes later, when the
  // message is processed.
  std::vector<char> unhandled = MsgLib::CreateMsgBuf(pong);

  struct Case {
    const char* what;
    std::vector<char> frame;
    bool bufferless;
    std::string line;
  } cases[] = {
      {"a length below the header", short_frame, false, "Received an invalid msg. Disconnecting to node. peer="},
      {"a frame beyond the buffer", too_large, false, "Received a msg that is too large. Disconnecting to node. peer="},
      {"a type nobody knows", unknown, false, "Received an invalid msg. Disconnecting to node. peer="},
      {"a message without a handler", unhandled, false, "Failed to handle msg=MirrorPong peer="},
      {"a worker without buffers", PingFrame(1), true, "Failed to alloc buffers. Disconnecting to node. peer="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    LocalNodeConnPool served(local_, env_, {},
                             [&](const std::string& id, const NicAddressList& nics) -> std::unique_ptr<UnixConnWorker> {
                               if (c.bufferless)
                                 return std::make_unique<BufferlessWorker>(env_.socket_settings(), id, nics, handler_);
                               return std::make_unique<LocalConnWorker>(env_.socket_settings(), id, nics, handler_);
                             });
    Socket* s = served.AcquireSocket(nullptr, {}, true);
    try {
      s->Send(c.frame.data(), c.frame.size(), 0);
    } catch (const SocketException&) {
      // A worker that is already gone may refuse the bytes.
    }
    char byte;
    // The worker has to close the stream without sending a byte; any answer would make this read
    // succeed and fail the test.
    EXPECT_THROW(s->RecvT(&byte, 1, 0, 10000), SocketDisconnectException);
    served.InvalidateSock(s);
    EXPECT_EQ(served.estab_count(), 0u);
    EXPECT_NE(log.Log().find(c.line), std::string::npos) << log.Log();
  }
}

// The pool is destroyed at the end of the inner block with one stream lent and one idle. Both
// workers must have logged their disconnect by then, so the line is looked for twice, and neither
// end may count as exceptional.
TEST_F(LocalNodeConnPoolTest, DestroyingThePoolStopsLentStreamsToo) {
  LogCapture log;
  {
    LocalNodeConnPool doomed(local_, env_, NicAddressList{}, handler_);
    Socket* lent = doomed.AcquireSocket(nullptr, {}, true);
    Socket* idle = doomed.AcquireSocket(nullptr, {}, true);
    doomed.ReleaseSocket(idle);
    // Proves that the lent stream was working before the pool goes away.
    EXPECT_EQ(Ping(lent, 1), 2u);
  }
  std::string text = log.Log();
  size_t first = text.find("Disconnected to node. peer=");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Disconnected to node. peer=", first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("Exceptional disconnect"), std::string::npos) << text;
}

// A named pool's streams run through a unix-domain endpoint in a temporary
// directory and are answered in process by CacheConnWorker threads.
TEST_F(LocalNodeConnPoolTest, ANamedPoolsStreamIsServedInProcessOverItsEndpoint) {
  TempDir dir;
  const std::string path = dir.File("cache.sock");
  LocalNodeConnPool named(local_, env_, path, handler_);
  LogCapture log;
  Socket* a = named.AcquireSocket(nullptr, {}, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Ping(a, 10), 11u);
  // A named stream has no address to show, so its peer name is built from localhost and the
  // endpoint's path.
  EXPECT_EQ(a->peer_name_, "localhost:" + path);
  EXPECT_EQ(a->sock_type_, NICADDRTYPE_NAMED);
  // The endpoint only joins the two ends: a second stream binds it anew.
  Socket* b = named.AcquireSocket(nullptr, {}, true);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(Ping(b, 20), 21u);
  // The first stream still answers after the second has bound the same path, so it does not depend
  // on the endpoint once it is joined.
  EXPECT_EQ(Ping(a, 30), 31u);
  EXPECT_EQ(named.WorkerNames(), (std::list<std::string>{"CacheConnWorker1", "CacheConnWorker2"}));
  EXPECT_TRUE(named.nic_list().empty());
  EXPECT_NE(log.Log().find("Establishing new stream connection. to=localhost:" + path), std::string::npos);

  // A handler failure is reported with the named worker's own text.
  TestPongMsg pong;
  std::vector<char> unhandled = MsgLib::CreateMsgBuf(pong);
  // The worker decodes the pong but cannot process it, so it drops this stream; the read below
  // sees the close.
  a->Send(unhandled.data(), unhandled.size(), 0);
  char byte;
  EXPECT_THROW(a->RecvT(&byte, 1, 0, 10000), SocketDisconnectException);
  named.InvalidateSock(a);
  named.ReleaseSocket(b);
  // The established count includes idle streams: a was removed, b was only released.
  EXPECT_EQ(named.estab_count(), 1u);
  EXPECT_NE(log.Log().find("Failed to handle msg=MirrorPong. Disconnect peer="), std::string::npos) << log.Log();
}

TEST_F(LocalNodeConnPoolTest, ANamedPoolWhoseEndpointIsTakenFailsWithItsName) {
  TempDir dir;
  // Something else holds the path: the worker's endpoint cannot be bound.
  const std::string path = dir.Write("taken", "x");
  LocalNodeConnPool named(local_, env_, path, handler_);
  LogCapture log;
  // The path already holds a regular file, so the attempt fails and the message names the
  // endpoint, unlike the general text of an unnamed pool.
  socktest::ExpectThrowText<SocketConnectException>([&] { named.AcquireSocket(nullptr, {}, false); },
                                                    "Connection attempt to localhost:" + path + " failed.",
                                                    "SocketConnectException");
  // The failed attempt has given its slot back, as it does in an unnamed pool.
  EXPECT_EQ(named.estab_count(), 0u);
  EXPECT_EQ(ReadWholeFile(path), "x") << "a path the pool did not bind is left alone";
  EXPECT_NE(log.Log().find("Faild to connect. to=localhost:" + path + ", exception="), std::string::npos);
}

}  // namespace
}  // namespace local_node_conn_pool_test
