// ClusterSim: the stand-in cluster. It listens on 127.0.0.1 TCP ports as a
// management (mgr), metadata (mds) and/or storage (oss) server, takes the
// channel set-up frames of each new connection, decodes every request with
// the project's own message classes, answers from the handlers a test
// registers per message type, and records what it received.
//
// Answers. A request meets, in this order: the scripted fault of its type, or
// else the global one (SimFault); then its handler. A request with no handler,
// or whose frame the factory rejected, is answered with the control response
// (4009) carrying kSimUnhandledCode and is listed in UnexpectedTypes(). Every
// answer carries the request's sequence number. Channel set-up frames
// (kSimOneWayTypes) are recorded and never answered. A request frame of the
// OSD-state type (kSimOsdStateReqType), which no request class decodes, is
// answered without a handler with the result-only 1058 whose result the test
// set for the address the connection reached (SetOsdStateResult; 0 unset).
//
// Ownership: owns its listener threads and, through them, every connection.
// Handlers are copied in and run on connection threads.
//
// Servers of one role. A role's listener (Listen) answers for every server of
// the role that names its port. ListenAsServer gives one server a listener
// of its own, so that requests handed over from server to server reach the
// server they name; handlers tell the servers apart by the port a request
// reached (SimRequest::local_port).
//
// Threading: every public member may be called from any thread while the
// cluster runs, except Listen and Stop, which belong to the owner. Stop (also
// run by the destructor) ends and joins every thread; each join waits at most
// Options::join_ms before the thread is logged as slow.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/SimFault.h"
#include "cluster-sim/SimRequest.h"
#include "cluster-sim/SimRequestFactory.h"
#include "cluster-sim/SimRequestLog.h"

namespace sim {

class SimFullBacklog;
class SimListener;

// The control code of the answer to a request the cluster cannot handle. The
// agent maps it, like every code it does not know, to an internal error.
inline constexpr int32_t kSimUnhandledCode = 2;

// The one-way frames a new connection carries before its requests: direct
// channel switch, channel authentication, peer information.
inline constexpr uint16_t kSimOneWayTypes[] = {4001, 4007, 4011};

// The request type answered by the built-in OSD-state answer, and its
// answer's type.
inline constexpr uint16_t kSimOsdStateReqType = 1057;
inline constexpr uint16_t kSimOsdStateRespType = 1058;

// How the stand-in treats one extra address of a node: listens and answers,
// refuses connections (nothing listens), accepts them and never reads, or
// never answers a connect at all (SimFullBacklog: the connect runs into the
// peer's own time-out).
enum class SimAddrMode : uint8_t { kListen, kRefuse, kSilent, kUnanswered };

// One address a node of `role` is reached at besides 127.0.0.1, on `port`.
struct SimAddress {
  SimRole role = SimRole::kMgr;
  std::string ip;
  uint16_t port = 0;
  SimAddrMode mode = SimAddrMode::kListen;
};

// What a connection does with one recorded request.
struct SimReply {
  // Wait this long first (interrupted by a stop).
  int delay_ms = 0;
  // Close the connection and send nothing.
  bool close = false;
  // The control answer to send (its code and details), instead of resp.
  std::optional<SimFault> control;
  // The handler's answer; null (with no control) sends nothing.
  std::unique_ptr<NetMessage> resp;
};

class ClusterSim {
 public:
  struct Options {
    // The catalogue the requests are decoded with (its kSent rows).
    MessageCreator creator = nullptr;
    // How long a stop waits for each thread before logging it as slow.
    int join_ms = 5000;
  };

  // With the project's catalogue.
  ClusterSim();
  explicit ClusterSim(Options options);
  ~ClusterSim();
  ClusterSim(const ClusterSim&) = delete;
  ClusterSim& operator=(const ClusterSim&) = delete;

  // Listens as `role` on 127.0.0.1:`port` (0: an ephemeral port) and returns
  // the bound port. Throws SocketException when the port cannot be bound and
  // std::invalid_argument when the role already listens.
  uint16_t Listen(SimRole role, uint16_t port = 0);
  // Listens as `role` over RDMA on `port` of every address of the installed
  // RDMA fabric (in process: a fake one) and returns the bound port; a node
  // whose RDMA NIC names that port reaches the role over RDMA. Throws
  // SocketException when the socket cannot be made or bound and
  // std::invalid_argument when the role already listens over RDMA.
  uint16_t ListenRdma(SimRole role, uint16_t port);
  // The bound port of `role`, 0 when it does not listen.
  uint16_t Port(SimRole role) const;
  // The port of the listener that serves node `node_id` of `role` alone,
  // made on an ephemeral port at the first call for that node (also from
  // other threads, while the cluster runs). Throws SocketException when no
  // port can be bound.
  uint16_t ListenAsServer(SimRole role, uint32_t node_id);
  // Serves exactly `addresses` (IPv4 texts) on their ports as their modes
  // say: listeners are made for new addresses, ended for refusing or no
  // longer listed ones, and switched between answering and silence. An
  // address that cannot be bound is skipped with a WARN line. 127.0.0.1 is
  // the role listeners' and is never served here.
  void ServeAddresses(const std::vector<SimAddress>& addresses);
  // Ends every connection and listener. True when each thread ended within
  // the join time. The handlers, faults and records stay.
  bool Stop();

  void SetHandler(uint16_t type, SimHandler handler);
  // Answers the requests of `type` that `accepts` takes with `handler`, and
  // the others as before (with the handler set earlier; none: as unhandled).
  // Lets two tables answer different forms of one request type, whichever
  // is installed first.
  void SetHandlerFor(uint16_t type, std::function<bool(const SimRequest&)> accepts, SimHandler handler);
  void ClearHandler(uint16_t type);
  // The result of the OSD-state answer to requests reaching `ip` (IPv4
  // text); a handler set for the type takes precedence.
  void SetOsdStateResult(const std::string& ip, int32_t result);
  // The fault of `type` replaces any earlier one of that type.
  void SetFault(uint16_t type, SimFault fault);
  // The fault of every type that has none of its own.
  void SetGlobalFault(SimFault fault);
  void ClearFaults();

  // Received requests (channel set-up frames included), in arrival order.
  std::vector<SimRequestPtr> Requests() const { return log_.All(); }
  std::vector<SimRequestPtr> Requests(uint16_t type) const { return log_.OfType(type); }
  // The types of requests answered with kSimUnhandledCode, one entry each.
  std::vector<uint16_t> UnexpectedTypes() const { return log_.Unexpected(); }
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    return log_.WaitForCount(count, timeout);
  }
  // The `index`-th request of `type`, waiting up to `timeout`; null if none.
  SimRequestPtr WaitForRequest(uint16_t type, std::chrono::milliseconds timeout, size_t index = 0) const {
    return log_.WaitFor(type, timeout, index);
  }
  void ClearRecords() { log_.Clear(); }
  // The requests received since the last take (or the start), which are
  // then no longer recorded (SimRequestLog::Take).
  std::vector<SimRequestPtr> TakeRequests() { return log_.Take(); }
  // Connections accepted so far, over all roles.
  uint64_t ConnectionCount() const { return next_conn_id_.load(); }

  // For the connections: records `req` and decides its answer.
  SimReply Dispatch(std::shared_ptr<SimRequest> req);
  const SimRequestFactory& factory() const { return factory_; }
  uint64_t NextConnId() { return ++next_conn_id_; }

 private:
  SimReply Answer(const SimRequest& req, SimHandler handler);
  // Keeps the addresses of mode kUnanswered among `addresses` and, with
  // `make`, makes those it lacks; the others it held are closed. Under
  // servers_mutex_.
  void ServeUnansweredLocked(const std::vector<SimAddress>& addresses, bool make);

  // Constant after construction.
  const Options options_;
  const SimRequestFactory factory_;

  // Owner only (Listen, Stop, Port).
  std::map<SimRole, std::unique_ptr<SimListener>> listeners_;
  std::map<SimRole, std::unique_ptr<SimListener>> rdma_listeners_;

  // Guarded by servers_mutex_.
  std::mutex servers_mutex_;
  std::map<std::pair<SimRole, uint32_t>, std::unique_ptr<SimListener>> server_listeners_;
  std::map<std::pair<std::string, uint16_t>, std::unique_ptr<SimListener>> address_listeners_;
  std::map<std::pair<std::string, uint16_t>, std::unique_ptr<SimFullBacklog>> unanswered_addresses_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::map<uint16_t, SimHandler> handlers_;
  SimFaultBook faults_;
  std::map<std::string, int32_t> osd_state_results_;

  // Thread-safe by themselves.
  SimRequestLog log_;
  std::atomic<uint64_t> next_conn_id_{0};
};

}  // namespace sim
