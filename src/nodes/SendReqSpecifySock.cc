/*
 * Runs a single request-response exchange on a socket the caller supplies and reduces the outcome
 * to a bool. The request is framed and sent, then the call blocks in the frame receiver; a zero
 * length or a socket exception becomes false.
 */
#include "nodes/SendReqSpecifySock.h"

#include <vector>

#include "common/toolkit/Log.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/sock/Socket.h"
#include "net/sock/SocketExceptions.h"

namespace mc {

bool SendReqSpecifySock(NetMessage* msg, Socket* sock, char* send_buf, unsigned int send_buf_len, char* recv_buf,
                        unsigned int recv_buf_len) {
  try {
    uint32_t received = 0;
    if (send_buf && recv_buf) {
      // Even the answer's header would not fit: nothing to wait for.
      if (recv_buf_len < kNetMessageHeaderSize) return false;
      // A length of 0 means the request was not framed, so the call ends before anything reaches
      // the socket.
      const uint32_t len = MsgLib::EncodeFrameInto(*msg, send_buf, send_buf_len);
      if (len == 0) return false;
      sock->Send(send_buf, len, 0);
      received = MsgLib::RecvMsgBuf(sock, recv_buf, recv_buf_len, kSpecifySockRecvMs);
    } else {
      std::vector<char> frame = MsgLib::CreateMsgBuf(*msg);
      if (frame.empty()) return false;
      sock->Send(frame.data(), frame.size(), 0);
      // Only the length is kept, since the caller learns no more than whether an answer came.
      received = MsgLib::RecvMsgBuf(sock, RpcTimeoutCfg{kSpecifySockRecvMs, false, true}).len;
    }
    // Zero is the receiver's sign that no complete frame came in, as opposed to a socket error,
    // which throws.
    if (received == 0) {
      LOG(GENERAL, WARN, "Failed to receive response from={} local={}", sock->peer_name_, sock->local_conn_addr_);
      return false;
    }
    return true;
  } catch (const SocketConnectException& e) {
    LOG(GENERAL, WARN, "Failed to connect peer={} err={}", sock->peer_name_, e.what());
    return false;
  } catch (const SocketException& e) {
    LOG(GENERAL, WARN, "Failed to send/recv peer={} err={}", sock->peer_name_, e.what());
    return false;
  }
}

}  // namespace mc
