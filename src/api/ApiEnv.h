// ApiEnv: what the management API's services need of the application: the
// API request queue their works go to with the bound of the calls that may
// wait for them, the peer of the access-rule works, the environment every other
// request work runs in (WorkEnv), and the statistics the work-less services
// read.
// The application implements it; tests give their own.
//
// Threading: called from the gRPC request threads, many at once; the objects
// handed out outlive the GrpcServer and are thread-safe themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

class ApiCallBound;
class ClientAccessPeer;
class MultiWorkQueue;
class Node;
class SlaDataRequestor;
class StatsOperator;
struct WorkEnv;

class ApiEnv {
 public:
  virtual ~ApiEnv() = default;

  // The queue of API request works (direct works, served by its workers).
  virtual MultiWorkQueue& ApiWorkQueue() = 0;
  // The calls waiting for their works in that queue, with the bound beyond
  // which a call is refused at once.
  virtual ApiCallBound& ApiCalls() = 0;
  // The agent's and the master's side of the access-rule works.
  virtual ClientAccessPeer& AccessPeer() = 0;
  // The stores, map holders, master and queues the request works use.
  virtual const WorkEnv& Works() = 0;
  // The client-statistics requestors and the SLA map the statistics services
  // read; null while the application has none.
  virtual StatsOperator* getClientStatsOperator() const { return nullptr; }
  virtual SlaDataRequestor* sla_data_requestor() const { return nullptr; }
  // The queue of the works that a request work fans out to; empty while
  // the application has none.
  virtual std::weak_ptr<MultiWorkQueue> SubWorkQueue() { return {}; }
  // The agent's own node, shared with the works that hold it; null while
  // none exists.
  virtual std::shared_ptr<Node> RefLocalNode() { return nullptr; }

  // The clock a call's deadline is measured on while it waits for its work:
  // the system clock, gRPC's own; tests move theirs to make a waiting call's
  // deadline pass.
  using DeadlineClock = std::chrono::system_clock::time_point (*)();
  static std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }
  virtual DeadlineClock CallDeadlineClock() { return &SystemNow; }
};
