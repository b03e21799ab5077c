/*
 * Answers heartbeat requests on a loopback UDP socket from a polling thread. The loop decodes each
 * datagram's header and replies to the sender's address; SendHeartbeat takes the same sending path
 * to a loopback port. Both build the message from one identity under its mutex, so a SetMaster
 * call shows in the next heartbeat built.
 */
#include "cluster-sim/SimUdpMgr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <vector>

#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/NetMessageHeader.h"

namespace sim {

namespace {
constexpr uint16_t kHeartbeatRequest = 1019;
}

SimUdpMgr::SimUdpMgr(SimMgrIdentity identity, uint8_t address_byte, uint16_t port)
    : Thread("sim-udp-mgr"),
      sock_(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {}),
      identity_(std::move(identity)) {
  sock_.Bind(IpAddr::V4(127, 0, 0, address_byte), port);
  // With port 0 the kernel picks the port, so it is read back for port() and the announced
  // udp_port.
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  getsockname(sock_.GetFD(), reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
}

SimUdpMgr::~SimUdpMgr() {
  // Run uses the socket and the identity, so the thread is stopped before those members are
  // destroyed.
  TerminateSelf();
  TimedJoin(5000);
}

void SimUdpMgr::SetMaster(bool is_master) {
  std::lock_guard<std::mutex> lock(identity_mutex_);
  identity_.is_master = is_master;
}

void SimUdpMgr::SendHeartbeat(uint16_t to_port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(to_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SendHeartbeatTo(reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void SimUdpMgr::SendHeartbeatTo(const sockaddr* to, socklen_t to_len) {
  // Held through the send, so heartbeats from the answering thread and from callers leave one at a
  // time.
  std::lock_guard<std::mutex> lock(identity_mutex_);
  HeartbeatMsg hb;
  hb.feature_flags = HeartbeatMsg::kIpv6Nics | HeartbeatMsg::kWithVersion;
  hb.node_type = 4;
  hb.node_id = identity_.node_id;
  hb.node_name = identity_.name;
  hb.version_text = identity_.version_text;
  hb.version_word = 0x04070300;
  hb.is_master = identity_.is_master;
  hb.udp_port = port_;
  hb.tcp_port = identity_.tcp_port;
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  nic.SetName("lo");
  hb.nic_list.push_back(nic);
  std::vector<char> frame = MsgLib::CreateMsgBuf(hb);
  sock_.Sendto(frame.data(), frame.size(), 0, to, to_len);
}

void SimUdpMgr::Run() {
  char buf[65536];
  while (!IsTerminating()) {
    try {
      // The timeout leads back to the loop condition, so an idle thread still notices termination.
      if (!sock_.WaitForIncomingData(kPollMs)) continue;
      sockaddr_storage from{};
      socklen_t from_len = sizeof(from);
      int64_t n = sock_.Recvfrom(buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      NetMessageHeader header = NetMessageHeader::Decode(buf, static_cast<size_t>(n));
      if (header.msg_type != kHeartbeatRequest) continue;
      SendHeartbeatTo(reinterpret_cast<const sockaddr*>(&from), from_len);
      // Counted after the send, so a peer can hold its answer before the count rises.
      ++answered_;
    } catch (const SocketException&) {
      // A failed receive or answer loses one datagram; the peer asks again.
    }
  }
}

}  // namespace sim
