// SimConnection: the thread that serves one accepted connection of the
// stand-in cluster. It reads frame after frame with the project's framing,
// decodes each, lets the cluster record it and decide the answer (handler or
// scripted fault), and writes the answer with the request's sequence number.
//
// The channel set-up frames that precede the requests of a new connection are
// one-way: they are recorded and never answered.
//
// Ownership: owns the socket; the cluster outlives every connection.
// Threading: Run is the only user of the socket. TerminateSelf (any thread)
// ends the thread within one poll interval, or at once from a delayed answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cluster-sim/SimRequest.h"
#include "common/threading/Thread.h"

class Socket;

namespace sim {

class ClusterSim;

class SimConnection : public Thread {
 public:
  // How often a waiting connection looks at its stop flag.
  static constexpr int kPollMs = 50;
  // The longest wait for the rest of a frame once its first bytes arrived.
  static constexpr int kFrameRecvMs = 5000;
  // Send time-out, in whole seconds, so that a peer that stops reading cannot
  // hold the thread.
  static constexpr unsigned kSendTimeoutSecs = 5;

  // `local_port` is the listening port that accepted the connection.
  SimConnection(ClusterSim& cluster, SimRole role, uint16_t local_port, uint64_t conn_id, std::unique_ptr<Socket> sock);
  ~SimConnection() override;

  // True once Run has returned; the owner may then join without waiting.
  bool Finished() const { return finished_.load(); }

 protected:
  void Run() override;

 private:
  // Whether a frame has begun to arrive within kPollMs.
  bool WaitForData();
  // Handles one frame; false when the connection is to be closed.
  bool Serve(std::vector<char> frame);
  void Send(NetMessage& resp, uint64_t sequence);

  // Constant after construction.
  ClusterSim& cluster_;
  const SimRole role_;
  const uint16_t local_port_;
  const uint64_t conn_id_;
  // Used by Run only.
  std::unique_ptr<Socket> sock_;
  // The IPv4 address the connection was accepted on ("" for others).
  std::string local_ip_;

  // Thread-safe by itself.
  std::atomic<bool> finished_{false};
};

}  // namespace sim
