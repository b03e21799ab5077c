// Helpers of the UDP tests: a creator of a few probe messages, a loopback
// datagram peer, and a bounded wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageFactory.h"
#include "net/sock/SocketExceptions.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/StandardSocket.h"
#include "support/WaitUntil.h"

namespace udptest {

// What the probes' handlers do; reset by each test.
struct ProbeLog {
  std::atomic<int> handled{0};
  std::atomic<bool> fail{false};
  std::atomic<bool> throw_socket{false};
  std::atomic<bool> answer{false};
};
inline ProbeLog g_probe;

// A payload-less message whose handler records the call, may answer with a
// type-4003 frame, fail, or throw a socket error.
class ProbeMsg : public SimpleMsg {
 public:
  explicit ProbeMsg(uint16_t type) : SimpleMsg(type) {}
  bool Process(RespCtx& ctx) override {
    ++g_probe.handled;
    if (g_probe.throw_socket) throw SocketException("probe failure");
    if (g_probe.answer) ctx.SendResponse(SimpleMsg(4003));
    return !g_probe.fail;
  }
};

inline std::unique_ptr<NetMessage> CreateProbe(MsgTable table, uint16_t type) {
  if (table != MsgTable::kResponse) return nullptr;
  switch (type) {
    case 1020:
    case 1174:
    case 2134:
      return std::make_unique<ProbeMsg>(type);
    case 1105:
    case 2016:
    case 2017:
    case 2036:
      return std::make_unique<SimpleMsg>(type);
    default:
      return nullptr;
  }
}

inline IpAddr V4(uint8_t d) {
  return IpAddr::V4(127, 0, 0, d);
}

// A datagram socket on 127.0.0.<d> and a port (0: ephemeral).
struct Peer {
  explicit Peer(uint8_t d = 1, uint16_t want_port = 0) : socket(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {}) {
    socket.Bind(V4(d), want_port);
    port = socktest::LocalPort(socket.GetFD());
  }
  void SendTo(const std::vector<char>& bytes, uint16_t to_port) {
    socket.Sendto(bytes.data(), bytes.size(), 0, V4(1), to_port, -1);
  }
  // One datagram, or "" when none came within `ms`.
  std::string Receive(int ms = 2000) {
    char buf[65536];
    try {
      int64_t n = socket.RecvT(buf, sizeof(buf), 0, ms);
      return std::string(buf, static_cast<size_t>(n));
    } catch (const SocketTimeoutException&) {
      return "";
    }
  }
  StandardSocket socket;
  uint16_t port = 0;
};

inline std::vector<char> Frame(uint16_t type) {
  return MsgLib::CreateMsgBuf(SimpleMsg(type));
}

}  // namespace udptest
