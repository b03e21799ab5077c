// The response context's operations need the socket layer, which the message
// base does not link; they live with the servers that build the contexts.
#include <netinet/in.h>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Time.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessage.h"
#include "net/msg/OpCodes.h"
#include "net/sock/Socket.h"
#include "net/sock/SocketTk.h"

namespace {

// A send slower than this is logged.
constexpr uint32_t kSlowSendMs = 1000;

}  // namespace

std::string NetMessage::RespCtx::peer_name() const {
  if (peer_addr) return SocketTk::SockaddrToStr(peer_addr);
  if (!sock) return std::string();
  return fmt::format("{}.{}.{}.{}", NodeTypeToStr(sock->peer_node_type_), sock->peer_node_id_, sock->peer_name(),
                     sock->GetFD());
}

void NetMessage::RespCtx::SendResponse(const NetMessage& resp) const {
  if (!sock || !resp_buf) return;
  uint32_t len = MsgLib::EncodeFrameInto(resp, resp_buf, resp_buf_size);
  if (len == 0) {
    // There is no second pass: an answer must fit the receiver's buffer.
    LOG(GENERAL, ERR, "Failed to encode msg={}", OpCodes::ToStr(resp.msg_type));
    return;
  }
  // One call for both kinds of request: a stream socket ignores the null
  // address, so its failures and slow sends read as a datagram's do.
  const socklen_t addr_len =
      peer_addr && peer_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const timespec start = coarse_clock();
  sock->Sendto(resp_buf, len, 0, peer_addr, addr_len);
  const uint32_t used_ms = Time::MillisBetween(start, coarse_clock());
  if (used_ms > kSlowSendMs)
    LOG(GENERAL, INFO, "Sendto used={}ms peer={} msg={} msg_len={}", used_ms, peer_name(),
        OpCodes::ToStr(resp.msg_type), len);
}
