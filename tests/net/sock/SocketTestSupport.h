// Helpers of the socket tests: loopback listeners on ephemeral ports, a
// logger writing to a temporary file, and fake environments.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/toolkit/Log.h"
#include "net/sock/StandardSocket.h"
#include "support/TempDir.h"

namespace socktest {

// Expects `fn` to throw exactly `Ex` (by name) with message `text`.
template <typename Ex, typename Fn>
void ExpectThrowText(Fn fn, const std::string& text, const char* name) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected " << name << ": " << text;
  } catch (const Ex& e) {
    EXPECT_EQ(e.Name(), name);
    EXPECT_EQ(std::string(e.what()), text);
  }
}

template <typename Ex, typename Fn>
std::string CaughtText(Fn fn) {
  try {
    fn();
  } catch (const Ex& e) {
    return e.what();
  }
  return "<no exception>";
}

inline IpAddr Loopback4() {
  return IpAddr::V4(127, 0, 0, 1);
}

// The port a socket is bound to.
inline uint16_t LocalPort(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

// A TCP listener on 127.0.0.1 and an ephemeral port.
struct Listener {
  Listener() : socket(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, {}) {
    socket.Bind(Loopback4(), 0);
    socket.Listen();
    port = LocalPort(socket.GetFD());
  }
  StandardSocket socket;
  uint16_t port = 0;
};

// A connected client and its accepted server end.
struct TcpPair {
  TcpPair() {
    client = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
    client->Connect(Loopback4(), listener.port);
    server = listener.socket.Accept(nullptr, nullptr);
  }
  Listener listener;
  std::unique_ptr<StandardSocket> client;
  std::unique_ptr<Socket> server;
};

// Installs a logger at level CTX writing to a temporary file; Log() answers
// what was written so far.
class LogCapture {
 public:
  LogCapture() {
    Logger::logger_.reset();
    Logger::Install(std::make_unique<Logger>(Log_CTX, dir_.File("log")));
  }
  ~LogCapture() { Logger::logger_.reset(); }
  std::string Log() {
    fflush(nullptr);
    return ReadWholeFile(dir_.File("log"));
  }

 private:
  TempDir dir_;
};

}  // namespace socktest
