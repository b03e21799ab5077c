// A loopback client of the stand-in cluster, written with the project's own
// framing: it sends framed messages over a TCP connection and reads one
// answer frame with a bounded wait, decoding it with the test catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimTestMessages.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/sock/StandardSocket.h"

namespace simtest {

struct Answer {
  enum class Kind { kMessage, kTimeout, kClosed };
  Kind kind = Kind::kTimeout;
  MsgLib::RecvBuf buf;
  // Decoded from buf, which it may point into.
  std::unique_ptr<NetMessage> msg;

  template <typename T>
  const T* As() const {
    return dynamic_cast<const T*>(msg.get());
  }
};

class SimClient {
 public:
  explicit SimClient(uint16_t port) : factory_(&CreateSimTestMessage) { Connect(port); }

  void Connect(uint16_t port) {
    sock_ = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
    sock_->Connect(IpAddr::V4(127, 0, 0, 1), port);
  }

  // Writes the frame of `msg` with `sequence`; returns the frame's bytes.
  std::vector<char> Send(NetMessage& msg, uint64_t sequence = 0) {
    msg.sequence = sequence;
    std::vector<char> frame = MsgLib::CreateMsgBuf(msg);
    SendBytes(frame);
    return frame;
  }
  void SendBytes(const std::vector<char>& bytes) { sock_->Send(bytes.data(), bytes.size(), 0); }

  // The next answer frame, waiting at most `timeout_ms` for it to start.
  Answer Receive(int timeout_ms = 5000) {
    Answer answer;
    try {
      if (!sock_->WaitForIncomingData(timeout_ms)) return answer;
      answer.buf = MsgLib::RecvMsgBuf(sock_.get(), RpcTimeoutCfg{timeout_ms, false, true});
    } catch (const SocketTimeoutException&) {
      return answer;
    } catch (const SocketException&) {
      answer.kind = Answer::Kind::kClosed;
      return answer;
    }
    answer.kind = Answer::Kind::kMessage;
    answer.msg = factory_.CreateMessage(answer.buf.buf.get(), answer.buf.len);
    return answer;
  }

  // "127.0.0.1:<local port>", as the cluster names this client.
  std::string LocalEndpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(sock_->GetFD(), reinterpret_cast<sockaddr*>(&addr), &len);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

 private:
  NetMessageFactory factory_;
  std::unique_ptr<StandardSocket> sock_;
};

}  // namespace simtest
