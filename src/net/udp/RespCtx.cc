// The response context's operations need the socket layer, which the message
// base does not link; they live with the servers that build the contexts.
#include <netinet/in.h>

#include "common/toolkit/Log.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessage.h"
#include "net/msg/OpCodes.h"
#include "net/sock/Socket.h"
#include "net/sock/SocketTk.h"

std::string NetMessage::RespCtx::peer_name() const {
  if (peer_addr) return SocketTk::SockaddrToStr(peer_addr);
  return sock ? sock->peer_name() : std::string();
}

void NetMessage::RespCtx::SendResponse(const NetMessage& resp) const {
  if (!sock || !resp_buf) return;
  uint32_t len = MsgLib::EncodeFrameInto(resp, resp_buf, resp_buf_size);
  if (len == 0) {
    LOG(COMMUNICATION, ERR, "Response does not fit the response buffer. msg_type={}, peer={}",
        OpCodes::ToStr(resp.msg_type), peer_name());
    return;
  }
  if (peer_addr) {
    socklen_t addr_len = peer_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sock->Sendto(resp_buf, len, 0, peer_addr, addr_len);
  } else {
    sock->Send(resp_buf, len, 0);
  }
}
