// ConfigTk: checks of a configuration key and value meant for the nodes of
// one type, with a reason for every refusal, and the range test they share;
// and the resizing of a pool of workers while the process runs.
//
// Threading: the checks are stateless; any thread, several calls at once.
// Each call builds its own catalogue on the calling thread. The pool
// functions run on the caller's thread and keep no state, but the pool list
// and the garbage list are not locked: never two calls on one pool at once.
// The calling thread may itself be a worker of the pool (a work resizing its
// own pool); the scans never stop it.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/threading/WorkerArgs.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

class MultiWorkQueue;
class Thread;
class Worker;

class ConfigTk {
 public:
  // A code and, when it is not OK, a text for the administrator; the text is
  // empty with OK.
  using CheckResult = std::pair<LormErr, std::string>;

  // Whether `key` may be set to `value` on nodes of `type`. With `check`:
  // at run time, so the key must exist and be dynamic, the value must have
  // the item's form and pass the key's range rule; without: only whether the
  // key exists. Metadata servers, storage servers and the agent are judged
  // against their catalogue built at its defaults, management servers by the
  // range rules alone; clients and unknown types are refused (NotSupported).
  // The catalogue's format check may normalise `value` in place. A refusal
  // is a result; only a failure to build a catalogue throws. The value of a
  // secret key never appears in the text.
  [[nodiscard]] static CheckResult CheckKeyValueValid(NodeType type, const std::string& key, std::string& value,
                                                      bool check);

  // Asks the master management node of the calling thread's application
  // for the configuration set of node type `type` and node id `id`: true
  // when `out` now holds the whole set; false, with `out` unchanged and one
  // WARN line, when there is no master (also when the thread has no
  // application), the exchange failed or the server refused. Defined by the
  // application layer (app/ConfigTkDownload.cc), which holds the master
  // lookup and the exchange; link lorm_app to call it.
  [[nodiscard]] static bool DownloadConfigMap(NodeType type, unsigned int id, std::map<std::string, std::string>& out);

  // OK when min <= value <= max, leaving `message` alone; otherwise
  // InvalidArgument and `message` becomes "Value must in [min, max], but curr
  // is value". Instantiated for unsigned int.
  template <typename T>
  [[nodiscard]] static LormErr RangeCheck(T value, T min, T max, std::string& message);

  // Pool resizing. A worker belongs to the pool of `args` when it serves the
  // same queue object (an expired reference counts as none) with the same
  // work type; others in the list are passed over. Worker number k is named
  // from the name format with k + 1. Removed workers go to `garbage`, which
  // the caller later hands to JoinThreadList.

  // The number of the pool's workers in the list, whatever their state.
  static int QueryWorkers(WorkerArgs& args);
  // The number of active workers; adds the stopped ones to `stopped`, those
  // asked to finish to `finishing`, and raises `largest` to the largest
  // worker number of the pool.
  static int QueryWorkers(WorkerArgs& args, int& stopped, int& finishing, int& largest);
  // Withdraws the finish requests of up to `count` workers, from the front;
  // answers how many were withdrawn.
  static int ResumeWorkers(WorkerArgs& args, int& count);
  // Creates and starts (through the application's StartWorker) the workers
  // numbered `from` up to target - 1 and appends them to the list.
  static void IncreaseWorkers(WorkerArgs& args, unsigned int from);
  // Creates `count` workers numbered largest + 1 to largest + count.
  static void IncreaseWorkers(WorkerArgs& args, int count, int largest);
  // Stops a worker now and wakes it; null is skipped. A worker whose queue
  // is gone only gets the stop flag.
  static void StopWorker(Worker* worker);
  // Asks a worker to stop after its current work and wakes it, whether or
  // not it had been asked before. False for null and when the request was
  // pending already or the worker is stopping. A worker whose queue is gone
  // gets the request and no wake-up.
  static bool FinishAndStop(Worker* worker);
  // Stops up to `count` workers now, from the back, and moves them to
  // `garbage`.
  static void ScanWorkersForMgr(WorkerArgs& args, int count, std::list<Thread*>& garbage);
  // Moves the stopped workers to `garbage` and asks up to `count` others,
  // from the back, to finish.
  static void ScanWorkers(WorkerArgs& args, int count, std::list<Thread*>& garbage);
  // Brings the pool to its target; surplus workers stop at once.
  static void DynamicAdjustWorkersForMgr(WorkerArgs& args, std::list<Thread*>& garbage);
  // Brings the pool to its target: pending finish requests are withdrawn
  // before new workers are made; surplus workers stop after their current
  // work and are collected by a later call.
  static void DynamicAdjustWorkers(WorkerArgs& args, std::list<Thread*>& garbage);
  // How long the stop waits for one module in all before it gives up on it.
  static constexpr std::chrono::milliseconds kModuleStopLimit{30000};
  // The function the lines of a module wait name unless the caller names
  // another: operators look for it in the log.
  static constexpr const char* kModuleWaitFunction = "WaitForModuleTermination";
  // The stop's wait for one module named `name`, where `ended(limit)` waits
  // at most `limit` for its end and answers whether it came: 2000 ms
  // without a word; when it still runs, warns "Waiting for module={} to
  // stop" and waits up to `limit` in all, then warns "module={} stopped" and
  // answers true, or logs ERR "module={} did not stop within {} ms" and
  // answers false -- so that no single module holds the stop for ever. The
  // lines name `log_function`, a literal (the application's join of the
  // recycle loop names its own).
  static bool WaitForModuleStop(const std::string& name, const std::function<bool(std::chrono::milliseconds)>& ended,
                                std::chrono::milliseconds limit = kModuleStopLimit,
                                const char* log_function = kModuleWaitFunction);
  // WaitForModuleStop for a thread, by timed joins: false when it still
  // runs after `limit` (it is then not joined). Null, or a thread joined
  // before, answers true at once. Throws std::system_error when a timed join
  // fails for another reason than the time running out.
  static bool WaitForModuleTermination(Thread* thread, std::chrono::milliseconds limit = kModuleStopLimit,
                                       const char* log_function = kModuleWaitFunction);
  // Joins every thread of `garbage` in order, then destroys each and sets its
  // entry to null; the caller clears the list. A thread must have ended
  // before it is destroyed, so these joins have no limit: 2000 ms without a
  // word, then "Waiting for module={} to stop", the join and "module={}
  // stopped", named as the module wait's (a pool being resized, not the
  // stop, which has its own bound).
  static void JoinThreadList(std::list<Thread*>& garbage);
  // Brings a list of owned workers to `count`: new ones are named `prefix`
  // followed by their position from 1 and started (a failing start throws,
  // the new worker is destroyed); surplus ones are stopped from the back,
  // joined and destroyed before the call returns.
  static void AdjustWorkersOutApp(unsigned int count, std::string prefix, std::weak_ptr<MultiWorkQueue> queue,
                                  QueueWorkType type, std::list<std::unique_ptr<Worker>>& workers);
};
