// SimUdpMgr: the datagram side of the stand-in management server. It
// answers every HeartbeatRequestMsg (1019) with a heartbeat (1020) that
// announces it as a management server (node type 4) with its id, name, TCP
// port, one NIC and a long-form version text, and can send heartbeats nobody
// asked for, with or without the master flag.
//
// Ownership: owns its socket on 127.0.0.<address_byte> and the given port
// (0: an ephemeral one). Threading: the answering thread is its own; the setters and
// SendHeartbeat may be called from any thread. The destructor stops and
// joins the thread (bounded).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/threading/Thread.h"
#include "net/sock/StandardSocket.h"

namespace sim {

struct SimMgrIdentity {
  uint32_t node_id = 1;
  std::string name = "mgr01";
  uint16_t tcp_port = 0;
  // Product version and the two build fields.
  std::string version_text = "7.3.0.1.20261215.sim";
  bool is_master = true;
};

class SimUdpMgr : public Thread {
 public:
  static constexpr int kPollMs = 20;

  // Binds 127.0.0.<address_byte>:<port>. Throws SocketException.
  explicit SimUdpMgr(SimMgrIdentity identity, uint8_t address_byte = 1, uint16_t port = 0);
  ~SimUdpMgr() override;

  uint16_t port() const { return port_; }
  void SetMaster(bool is_master);
  // Heartbeat requests answered so far.
  uint64_t RequestsAnswered() const { return answered_.load(); }
  // An unasked heartbeat to 127.0.0.1:`to_port`.
  void SendHeartbeat(uint16_t to_port);

 protected:
  void Run() override;

 private:
  void SendHeartbeatTo(const sockaddr* to, socklen_t to_len);

  StandardSocket sock_;
  uint16_t port_ = 0;

  std::mutex identity_mutex_;
  // Guarded by identity_mutex_; the socket's sends also happen under it.
  SimMgrIdentity identity_;

  std::atomic<uint64_t> answered_{0};
};

}  // namespace sim
