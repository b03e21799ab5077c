// TaskCluster: the stand-in with a namespace and its task table, for
// in-process tests of the task operations, the Task service's works and
// the service itself. One metadata server (11) holds the directories: /plain
// (no link, no tiering), /linked (bucket link 5), /tiered (tiering 6); the
// agent's side is NamespaceCluster's, its clock records the pauses of the
// retries instead of sleeping.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <memory>
#include <string>

#include "cluster-sim/SimTaskTable.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/task/TaskOpMsg.h"
#include "task/TaskOps.h"

namespace tasktest {

class TaskCluster : public nstest::NamespaceCluster {
 public:
  static constexpr uint32_t kLink = 5;
  static constexpr uint32_t kTiering = 6;

  TaskCluster() {
    AddMds(11);
    Dir("/plain", 11);
    Dir("/linked", 11);
    desc.entries.back().bucket_link_id = kLink;
    Dir("/tiered", 11);
    desc.entries.back().tiering_id = kTiering;
    Apply();
  }

  sim::SimTaskTable& table() { return state.tasks(); }
  std::shared_ptr<task::TaskOps> Ops() { return std::make_shared<task::TaskOps>(Env().Map(), nullptr, clock); }
  // The task requests the stand-in received.
  size_t SentTaskOps() const { return cluster.Requests(task::TaskOpMsg::kType).size(); }
  // Every answer of the master to `op` carries `result`.
  void Answer(task::TaskMsgOp op, LormErr result) {
    table().script().Set(task::TaskOpMsg::kType, static_cast<int32_t>(op), result);
  }
};

inline task::Task TaskOf(task::TaskType type, task::TaskOp op, uint32_t load_id, const std::string& path) {
  task::Task t;
  t.type = type;
  t.op = op;
  t.load_id = load_id;
  t.path = path;
  return t;
}

}  // namespace tasktest
