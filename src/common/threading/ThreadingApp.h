// ThreadingApp: what the threading machinery needs of the application object
// and of its configuration. The application implements it; a thread reaches it
// through Thread::CurrentApp(). The configuration values have no default: an
// application must serve them. The other operations have harmless defaults
// for threads built without one (tools, tests).
//
// Threading: called from any thread, concurrently; implementations must be
// thread-safe.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class WorkInfo;
class Worker;

class ThreadingApp {
 public:
  virtual ~ThreadingApp() = default;

  // A module thread caught `e`: log it and stop the application in order.
  virtual void HandleModuleException(std::exception& e) = 0;

  // The CIDR text of a CIDR id; "" when the id names none.
  virtual std::string IdToCidr(int /*id*/) { return ""; }

  // Keeps a weak reference to a worker's record of the work it runs, for the
  // table of running works.
  virtual void RegisterWorkInfo(std::weak_ptr<WorkInfo> /*info*/) {}

  // Starts a worker created while the application runs (a pool grown at run
  // time). The base only logs that it should not have been reached: the
  // worker then stays unstarted.
  virtual void StartWorker(Worker* worker);

  // Dynamic configuration values read by the workers for every work
  // (queue_threshold_ms, calc_threshold_ms). The application reads them
  // from its configuration; there is no built-in stand-in.
  virtual uint64_t QueueThresholdMs() = 0;
  virtual uint64_t CalcThresholdMs() = 0;
  // Read by the work queues' fetches for the delay-skip rule
  // (resync_oplog_delay_ignore_readonly_io).
  virtual bool ResyncOplogDelayIgnoreReadonlyIo() = 0;
};
