// The channel set-up of a new connection: socket options before and after the
// connect, the bind to a local NIC, and the one-way channel frames.
#include <cstring>
#include <vector>

#include <sys/socket.h>

#include "common/toolkit/Log.h"
#include "net/messages/channel/ChannelMsgs.h"
#include "net/rdma/RDMASocket.h"
#include "net/msg/MsgFrame.h"
#include "net/sock/StandardSocket.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"

namespace {
// Sends one complete frame and reads nothing back: the peer does not answer
// set-up frames. A send failure reaches the connect as a failed route.
void SendChannelFrame(Socket* s, const NetMessage& msg) {
  std::vector<char> frame = MsgLib::CreateMsgBuf(msg);
  s->Sendto(frame.data(), frame.size(), 0, nullptr, 0);
}
}  // namespace

void NodeConnPool::ApplySocketOptionsPreConnect(RDMASocket* s) {
  PoolSettings settings = env_.Settings();
  s->SetBuffers(settings.rdma_buf_num, settings.rdma_buf_size);
  s->SetTypeOfService(static_cast<uint8_t>(settings.rdma_tos & 0xff));
}

void NodeConnPool::ApplySocketOptionsPreConnect(StandardSocket* s) {
  s->SetSoRcvBuf(static_cast<int>(env_.Settings().tcp_buf_size));
}

void NodeConnPool::ApplySocketOptionsConnected(StandardSocket* s) {
  try {
    s->SetTcpCork(false);
  } catch (const SocketException&) {
    LOG(GENERAL, INFO, "Failed to disable TcpCork");
  }
  try {
    s->SetTcpNoDelay(true);
  } catch (const SocketException&) {
    LOG(GENERAL, INFO, "Failed to enable TcpNoDelay");
  }
  try {
    s->SetSoKeepAlive(true);
  } catch (const SocketException&) {
    LOG(GENERAL, INFO, "Failed to enable SoKeepAlive");
  }
  if (s->family() != AF_INET && s->family() != AF_INET6) return;
  PoolSettings settings = env_.Settings();
  try {
    s->SetSendTimeo(settings.timeout_sock_send);
    s->SetRecvTimeo(settings.timeout_sock_recv);
  } catch (const SocketException&) {
    LOG(GENERAL, WARN, "Failed to set send/recv timeout");
  }
}

void NodeConnPool::BindToLocalNic(Socket* s, NicAddress* local) {
  if (!local) return;
  if (auto* rdma = dynamic_cast<RDMASocketImpl*>(s)) {
    in_addr_t ipv4 = 0;
    std::memcpy(&ipv4, local->ip.addr, sizeof(ipv4));
    rdma->BindToAddr(ipv4, 0);
    return;
  }
  if (auto* standard = dynamic_cast<StandardSocket*>(s)) standard->Bind(local->ip, 0);
}

void NodeConnPool::AuthChannel(Socket* s) {
  // The value is a secret: it goes on the wire only, never into a log line.
  AuthenticateChannelMsg msg(static_cast<int64_t>(env_.Settings().conn_auth_hash));
  SendChannelFrame(s, msg);
}

void NodeConnPool::MakeChannelIndirect(Socket* s) {
  SetChannelDirectMsg msg(0);
  SendChannelFrame(s, msg);
}

void NodeConnPool::SetPeerInfo(Socket* s, const Node* node) {
  PeerInfoMsg msg(node->node_type, node->num_id);
  SendChannelFrame(s, msg);
}
