/*
 * Filters decoded datagrams by message type and runs the accepted ones through their own Process.
 * Both servers follow the same path: build a response context on the receiving socket, check
 * IsAccepted, then process or drop. They differ in the accepted types and in how they set up the
 * base class.
 */
#include "net/udp/UDPServer.h"

#include "common/toolkit/Log.h"
#include "net/msg/OpCodes.h"
#include "net/sock/SocketTk.h"

namespace {

constexpr uint16_t kUdpHeartbeatType = 1020;
constexpr uint16_t kTypeGetAllMgrIpResp = 1174;
constexpr uint16_t kTypeGetSlaInfoResp = 2134;
constexpr uint16_t kTypeAck = 4003;
// Responses 2016 (StatResp), 2036, 2046 and 2048 by bit (type - 2016).
constexpr uint16_t kFirstMaskedResp = 2016;
constexpr uint16_t kLastMaskedResp = 2048;
constexpr uint64_t kRespMask = 0x140100001ULL;

// The context only borrows the address, socket and response buffer, so it must not outlive the
// handler call. The buffer is shared by all messages of that socket, and a later answer overwrites
// it.
NetMessage::RespCtx MakeCtx(const sockaddr* from, UdpSocket* sock) {
  NetMessage::RespCtx ctx;
  ctx.peer_addr = from;
  ctx.sock = sock->socket.get();
  ctx.resp_buf = sock->resp_buf;
  ctx.resp_buf_size = UdpSocket::kBufSize;
  return ctx;
}

}  // namespace

UDPServer::UDPServer(NetFilter* filter, const std::list<NicAddress>& nics, AckCache* ack_cache, unsigned short port,
                     UdpServerEnv env)
    : AbstractUDPServer("udpsrv", filter, nics, ack_cache, port, false, 0, "", std::move(env)) {}

bool UDPServer::IsAccepted(uint16_t type) {
  if (type == kUdpHeartbeatType || type == kTypeGetAllMgrIpResp || type == kTypeGetSlaInfoResp) return true;
  // Keeps the shift below within 0 to 32; a smaller type would make it negative. Type 2036 shifts
  // by 20 and finds a set bit, 2035 shifts by 19 and finds a clear one.
  if (type < kFirstMaskedResp || type > kLastMaskedResp) return false;
  return (kRespMask >> (type - kFirstMaskedResp)) & 1;
}

void UDPServer::HandleRequest(const sockaddr* from, NetMessage* msg, UdpSocket* sock) {
  NetMessage::RespCtx ctx = MakeCtx(from, sock);
  std::string type_name = OpCodes::ToStr(msg->msg_type);
  if (!IsAccepted(msg->msg_type)) {
    // The throttle limits only the log line; the message is dropped either way.
    if (refused_type_log_.Admit())
      LOG(GENERAL, WARN, "Received a msg that is invalid within the current context. from={}, msg_type={}",
          SocketTk::SockaddrToStr(from), type_name);
    return;
  }
  if (!msg->Process(ctx)) LOG(GENERAL, WARN, "Failed to handle the incoming msg. msg_type={}", type_name);
}

// port_shift serves only as a switch here: the base class receives whether it is non-zero, and a
// shift of 0.
RegistrationUDPServer::RegistrationUDPServer(NetFilter* filter, const std::list<NicAddress>& nics,
                                             AckCache* ack_cache, unsigned short port, unsigned short port_shift,
                                             UdpServerEnv env)
    : AbstractUDPServer("regudp", filter, nics, ack_cache, port, port_shift != 0, 0, "", std::move(env)) {}

bool RegistrationUDPServer::IsAccepted(uint16_t type) { return type == kUdpHeartbeatType || type == kTypeAck; }

void RegistrationUDPServer::HandleRequest(const sockaddr* from, NetMessage* msg, UdpSocket* sock) {
  NetMessage::RespCtx ctx = MakeCtx(from, sock);
  std::string type_name = OpCodes::ToStr(msg->msg_type);
  if (!IsAccepted(msg->msg_type)) {
    if (refused_type_log_.Admit()) LOG(GENERAL, WARN, "Received invalid msg={} from={}", type_name, SocketTk::SockaddrToStr(from));
    return;
  }
  if (!msg->Process(ctx)) LOG(GENERAL, WARN, "Unexpected msg={}", type_name);
}
