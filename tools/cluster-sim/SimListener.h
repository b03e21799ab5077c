// SimListener: the accepting thread of one role of the stand-in cluster. It
// owns the listening socket and one SimConnection per accepted connection,
// reaps finished connections as it goes, and stops and joins all of them
// when it stops itself. The listening socket is TCP on 127.0.0.1, or RDMA
// on every address of the installed RDMA fabric (in process, the tests'
// fake one), so that the agent's RDMA routes reach the stand-in too.
//
// A datagram side on the same port (heartbeats) would sit beside the
// listening socket here, served by a thread of its own.
//
// Ownership: owns the socket and the connections; the cluster outlives it.
// Threading: constructed and joined by the cluster; TerminateSelf from any
// thread ends it within one poll interval plus the connections' joins.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cluster-sim/SimConnection.h"
#include "cluster-sim/SimRequest.h"
#include "common/threading/Thread.h"
#include "net/sock/Socket.h"

namespace sim {

class ClusterSim;

enum class SimTransport { kTcp, kRdma };

class SimListener : public Thread {
 public:
  static constexpr int kPollMs = 50;

  // Binds `port` (0: an ephemeral port) and listens: TCP on `address`, or
  // RDMA on any address. Throws SocketException when the port cannot be
  // bound.
  SimListener(ClusterSim& cluster, SimRole role, uint16_t port, int join_ms,
              SimTransport transport = SimTransport::kTcp, const IpAddr& address = IpAddr::V4(127, 0, 0, 1));
  ~SimListener() override;

  uint16_t port() const { return port_; }
  // While silent, new connections are accepted and held without a read;
  // leaving silence closes them.
  void SetSilent(bool silent) { silent_.store(silent); }
  // False when a connection did not end within the join time at the stop.
  bool JoinedInTime() const { return joined_in_time_.load(); }

 protected:
  void Run() override;

 private:
  void Reap();
  void StopConnections();

  // Constant after construction.
  ClusterSim& cluster_;
  const SimRole role_;
  const int join_ms_;
  const SimTransport transport_;
  std::unique_ptr<Socket> listen_sock_;
  uint16_t port_ = 0;

  // Used by Run only.
  std::vector<std::unique_ptr<SimConnection>> conns_;
  std::vector<std::unique_ptr<Socket>> held_;

  // Thread-safe by themselves.
  std::atomic<bool> joined_in_time_{true};
  std::atomic<bool> silent_{false};
};

// Stops `thread` and joins it, waiting `join_ms` before it logs the thread as
// slow and waits for it without limit (threads are never left running).
// False when the first wait was not enough.
bool StopAndJoin(Thread& thread, int join_ms);

}  // namespace sim
