// SimTaskTable: the stand-in master's background tasks and the handler that
// answers the agent's task requests (1220) from them with 1221, each answer
// carrying the request's op and the task blocks it concerns.
//
// By the request's operation:
//   1 create     stores the record under the next task id (ids from 1, never
//                reused), status Wait, no agent; answers it
//   2 delete     removes the task of that id; DontExist (8) when unknown or
//                of another type
//   3 list       every task of the record's type and load_id (load_id 0:
//                of every load)
//   4 update     stores the reported record over the task of its id;
//                DontExist when unknown, Abort (43) once it was aborted;
//                every reported record is kept in arrival order
//   5 fetch      the waiting task of the record's type with the smallest id,
//                now Running and given to the record's agent_id; an empty
//                answer when none waits
//   6 abort      marks a waiting or running task Abort; DontExist when
//                unknown, NotSupported (29) when it already ended (Success,
//                Failed or Abort)
//   7 reconnect  records the engine (type, agent); OK
//   others       InvalidArgument (20)
// Every answer's result can be scripted per operation; a scripted answer
// changes nothing.
//
// Threading: every member may be called from any thread; one mutex guards
// the tasks. The handler runs on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/records/TaskRecord.h"

namespace sim {

class SimTaskTable {
 public:
  // Replaces the tasks when the seeds differ from the last ones (an id of 0
  // takes the next one), so that a description applied again for another
  // reason keeps what requests changed.
  void Seed(const std::vector<task::Task>& tasks);
  // Adds a task as if created, keeping its status (a zero id takes the next
  // one); answers its id.
  uint64_t Add(task::Task task);
  std::map<uint64_t, task::Task> Tasks() const;
  std::optional<task::Task> Get(uint64_t id) const;
  // The engines that reconnected, (type, agent) in arrival order.
  std::vector<std::pair<task::TaskType, uint32_t>> Reconnects() const;
  // The records of every update received, scripted answers included, in
  // arrival order.
  std::vector<task::Task> Updates() const;

  SimResultScript& script() { return script_; }
  // Appends a line per create, fetch and update received to the file at
  // `path` ("" stops): "<op> id=.. type=.. op=.. status=.. load_id=..
  // total=.. success=.. failed=.. end=.. at_ms=..", at_ms the wall-clock
  // arrival, so that tests outside the process see each report arrive.
  void SetRequestLog(std::string path);

  // Registers the handler on `cluster`; the table must outlive it.
  void Install(ClusterSim& cluster);
  std::unique_ptr<NetMessage> TaskOp(const SimRequest& req);

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint64_t, task::Task> tasks_;
  uint64_t next_id_ = 1;
  std::vector<std::pair<task::TaskType, uint32_t>> reconnects_;
  std::vector<task::Task> seeded_;
  std::vector<task::Task> updates_;
  std::string request_log_;

  // Thread-safe by itself.
  SimResultScript script_;

  // With mutex_ held.
  uint64_t AddLocked(task::Task task);
  void LogLocked(const char* what, const task::Task& record) const;
};

}  // namespace sim
