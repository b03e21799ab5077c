#include "cluster-sim/SimConnection.h"

#include <poll.h>

#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "cluster-sim/ClusterSim.h"
#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/OpCodes.h"
#include "net/rdma/RDMASocket.h"
#include "net/sock/StandardSocket.h"

namespace sim {

namespace sim_connection {
namespace {

// The IPv4 address text a TCP connection was accepted on; "" otherwise.
std::string LocalIpOf(Socket& sock) {
  if (!dynamic_cast<StandardSocket*>(&sock)) return "";
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (getsockname(sock.GetFD(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) {
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) ? text : "";
}

}  // namespace
}  // namespace sim_connection

SimConnection::SimConnection(ClusterSim& cluster, SimRole role, uint16_t local_port, uint64_t conn_id,
                             std::unique_ptr<Socket> sock)
    : Thread(std::string("SimConn-") + SimRoleToStr(role) + "-" + std::to_string(conn_id)),
      cluster_(cluster),
      role_(role),
      local_port_(local_port),
      conn_id_(conn_id),
      sock_(std::move(sock)) {}

SimConnection::~SimConnection() = default;

void SimConnection::Run() {
  try {
    // An RDMA send gives up by itself once the peer stops taking messages.
    if (auto* tcp = dynamic_cast<StandardSocket*>(sock_.get())) {
      tcp->SetSendTimeo(kSendTimeoutSecs);
      // An answer longer than a segment would otherwise hold its tail back
      // until the agent acknowledges the head, which it may delay.
      if (!tcp->is_datagram() && tcp->family() != AF_UNIX) {
        try {
          tcp->SetTcpNoDelay(true);
        } catch (const SocketException& e) {
          LOG(COMMUNICATION, DBG, "Sim connection keeps Nagle peer={} err='{}'", sock_->peer_name(), e.what());
        }
      }
    }
    // An accepted connection keeps its local address: asked once, not per
    // request.
    local_ip_ = sim_connection::LocalIpOf(*sock_);
    while (!IsTerminating()) {
      bool ready = false;
      try {
        ready = WaitForData();
      } catch (const SocketInterruptedPollException&) {
        continue;
      }
      if (!ready) continue;
      MsgLib::RecvBuf recv = MsgLib::RecvMsgBuf(sock_.get(), RpcTimeoutCfg{kFrameRecvMs, false, true});
      // An oversized or undersized frame leaves the stream unreadable.
      if (!recv.buf) break;
      std::vector<char> frame(recv.buf.get(), recv.buf.get() + recv.len);
      if (!Serve(std::move(frame))) break;
    }
  } catch (const SocketException& e) {
    LOG(COMMUNICATION, DBG, "Sim connection ended peer={} err='{}'", sock_->peer_name(), e.what());
  }
  sock_.reset();
  finished_ = true;
}

bool SimConnection::WaitForData() {
  auto* rdma = dynamic_cast<RDMASocketImpl*>(sock_.get());
  if (!rdma) return static_cast<StandardSocket&>(*sock_).WaitForIncomingData(kPollMs);
  // The completion channel wakes the poll; the check takes its event and
  // says whether a message is there (it throws once the peer is gone).
  if (rdma->NonblockingRecvCheck() == 1) return true;
  pollfd pfd{rdma->GetFD(), POLLIN, 0};
  if (poll(&pfd, 1, kPollMs) <= 0) return false;
  return rdma->NonblockingRecvCheck() == 1;
}

bool SimConnection::Serve(std::vector<char> frame) {
  auto req = std::make_shared<SimRequest>();
  req->received = std::chrono::steady_clock::now();
  req->role = role_;
  req->peer = sock_->peer_name();
  req->conn_id = conn_id_;
  req->local_port = local_port_;
  req->local_ip = local_ip_;
  NetMessageHeader header = NetMessageHeader::Decode(frame.data(), frame.size());
  req->msg_type = header.msg_type;
  req->sequence = header.sequence;
  req->frame = std::move(frame);
  // Decoded from the record's own frame: the message's views point into it.
  std::unique_ptr<NetMessage> msg = cluster_.factory().CreateMessage(req->frame.data(), req->frame.size());
  if (msg->msg_type != 0) req->msg = std::move(msg);

  SimReply reply = cluster_.Dispatch(std::move(req));
  if (reply.close) return false;
  if (reply.delay_ms > 0 && WaitForTerminate(std::chrono::milliseconds(reply.delay_ms))) return false;
  if (reply.control) {
    // Built here, where the details text stays put for the encoding.
    SpecialRespMsg control;
    control.int_value = reply.control->code;
    control.text_value = StrView::Of(reply.control->details);
    Send(control, header.sequence);
  } else if (reply.resp) {
    Send(*reply.resp, header.sequence);
  }
  return true;
}

void SimConnection::Send(NetMessage& resp, uint64_t sequence) {
  resp.sequence = sequence;
  std::vector<char> frame = MsgLib::CreateMsgBuf(resp);
  sock_->Send(frame.data(), frame.size(), 0);
}

}  // namespace sim
