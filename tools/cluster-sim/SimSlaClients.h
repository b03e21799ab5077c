// SimSlaClients: the stand-in's file-system clients as the agent's SLA
// collection sees them. Each client node whose description port is "own"
// gets a UDP socket of its own at its address; a GetSlaInfoMsg (2133) that
// reaches it is answered, to the sender, with a GetSlaInfoRespMsg (2134)
// holding the client's sla records of the current description. Answering
// from the client's own address matters: the agent takes SLA answers only
// from the addresses of clients it knows.
//
// Ownership: owns the sockets; reads the state, which outlives it.
// Threading: one answering thread ("sim-sla-clients") polls every socket;
// PortFor may be called from any thread (the description watcher's). The
// destructor stops and joins the thread (bounded).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cluster-sim/SimClusterState.h"
#include "common/threading/Thread.h"
#include "net/sock/StandardSocket.h"

namespace sim {

class SimSlaClients : public Thread {
 public:
  static constexpr int kPollMs = 20;

  explicit SimSlaClients(const SimClusterState& state);
  ~SimSlaClients() override;

  // The UDP port client `id` answers on at `address` (an IPv4 text), bound
  // at the first call for that pair and kept while the stand-in runs; 0
  // when it cannot be bound.
  uint16_t PortFor(uint32_t id, const std::string& address);
  // Requests answered so far.
  uint64_t RequestsAnswered() const { return answered_.load(); }

 protected:
  void Run() override;

 private:
  struct Client {
    uint32_t id = 0;
    std::unique_ptr<StandardSocket> sock;
    uint16_t port = 0;
  };

  void AnswerOne(Client& client);

  const SimClusterState& state_;

  std::mutex mutex_;
  // Guarded by mutex_; sockets are never removed while the thread runs.
  std::map<std::pair<uint32_t, std::string>, std::shared_ptr<Client>> clients_;

  std::atomic<uint64_t> answered_{0};
};

}  // namespace sim
