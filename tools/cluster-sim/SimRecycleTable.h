// SimRecycleTable: the stand-in's recycle bins, recycle tasks and recycled
// entries, and the handlers that answer the agent's recycle requests from
// them.
//
// Management role:
//   1198 (bins), by op:
//     0 create   stores the record under the next free id (never 0) and
//                answers it; AlreadyExist (7) for a path already a bin
//     1 list     id 0: every bin; another id: that one (none when unknown)
//     2 delete   removes the bin; DontExist (8) for an unknown id
//     3 update   stores the record over the one of its id; DontExist
//     4 enable, 5 disable   switch the bin; DontExist
//     others     InvalidArgument (20)
//   1208 (tasks), by op:
//     0 create   stores the task under the next key (its task_id), in the
//                queue
//     1 list     the bin's tasks; with the in-flight flag those queued or
//                in flight only
//     2 update   stores the reported task over the one of its task_id
//                (state, counters, times); DontExist for an unknown one,
//                Abort (43) once the task was aborted
//     3 fetch    every queued task, now in flight and given to the asking
//                agent; an empty map when none
//     4 abort    marks the task aborted; DontExist for an unknown one
//     others     InvalidArgument
// Metadata role, the answer of 1200 carrying Linux error numbers:
//   1200 op 101  the page after `last` (RecycleCompare order; with `prev`
//                the page before it, an empty `last` then meaning the
//                end) of the bin's recycled entries held by the target the
//                request reached whose path begins with `prefix` and with
//                the record's path (a directory listing), at most `num`
//                and at most kPage entries; EINVAL (22) for other ops. The
//                target is the metadata server, or on a mirrored root the
//                mirror group whose primary it is; each target can answer
//                late (SetTargetDelay) or with a scripted result
//                (SetTargetResult), so pages of several targets differ
//   1204         removes the bin's entry of that entry id; DontExist (8)
//                when the bin holds none
//   2197         removes the recycled entry of the carried entry id and
//                records the path it went back to; DontExist when none
// Every answer's result can be scripted per type and operation (the op of
// 1198, 1208 and 1200; SimResultScript::kAnyOp for 1204 and 2197); a
// scripted answer changes nothing.
//
// Threading: every member may be called from any thread; one mutex guards
// the state. Handlers run on the cluster's connection threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/recycle/RecycleTask.h"

namespace sim {

// One recycled entry of a bin, held by one metadata server.
struct SimRecycledEntry {
  uint32_t bin = 0;
  // The listing key.
  std::string key;
  // The listing target that holds it: its metadata node, or on a mirrored
  // root (SimClusterDesc::mds_root_mirrored) its mirror group.
  uint32_t node = 0;
  recycle::RecycleKv kv;

  bool operator==(const SimRecycledEntry&) const = default;
};

class SimRecycleTable {
 public:
  static constexpr int32_t kEINVAL = 22;
  // The largest page of recycled entries.
  static constexpr uint32_t kPage = 100;

  // Replaces the bins (by id). Tasks and entries are replaced only when
  // their seeds differ from the last ones, so that a description that is
  // applied again for another reason keeps the tasks' progress.
  void Seed(const std::vector<recycle::Recycle>& bins, const std::vector<recycle::RecycleTask>& tasks,
            const std::vector<SimRecycledEntry>& entries);
  // Scripts the described results (SimClusterDesc::recycle_results and
  // recycled_target_results) for every answer, after taking back those of
  // the last seed; results scripted otherwise stay.
  using DescribedResults = std::map<std::pair<uint16_t, int32_t>, int32_t>;
  void SeedResults(const DescribedResults& results, const std::map<uint32_t, int32_t>& target_results);
  recycle::RecycleMap Bins() const;
  // Adds a task as if created (a task_id of 0 takes the next key); answers
  // its key.
  uint32_t AddTask(recycle::RecycleTask task);
  std::map<uint32_t, recycle::RecycleTask> Tasks() const;
  // The task as last stored (created, fetched or reported).
  std::optional<recycle::RecycleTask> Task(uint32_t key) const;
  // Marks the task aborted, as an abort request does; false when unknown.
  bool Abort(uint32_t key);
  void AddEntry(SimRecycledEntry entry);
  std::vector<SimRecycledEntry> Entries() const;
  // The paths files were re-made at, in order.
  std::vector<std::string> Recovered() const;

  SimResultScript& script() { return script_; }
  // Each listing that reaches `target` is answered `delay` later; the delay
  // is spent in the handler, on the target's connection thread.
  void SetTargetDelay(uint32_t target, std::chrono::microseconds delay);
  // The next `times` listings that reach `target` (every one while
  // negative; 0 clears) answer `result` (a Linux error number) and no
  // entries.
  void SetTargetResult(uint32_t target, int32_t result, int times = -1);

  // Registers the handlers on `cluster`; `node_at(port)` names the listing
  // target behind a port (the metadata server, or its mirror group). The table must outlive the cluster.
  void Install(ClusterSim& cluster, std::function<std::optional<uint32_t>(uint16_t port)> node_at);

  std::unique_ptr<NetMessage> BinOp(const SimRequest& req);
  std::unique_ptr<NetMessage> TaskOp(const SimRequest& req);
  std::unique_ptr<NetMessage> ListEntries(const SimRequest& req);
  std::unique_ptr<NetMessage> DeleteEntry(const SimRequest& req);
  std::unique_ptr<NetMessage> Remake(const SimRequest& req);

 private:
  struct TaskSlot {
    recycle::RecycleTask task;
    bool aborted = false;
  };

  std::function<std::optional<uint32_t>(uint16_t port)> node_at_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  recycle::RecycleMap bins_;
  std::map<uint32_t, TaskSlot> tasks_;
  uint32_t next_task_ = 1;
  // Entries by bin, then listing key; and where each entry id sits, so
  // that a deletion costs a look-up however many entries a bin holds.
  std::map<uint32_t, std::map<std::string, SimRecycledEntry, recycle::RecycleCompare>> entries_;
  std::map<std::string, std::pair<uint32_t, std::string>> by_eid_;
  std::vector<std::string> recovered_;
  std::map<uint32_t, std::chrono::microseconds> target_delays_;
  // Target -> {result, answers left (negative: all)}.
  std::map<uint32_t, std::pair<int32_t, int>> target_results_;
  std::vector<recycle::RecycleTask> seeded_tasks_;
  std::vector<SimRecycledEntry> seeded_entries_;
  DescribedResults seeded_results_;
  std::map<uint32_t, int32_t> seeded_target_results_;

  // Thread-safe by itself.
  SimResultScript script_;

  // With mutex_ held.
  void AddEntryLocked(SimRecycledEntry entry);
  void EraseLocked(uint32_t bin, const std::string& key);
};

}  // namespace sim
