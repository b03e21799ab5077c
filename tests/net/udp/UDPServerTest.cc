/*
 * Runs real UDP servers on loopback and watches them from outside. A Peer sends frames, g_probe
 * counts and steers the handler, and the captured log shows what the server decided. Construction
 * alone already binds the sockets, so tests of layout, rotation and sender recognition leave the
 * server unstarted and call it directly. Tests that need datagrams received wrap it in Running,
 * which starts it and joins it at the end. Direct calls to GetUdpSock are made with send_mutex_
 * held.
 */
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "common/threading/Mutex.h"
#include "net/sock/SocketTk.h"
#include "net/udp/UDPServer.h"
#include "net/udp/UdpTestSupport.h"
#include "support/LogLineFunction.h"
#include "support/TaskState.h"
#include "support/UdpTestEnv.h"
#include "support/WaitUntil.h"

namespace {

using udptest::Frame;
using udptest::g_probe;
using udptest::Peer;

// The receive buffer size, the socket settings and the network planes have
// no defaults: an environment without any one of them does not compile.
template <typename E>
concept UdpEnvWithoutTcpBufSize = requires {
  E{.socket_settings = SocketSettings::BuiltIn(),
    .query_cidr = [](const IpAddr&) { return std::string(); },
    .cidr_to_id = [](const std::string&) { return -1; }};
};
template <typename E>
concept UdpEnvWithoutSocketSettings = requires {
  E{.tcp_buf_size = 1,
    .query_cidr = [](const IpAddr&) { return std::string(); },
    .cidr_to_id = [](const std::string&) { return -1; }};
};
template <typename E>
concept UdpEnvWithoutQueryCidr = requires {
  E{.tcp_buf_size = 1,
    .socket_settings = SocketSettings::BuiltIn(),
    .cidr_to_id = [](const std::string&) { return -1; }};
};
template <typename E>
concept UdpEnvWithoutCidrToId = requires {
  E{.tcp_buf_size = 1,
    .socket_settings = SocketSettings::BuiltIn(),
    .query_cidr = [](const IpAddr&) { return std::string(); }};
};
// The counterpart of the four above: it must hold, which shows that they fail for the missing
// field and not because the expression itself is malformed.
template <typename E>
concept UdpEnvWithEveryRequired = requires {
  E{.tcp_buf_size = 1,
    .socket_settings = SocketSettings::BuiltIn(),
    .query_cidr = [](const IpAddr&) { return std::string(); },
    .cidr_to_id = [](const std::string&) { return -1; }};
};
// The check goes through a template parameter because an invalid initializer then makes the
// concept false; written directly against the concrete type it would stop the compile.
static_assert(!UdpEnvWithoutTcpBufSize<UdpServerEnv>);
static_assert(!UdpEnvWithoutSocketSettings<UdpServerEnv>);
static_assert(!UdpEnvWithoutQueryCidr<UdpServerEnv>);
static_assert(!UdpEnvWithoutCidrToId<UdpServerEnv>);
static_assert(UdpEnvWithEveryRequired<UdpServerEnv>);
// Closes the other way past the requirement: declaring an empty environment and filling in the
// fields afterwards.
static_assert(!std::is_default_constructible_v<UdpServerEnv>);

// Lives at namespace scope because environments carry its address, and so do the servers built
// from them.
const NetMessageFactory kFactory(&udptest::CreateProbe);

UdpServerEnv Env() {
  return UdpTestEnv(&kFactory, 65536);
}

// The multi-channel layout over standard loopback NICs 127.0.0.<d>; the
// CIDR of 127.0.0.<b_nic> is "B", of every other address "A".
UdpServerEnv MultiChannelEnv(std::initializer_list<uint8_t> nics, uint8_t b_nic) {
  UdpServerEnv env = Env();
  env.enable_multi_channel = true;
  for (uint8_t d : nics) {
    env.local_nic_list.emplace_back();
    env.local_nic_list.back().ip = udptest::V4(d);
  }
  // b_nic is captured by value since the lambda outlives this call. Example: nics 11, 12, 13 with
  // b_nic 13 give the CIDRs A, A, B.
  env.query_cidr = [b_nic](const IpAddr& ip) { return ip.addr[3] == b_nic ? std::string("B") : std::string("A"); };
  return env;
}

// A started server that is stopped and joined (bounded) at the end.
template <typename Server>
struct Running {
  template <typename... Args>
  explicit Running(Args&&... args) : server(std::forward<Args>(args)...) {
    server.Start();
  }
  // Runs on an early return from a failed ASSERT too, so the server thread has ended before the
  // fixture's filter, ack cache and log go away. The join is bounded so that a hanging server
  // shows up as a failure.
  ~Running() {
    server.TerminateSelf();
    EXPECT_TRUE(server.TimedJoin(5000));
  }
  Server server;
};

class UDPServerTest : public ::testing::Test {
 protected:
  // g_probe is shared by the whole process, so a failure or exception switched on by one test
  // would otherwise reach the next.
  void SetUp() override {
    g_probe.handled = 0;
    g_probe.fail = false;
    g_probe.throw_socket = false;
    g_probe.answer = false;
  }
  NetFilter filter_;
  AckCache acks_;
  // Capturing starts before a test builds its server, so lines written during construction can be
  // checked as well.
  LogCapture log_{Log_CTX};
};

TEST_F(UDPServerTest, SingleSocketOnTheIpv6WildcardTakesIpv4PeersAndAnswersFromIt) {
  // Port 0 lets the system pick a free one, so tests do not collide on a fixed number; own_port()
  // then reports the port really bound.
  Running<UDPServer> run(&filter_, NicAddressList{}, &acks_, 0, Env());
  ASSERT_EQ(run.server.SocketCount(), 1u);
  ASSERT_NE(run.server.own_port(), 0);
  EXPECT_EQ(run.server.own_addr().ToStr(), "127.0.0.1");  // ::ffff:127.0.0.1 prints dotted
  EXPECT_FALSE(log_.Find("INFO", "protocol=ipv6").empty());

  g_probe.answer = true;
  Peer peer;
  peer.SendTo(Frame(1020), run.server.own_port());
  std::string answer = peer.Receive();
  // Stops the test before the copy below would read bytes 16 and 17 of a shorter answer.
  ASSERT_GE(answer.size(), 40u);
  uint16_t type;
  std::memcpy(&type, answer.data() + 16, 2);
  EXPECT_EQ(type, 4003);
  EXPECT_EQ(g_probe.handled, 1);
}

TEST_F(UDPServerTest, DatagramsFailingTheValidityRuleAreDroppedWithAWarning) {
  Running<UDPServer> run(&filter_, NicAddressList{}, &acks_, 0, Env());
  // A valid frame here is 40 bytes long and says so in byte 0. Each case breaks one thing: the
  // length in either direction, byte 24 or byte 39 for the sequence fields, or bytes 16 and 17 for
  // the type. The type becomes 0x3039, which the server logs as 0 because it does not know it.
  struct Case {
    const char* what;
    std::function<void(std::vector<char>&)> spoil;
    const char* logged;
  } cases[] = {
      {"length one more", [](std::vector<char>& f) { f.push_back(0), f[0] = 40; }, "msg_length=40, recv_res is 41"},
      {"length one less", [](std::vector<char>& f) { f[0] = 41; }, "msg_length=41, recv_res is 40"},
      {"sequence set", [](std::vector<char>& f) { f[24] = 1; }, "msg_type=1020, msg_length=40, recv_res is 40"},
      {"sequence done set", [](std::vector<char>& f) { f[39] = 1; }, "msg_type=1020, msg_length=40, recv_res is 40"},
      {"unknown type", [](std::vector<char>& f) { f[16] = 0x39, f[17] = 0x30; }, "msg_type=0"},
  };
  Peer peer;
  for (const auto& c : cases) {
    // Without this the warning of the case before would satisfy the wait at once. The frame is
    // built anew for the same reason: damage must not add up.
    log_.Clear();
    std::vector<char> frame = Frame(1020);
    c.spoil(frame);
    peer.SendTo(frame, run.server.own_port());
    EXPECT_TRUE(WaitUntil([&] { return !log_.Find("WARN", "Received invalid msg. peer=127.0.0.1").empty(); }))
        << c.what;
    EXPECT_FALSE(log_.Find("WARN", c.logged).empty()) << c.what;
  }
  // Each case has waited for its own warning, so all frames have been dealt with by the time the
  // count is read.
  EXPECT_EQ(g_probe.handled, 0);
}

TEST_F(UDPServerTest, MainServerAcceptsOnlyItsTypes) {
  for (uint16_t type : {1020, 1174, 2016, 2036, 2046, 2048, 2134}) EXPECT_TRUE(UDPServer::IsAccepted(type)) << type;
  // The direct neighbours of accepted numbers, such as 2015 and 2017 around 2016, show that
  // acceptance goes by exact type and not by range. 4003 is refused here but accepted by the
  // registration server.
  for (uint16_t type : {1019, 1105, 2015, 2017, 2035, 2047, 2049, 2133, 4003})
    EXPECT_FALSE(UDPServer::IsAccepted(type)) << type;
  for (uint16_t type : {1020, 4003}) EXPECT_TRUE(RegistrationUDPServer::IsAccepted(type)) << type;
  for (uint16_t type : {1174, 2016, 2134}) EXPECT_FALSE(RegistrationUDPServer::IsAccepted(type)) << type;
}

TEST_F(UDPServerTest, RejectedAndUnhandledTypesAreLoggedByName) {
  Running<UDPServer> run(&filter_, NicAddressList{}, &acks_, 0, Env());
  Peer peer;
  g_probe.fail = true;
  // The first two types are accepted and fail in the handler, which fail makes report an error.
  // The last two are turned away by type before any handler runs, hence the different text. A type
  // without a name, like 1174, is logged as its number.
  struct Case {
    uint16_t type;
    const char* level;
    const char* logged;
  } cases[] = {
      {2016, "WARN", "Failed to handle the incoming msg. msg_type=StatResp"},
      {1174, "WARN", "Failed to handle the incoming msg. msg_type=1174"},
      {1105, "WARN", "Received a msg that is invalid within the current context. from=127.0.0.1, msg_type=MirrorPing"},
      {2017, "WARN", "invalid within the current context"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    peer.SendTo(Frame(c.type), run.server.own_port());
    EXPECT_TRUE(WaitUntil([&] { return !log_.Find(c.level, c.logged).empty(); })) << c.type;
  }
}

TEST_F(UDPServerTest, RegistrationServerOnAnEphemeralPortHandlesHeartbeatsOnly) {
  Running<RegistrationUDPServer> run(&filter_, NicAddressList{}, &acks_, 0, 0, Env());
  ASSERT_NE(run.server.own_port(), 0);
  Peer peer;
  peer.SendTo(Frame(2016), run.server.own_port());
  EXPECT_TRUE(WaitUntil([&] { return !log_.Find("WARN", "Received invalid msg=StatResp from=127.0.0.1").empty(); }));
  peer.SendTo(Frame(1020), run.server.own_port());
  EXPECT_TRUE(WaitUntil([&] { return g_probe.handled == 1; }));
}

TEST_F(UDPServerTest, AHandlerSocketErrorKeepsTheServerServing) {
  Running<UDPServer> run(&filter_, NicAddressList{}, &acks_, 0, Env());
  Peer peer;
  g_probe.throw_socket = true;
  peer.SendTo(Frame(1020), run.server.own_port());
  // Waiting for the line makes sure the first datagram has thrown before the switch is turned off;
  // otherwise it might be handled normally.
  EXPECT_TRUE(WaitUntil([&] { return !log_.Find("ERR", "Encountered an unrecoverable error. error=probe").empty(); }));
  g_probe.throw_socket = false;
  peer.SendTo(Frame(1020), run.server.own_port());
  // The probe counts the call that threw as well, so 2 means that the second datagram got through.
  EXPECT_TRUE(WaitUntil([&] { return g_probe.handled == 2; }));
}

sockaddr_storage Sender4(uint8_t d, uint16_t port) {
  sockaddr_storage storage{};
  auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  sa->sin_addr.s_addr = udptest::V4(d).InAddr();
  return storage;
}

// A socket on the IPv6 wildcard reports an IPv4 sender as ::ffff:a.b.c.d, so this is the form in
// which the server sees loopback peers.
sockaddr_storage Sender6Mapped(uint8_t d, uint16_t port) {
  sockaddr_storage storage{};
  auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(port);
  in_addr v4{udptest::V4(d).InAddr()};
  sa->sin6_addr = SocketTk::Ipv4ToMappedIpv6(v4);
  return storage;
}

TEST_F(UDPServerTest, OwnDatagramsAreTheServersPortFromItsOwnAddresses) {
  NicAddressList nics(1);
  nics.front().ip = IpAddr::V4(10, 1, 2, 3);
  UDPServer server(&filter_, nics, &acks_, 0, Env());
  uint16_t own = server.own_port();
  // Any port but the server's own will do. Subtracting one stays in range except for port 1, which
  // would give 0.
  uint16_t other = own == 1 ? 2 : own - 1;
  sockaddr_storage nic_same_port = Sender4(1, own);
  reinterpret_cast<sockaddr_in*>(&nic_same_port)->sin_addr.s_addr = IpAddr::V4(10, 1, 2, 3).InAddr();
  struct Case {
    const char* what;
    sockaddr_storage from;
    bool expected;
  } cases[] = {
      {"own port from loopback (mapped)", Sender6Mapped(1, own), true},
      {"other port from loopback (mapped)", Sender6Mapped(1, other), false},
      {"own port from another loopback address", Sender6Mapped(2, own), false},
      {"own port from the local NIC", nic_same_port, true},
      {"other port from loopback (IPv4)", Sender4(1, other), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server.IsDGramFromSelf(reinterpret_cast<const sockaddr*>(&c.from)), c.expected) << c.what;
}

TEST_F(UDPServerTest, MultiChannelOpensOneSocketPerStandardNicAndRotatesPerCidr) {
  UdpServerEnv env = MultiChannelEnv({11, 12, 13}, 13);
  env.local_nic_list.emplace_back();
  env.local_nic_list.back().ip = udptest::V4(14);
  env.local_nic_list.back().type = NICADDRTYPE_RDMA;
  // Four NICs are listed, but the RDMA one gets no socket. The rotation pairs below are the
  // current index and the number of sockets: A has two and B has one.
  UDPServer server(&filter_, NicAddressList{}, &acks_, 0, env);
  ASSERT_EQ(server.SocketCidrs(), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_EQ(server.CidrRotation("A"), std::make_pair(0, 2));
  EXPECT_EQ(server.CidrRotation("B"), std::make_pair(0, 1));

  // Returns a copy of the name, so the result stays usable after the lock is released and the
  // rotation has moved on.
  auto bound = [&](const std::string& cidr) {
    ScopedLock lock(server.send_mutex_);
    return server.GetUdpSock(cidr)->socket->peer_name_;
  };
  // Multi-channel flag still off: the global index for every CIDR.
  EXPECT_EQ(bound("A"), bound("B"));
  server.SetMultiChannel(true);
  std::string a0 = bound("A");
  // A has two sockets, so the index goes 0, 1 and back to 0. B has one, so a step leaves it where
  // it was.
  server.UdpSockIdxInc("A");
  std::string a1 = bound("A");
  server.UdpSockIdxInc("A");
  EXPECT_NE(a0, a1);
  EXPECT_EQ(bound("A"), a0);
  std::string b = bound("B");
  server.UdpSockIdxInc("B");
  EXPECT_EQ(bound("B"), b);
  EXPECT_NE(b.find("127.0.0.13"), std::string::npos);
  EXPECT_FALSE(bound("unknown").empty());
  EXPECT_FALSE(log_.Find("DBG", "Failed to found udp socket cidr=unknown").empty());
}

// Operators find the per-CIDR choice and rotation by their own function
// names; the global rotation and the choice's own line keep theirs.
// The sockets are built with the environment's settings, in both layouts:
// a configured connect time-out reaches every socket.
TEST_F(UDPServerTest, EverySocketTakesTheConfiguredSettings) {
  struct ConfiguredSettings : SocketSettings {
    SocketConfigValues Values() const override {
      SocketConfigValues values;
      values.timeout_sock_conn_ms = 1234;
      return values;
    }
  } configured;
  // If the built-in value were 1234 too, the check below would pass even with the configured
  // settings ignored.
  ASSERT_NE(SocketSettings::BuiltIn().Values().timeout_sock_conn_ms, 1234);
  struct Case {
    const char* what;
    UdpServerEnv env;
    size_t sockets;
  } cases[] = {{"single socket", Env(), 1}, {"multi-channel", MultiChannelEnv({11, 12}, 12), 2}};
  for (auto& c : cases) {
    // Passes a reference, not a copy, which is why the sockets can be compared by the settings'
    // address. The configured object therefore has to outlive each server.
    c.env.socket_settings = std::cref(configured);
    UDPServer server(&filter_, NicAddressList{}, &acks_, 0, c.env);
    ASSERT_EQ(server.SocketCount(), c.sockets) << c.what;
    // The multi-channel flag stays off, so the empty CIDR follows the global index, and stepping
    // it after each look visits each socket once. The lock is released before the step, which
    // these tests call without holding it.
    for (size_t i = 0; i < c.sockets; ++i) {
      {
        ScopedLock lock(server.send_mutex_);
        const StandardSocket& sock = *server.GetUdpSock("")->socket;
        EXPECT_EQ(&sock.settings(), &configured) << c.what << " socket " << i;
        EXPECT_EQ(sock.conn_timeout_ms(), 1234) << c.what << " socket " << i;
      }
      server.UdpSockIdxInc("");
    }
  }
}

TEST_F(UDPServerTest, SocketChoiceLinesNameTheirFunction) {
  UdpServerEnv env = MultiChannelEnv({31, 32, 33}, 33);
  UDPServer server(&filter_, NicAddressList{}, &acks_, 0, env);
  server.SetMultiChannel(true);
  struct Case {
    const char* what;
    std::function<void()> step;
    const char* level;
    std::string text;
    std::string function;
  };
  // The order matters, because all steps share one server and its counters. The first step of A
  // gives id=1, and the first global step gives id=1 of 3. A global step also moves each CIDR's
  // own rotation; B has a single socket, so its id wraps to 0.
  const Case cases[] = {
      {"a CIDR without sockets",
       [&] {
         ScopedLock lock(server.send_mutex_);
         (void)server.GetUdpSock("unknown");
       },
       "DBG", "Failed to found udp socket cidr=unknown", "GetUdpCidrSock"},
      {"the socket chosen",
       [&] {
         ScopedLock lock(server.send_mutex_);
         (void)server.GetUdpSock("A");
       },
       "CTX", "Get udp socket cidr=A bind_ip=", "GetUdpSock"},
      {"one CIDR's rotation", [&] { server.UdpSockIdxInc("A"); }, "DBG", "Try next udp socket cidr=A id=1",
       "UdpCidrSockIdxInc"},
      {"the global rotation", [&] { server.UdpSockIdxInc(""); }, "DBG", "Try next udp socket id=1 total=3",
       "UdpSockIdxInc"},
      {"every CIDR's rotation with the global one", [&] { server.UdpSockIdxInc(""); }, "DBG",
       "Try next udp socket cidr=B id=0 total=1", "UdpSockIdxInc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    c.step();
    std::vector<std::string> lines = log_.Find(c.level, c.text);
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(LogLineFunction(lines.front()), c.function) << lines.front();
  }
}

// A server whose socket arming the test drives directly. Arming a socket
// that is already in the epoll set fails (not with ENOENT), which is how a
// failed re-arm shows up in practice.
class RearmServer : public UDPServer {
 public:
  using UDPServer::UDPServer;
  // Runs on the caller's thread, so a removal is complete when this returns. The caller must not
  // hold send_mutex_, since the removal waits for it.
  void ArmAgain(UdpSocket* sock) { HandleEpollEvents(sock, 1); }
};

TEST_F(UDPServerTest, AFailedRearmRemovesTheSocketOnlyWhileNoSenderHoldsIt) {
  UdpServerEnv env = MultiChannelEnv({21, 22, 23}, 23);
  RearmServer server(&filter_, NicAddressList{}, &acks_, 0, env);
  server.SetMultiChannel(true);
  ASSERT_EQ(server.SocketCidrs(), (std::vector<std::string>{"A", "A", "B"}));
  Peer peer;
  const std::vector<char> frame = Frame(1020);

  // A sender holds the B socket: the removal waits until it lets go, so the
  // socket it sends through stays open.
  std::atomic<bool> removed{false};
  // Lets the main thread ask whether the remover is asleep, which it can do only by thread id.
  std::atomic<pid_t> remover_tid{0};
  std::thread remover;
  {
    ScopedLock lock(server.send_mutex_);
    UdpSocket* b = server.GetUdpSock("B");
    ASSERT_NE(b->socket->peer_name_.find("127.0.0.23"), std::string::npos);
    remover = std::thread([&] {
      remover_tid = gettid();
      server.ArmAgain(b);
      removed = true;
    });
    // The remover has failed the re-arm and waits, to remove the socket, for
    // the lock held here.
    EXPECT_TRUE(WaitUntil([&] {
      return !log_.Find("INFO", "Disconnecting to node. peer=").empty() && ThreadAsleep(remover_tid);
    })) << "the re-arm did not fail";
    EXPECT_FALSE(removed.load());
    b->socket->Sendto(frame.data(), frame.size(), 0, udptest::V4(1), peer.port, -1);
  }
  // Joined after the lock scope has closed; inside it both threads would wait for each other.
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(peer.Receive().size(), frame.size());
  EXPECT_FALSE(log_.Find("ERR", "Failed to re-arm sock in epoll set").empty());
  EXPECT_FALSE(log_.Find("INFO", "Disconnecting to node. peer=").empty());

  // The B socket is gone from the list and its rotation; B peers are sent
  // to from a remaining socket.
  EXPECT_EQ(server.SocketCidrs(), (std::vector<std::string>{"A", "A"}));
  // Index -1 with a total of 0 stands for a CIDR that has no socket left.
  EXPECT_EQ(server.CidrRotation("B"), std::make_pair(-1, 0));
  server.SendBufToAddr(udptest::V4(1), peer.port, frame.data(), frame.size());
  EXPECT_EQ(peer.Receive().size(), frame.size());

  // Removing the A socket the rotation points at keeps the rotation inside
  // the shortened list, while another thread keeps sending.
  server.UdpSockIdxInc("A");
  ASSERT_EQ(server.CidrRotation("A"), std::make_pair(1, 2));
  UdpSocket* a1 = nullptr;
  {
    ScopedLock lock(server.send_mutex_);
    a1 = server.GetUdpSock("A");
  }
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int i = 0; i < 2000 && !stop; ++i) server.SendBufToAddr(udptest::V4(1), peer.port, frame.data(), frame.size());
  });
  server.ArmAgain(a1);
  stop = true;
  sender.join();
  EXPECT_EQ(server.SocketCount(), 1u);
  EXPECT_EQ(server.CidrRotation("A"), std::make_pair(0, 1));
  {
    ScopedLock lock(server.send_mutex_);
    // Compares addresses only. a1 has been removed by now and must not be dereferenced.
    EXPECT_NE(server.GetUdpSock("A"), a1);
  }
}

TEST_F(UDPServerTest, NoSocketAndNoScopeFailTheConstruction) {
  Peer taken;
  UdpServerEnv env = Env();
  env.enable_multi_channel = true;
  env.local_nic_list.emplace_back();
  env.local_nic_list.back().ip = udptest::V4(1);
  // Whether the bind fails depends on address reuse, so either outcome is accepted: one working
  // socket, or the initialization error with exactly this text.
  try {
    UDPServer server(&filter_, NicAddressList{}, &acks_, taken.port, env);
    // Address reuse may let the bind through; then the server must serve.
    EXPECT_EQ(server.SocketCount(), 1u);
  } catch (const ModuleInitException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to initialize the socket");
  }
  // With multi-channel on and no NIC listed there is nothing to open a socket for, so this time
  // only the exception is right.
  env.local_nic_list.clear();
  try {
    UDPServer server(&filter_, NicAddressList{}, &acks_, 0, env);
    ADD_FAILURE() << "no socket, no exception";
  } catch (const ModuleInitException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to initialize the socket");
  }
}

TEST_F(UDPServerTest, TerminateEndsAnIdleServerQuickly) {
  // Built without Running because the test does the stopping itself, with a tighter bound. The
  // stop line is looked for after the join, when the thread has finished writing.
  UDPServer server(&filter_, NicAddressList{}, &acks_, 0, Env());
  server.Start();
  server.TerminateSelf();
  EXPECT_TRUE(server.TimedJoin(2000));
  EXPECT_FALSE(log_.Find("DBG", "Module stopped").empty());
}

}  // namespace
