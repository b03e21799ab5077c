/*
 * Plays the recycle-bin service from memory: bins, the tasks that work on them, and the recycled
 * entries each bin holds. Seed and SeedResults load a description, Install binds the handlers, and
 * each handler answers a scripted result, if one is due, before it touches the tables. Entries are
 * stored by bin and key for paged listing, with by_eid_ as a second index for deletion and
 * recovery; AddEntryLocked and EraseLocked change both together. The tables are guarded by mutex_,
 * which is released before any deliberate delay.
 */
#include "cluster-sim/SimRecycleTable.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/toolkit/LormErr.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace sim {

using recycle::Recycle;
using recycle::RecycleOp;
using recycle::RecycleTask;
using recycle::RecycleTaskOpMsg;

// Loads a description. Bins are replaced each time, but entries and tasks only if they differ from
// the last seed, so applying the same description again keeps deletions and task progress made
// since.
void SimRecycleTable::Seed(const std::vector<Recycle>& bins, const std::vector<RecycleTask>& tasks,
                           const std::vector<SimRecycledEntry>& entries) {
  {
    std::lock_guard lock(mutex_);
    bins_.clear();
    for (const Recycle& bin : bins) bins_[bin.id] = bin;
    if (entries != seeded_entries_) {
      seeded_entries_ = entries;
      entries_.clear();
      by_eid_.clear();
      for (const SimRecycledEntry& e : entries) AddEntryLocked(e);
    }
    // The comparison is with the tasks last seeded, not with those held now, which requests may
    // have changed.
    if (tasks == seeded_tasks_) return;
    seeded_tasks_ = tasks;
    tasks_.clear();
  }
  // AddTask takes mutex_ itself, so the block above has to end first. The id counter is not reset:
  // tasks seeded without an id continue after the highest one used so far.
  for (const RecycleTask& task : tasks) (void)AddTask(task);
}

void SimRecycleTable::SeedResults(const DescribedResults& results, const std::map<uint32_t, int32_t>& target_results) {
  std::lock_guard lock(mutex_);
  // Only a changed description scripts anew, so that applying the same one
  // again leaves the scripts as they are.
  if (results == seeded_results_ && target_results == seeded_target_results_) return;
  // The previous seed's scripts are withdrawn before the new ones are set; in the other order a
  // key present in both would lose its new result.
  for (const auto& [key, result] : seeded_results_) script_.Set(key.first, key.second, result, 0);
  for (const auto& [target, result] : seeded_target_results_) target_results_.erase(target);
  seeded_results_ = results;
  seeded_target_results_ = target_results;
  for (const auto& [key, result] : results) script_.Set(key.first, key.second, result);
  // ListEntries counts down positive numbers only, so -1 makes the result stand until it is
  // replaced or erased.
  for (const auto& [target, result] : target_results) target_results_[target] = {result, -1};
}

recycle::RecycleMap SimRecycleTable::Bins() const {
  std::lock_guard lock(mutex_);
  return bins_;
}

// Stores a task under its own id, replacing one already there, or under the next free id when it
// has none, and returns the key. With next_task_ at 3, a task without an id gets 3 and the counter
// moves to 4; a task with id 10 moves it to 11.
uint32_t SimRecycleTable::AddTask(RecycleTask task) {
  std::lock_guard lock(mutex_);
  uint32_t key = task.task_id != 0 ? static_cast<uint32_t>(task.task_id) : next_task_;
  next_task_ = std::max(next_task_, key + 1);
  task.task_id = key;
  tasks_[key] = TaskSlot{std::move(task), false};
  return key;
}

std::map<uint32_t, RecycleTask> SimRecycleTable::Tasks() const {
  std::lock_guard lock(mutex_);
  std::map<uint32_t, RecycleTask> out;
  for (const auto& [key, t] : tasks_) out[key] = t.task;
  return out;
}

std::optional<RecycleTask> SimRecycleTable::Task(uint32_t key) const {
  std::lock_guard lock(mutex_);
  auto found = tasks_.find(key);
  if (found == tasks_.end()) return std::nullopt;
  return found->second.task;
}

// Only marks the task; its status stays as it is. The agent learns of it when its next update is
// answered with LormErr_Abort. Returns false for an unknown key.
bool SimRecycleTable::Abort(uint32_t key) {
  std::lock_guard lock(mutex_);
  auto found = tasks_.find(key);
  if (found == tasks_.end()) return false;
  found->second.aborted = true;
  return true;
}

void SimRecycleTable::AddEntry(SimRecycledEntry entry) {
  std::lock_guard lock(mutex_);
  AddEntryLocked(std::move(entry));
}

// The caller holds mutex_. The eid and the key are read before the entry is moved from, as they
// could be empty afterwards.
void SimRecycleTable::AddEntryLocked(SimRecycledEntry entry) {
  by_eid_[entry.kv.eid] = {entry.bin, entry.key};
  auto& bin = entries_[entry.bin];
  const std::string key = entry.key;
  bin[key] = std::move(entry);
}

// The caller holds mutex_. An unknown bin or key is ignored.
void SimRecycleTable::EraseLocked(uint32_t bin, const std::string& key) {
  auto found_bin = entries_.find(bin);
  if (found_bin == entries_.end()) return;
  auto found = found_bin->second.find(key);
  if (found == found_bin->second.end()) return;
  // The index goes first, because the eid is read from the entry that the next line destroys.
  by_eid_.erase(found->second.kv.eid);
  found_bin->second.erase(found);
}

std::vector<SimRecycledEntry> SimRecycleTable::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<SimRecycledEntry> out;
  for (const auto& [bin, entries] : entries_) {
    for (const auto& [key, e] : entries) out.push_back(e);
  }
  return out;
}

std::vector<std::string> SimRecycleTable::Recovered() const {
  std::lock_guard lock(mutex_);
  return recovered_;
}

// node_at tells which node a local port belongs to. It is stored before the handlers that use it
// are registered; if it is empty, ListEntries serves the entries of all nodes.
void SimRecycleTable::Install(ClusterSim& cluster, std::function<std::optional<uint32_t>(uint16_t)> node_at) {
  node_at_ = std::move(node_at);
  cluster.SetHandler(recycle::RecycleMsg::kType, [this](const SimRequest& req) { return BinOp(req); });
  cluster.SetHandler(RecycleTaskOpMsg::kType, [this](const SimRequest& req) { return TaskOp(req); });
  cluster.SetHandler(recycle::RecycleMdsOpMsg::kType, [this](const SimRequest& req) { return ListEntries(req); });
  cluster.SetHandler(recycle::RecycleDeleteFileMsg::kType, [this](const SimRequest& req) { return DeleteEntry(req); });
  cluster.SetHandler(ReMkFileFromRecyclingMsg::kType, [this](const SimRequest& req) { return Remake(req); });
}

// Creates, lists and changes bins. A scripted result returns before the bins are read, so the
// operation then has no effect.
std::unique_ptr<NetMessage> SimRecycleTable::BinOp(const SimRequest& req) {
  const auto* ask = req.As<recycle::RecycleMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<recycle::RecycleRespMsg>();
  resp->op = ask->op;
  if (auto scripted = script_.Take(ask->kType, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  const uint32_t id = ask->recycle.id;
  auto found = bins_.find(id);
  switch (ask->op) {
    case RecycleOp::kCreate: {
      // Paths are unique among created bins, so a second bin for the same path is refused whatever
      // id it asks for.
      for (const auto& [other, bin] : bins_) {
        if (bin.path == ask->recycle.path) {
          resp->result = LormErr_AlreadyExist;
          return resp;
        }
      }
      // The id follows the highest one held and ignores the request's own: bins 1 and 4 give 5.
      // Gaps are not filled, but removing bin 4 makes the next id 2.
      uint32_t next = bins_.empty() ? 1 : bins_.rbegin()->first + 1;
      Recycle bin = ask->recycle;
      bin.id = next;
      bins_[next] = bin;
      resp->recycles[next] = bin;
      break;
    }
    case RecycleOp::kList:
      for (const auto& [key, bin] : bins_) {
        // Id 0 selects all bins. An id that is not held gives an empty list, not an error.
        if (id == 0 || id == key) resp->recycles[key] = bin;
      }
      break;
    case RecycleOp::kDelete:
    case RecycleOp::kUpdate:
    case RecycleOp::kEnable:
    case RecycleOp::kDisable:
      if (found == bins_.end()) {
        resp->result = LormErr_DontExist;
      } else if (ask->op == RecycleOp::kDelete) {
        bins_.erase(found);
      } else if (ask->op == RecycleOp::kUpdate) {
        // Replaces the whole bin, including its active flag. The request's id is the key it was
        // found by, so key and id still agree.
        found->second = ask->recycle;
      } else {
        found->second.active = ask->op == RecycleOp::kEnable;
      }
      break;
    default:
      resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

// Serves the task queue. Tasks go from queued to in flight by a fetch, and from then on agents
// report progress by updates that overwrite the stored task.
std::unique_ptr<NetMessage> SimRecycleTable::TaskOp(const SimRequest& req) {
  const auto* ask = req.As<RecycleTaskOpMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<recycle::RecycleTaskOpRespMsg>();
  resp->op = ask->op;
  if (auto scripted = script_.Take(ask->kType, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  const uint32_t key = static_cast<uint32_t>(ask->task.task_id);
  auto found = tasks_.find(key);
  switch (ask->op) {
    case RecycleTaskOpMsg::kCreate: {
      RecycleTask task = ask->task;
      // The request's id and status are overridden: a created task gets the next id and starts in
      // the queue.
      task.task_id = next_task_;
      task.task_status = RecycleTask::kInQueue;
      tasks_[next_task_] = TaskSlot{task, false};
      ++next_task_;
      break;
    }
    case RecycleTaskOpMsg::kList:
      for (const auto& [k, t] : tasks_) {
        if (t.task.recycle_id != ask->task.recycle_id) continue;
        // Queued and in-flight tasks count as live. When the request asks for those in flight, the
        // others are left out; otherwise the bin's tasks are all listed.
        const bool live = t.task.task_status == RecycleTask::kInQueue || t.task.task_status == RecycleTask::kInflight;
        if (!ask->inflight || live) resp->tasks[k] = t.task;
      }
      break;
    case RecycleTaskOpMsg::kUpdate:
      if (found == tasks_.end()) {
        resp->result = LormErr_DontExist;
      } else {
        // The update is stored even for an aborted task, so the agent's last figures are kept
        // while the result tells it to stop. The aborted mark stays, and later updates get the
        // same answer.
        found->second.task = ask->task;
        if (found->second.aborted) resp->result = LormErr_Abort;
      }
      break;
    case RecycleTaskOpMsg::kFetch:
      // Hands all queued tasks, of whatever bin, to the asking agent. Status and agent change
      // under the same lock, so two agents fetching at once cannot get the same task.
      for (auto& [k, t] : tasks_) {
        if (t.task.task_status != RecycleTask::kInQueue) continue;
        t.task.task_status = RecycleTask::kInflight;
        t.task.agent_id = ask->task.agent_id;
        resp->tasks[k] = t.task;
      }
      break;
    case RecycleTaskOpMsg::kAbort:
      if (found == tasks_.end()) {
        resp->result = LormErr_DontExist;
      } else {
        found->second.aborted = true;
      }
      break;
    default:
      resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

void SimRecycleTable::SetTargetDelay(uint32_t target, std::chrono::microseconds delay) {
  std::lock_guard lock(mutex_);
  target_delays_[target] = delay;
}

// A count of 0 removes the result, a positive count limits it to that many listing requests, and a
// negative one keeps it standing.
void SimRecycleTable::SetTargetResult(uint32_t target, int32_t result, int times) {
  std::lock_guard lock(mutex_);
  if (times == 0) {
    target_results_.erase(target);
  } else {
    target_results_[target] = {result, times};
  }
}

// Lists one page of a bin's entries as the node behind the request's local port. A scripted result
// comes first, then the node's own result, then the listing.
std::unique_ptr<NetMessage> SimRecycleTable::ListEntries(const SimRequest& req) {
  const auto* ask = req.As<recycle::RecycleMdsOpMsg>();
  if (!ask) return nullptr;
  const std::optional<uint32_t> node = node_at_ ? node_at_(req.local_port) : std::nullopt;
  std::chrono::microseconds delay{0};
  std::optional<int32_t> target_result;
  if (node) {
    std::lock_guard lock(mutex_);
    if (auto d = target_delays_.find(*node); d != target_delays_.end()) delay = d->second;
    if (auto r = target_results_.find(*node); r != target_results_.end()) {
      target_result = r->second.first;
      // With a count of 2, the first request lowers it to 1 and the second to 0, which erases it.
      // The use is spent here even if a scripted result is answered further down.
      if (r->second.second > 0 && --r->second.second == 0) target_results_.erase(r);
    }
  }
  // Sleeps without the lock, so one slow node does not hold up the others.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  auto resp = std::make_unique<recycle::RecycleMdsOpRespMsg>();
  resp->op = ask->op;
  if (auto scripted = script_.Take(ask->kType, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  if (target_result) {
    resp->result = *target_result;
    return resp;
  }
  if (ask->op != recycle::RecycleMdsOpMsg::kListFiles) {
    resp->result = kEINVAL;
    return resp;
  }
  // The caller's page size is capped at kPage.
  const uint32_t most = std::min(ask->num, kPage);
  std::lock_guard lock(mutex_);
  auto bin = entries_.find(ask->recycle.id);
  // A bin without entries gives an empty page, not an error.
  if (bin == entries_.end()) return resp;
  // Keeps an entry if it belongs to the answering node, when that is known, and its path starts
  // with both the prefix and the bin's path. Entries dropped here do not count toward the page
  // size.
  auto listed = [&](const SimRecycledEntry& e) {
    return (!node || e.node == *node) && e.kv.path.starts_with(ask->prefix) && e.kv.path.starts_with(ask->recycle.path);
  };
  if (ask->prev) {
    // Pages backwards from just before the last key. With keys a, b, c, d, last d and a page of 2,
    // lower_bound finds d and the loop takes c and then b. An empty last key starts from the end.
    auto it = ask->last.empty() ? bin->second.end() : bin->second.lower_bound(ask->last);
    while (it != bin->second.begin() && resp->files.size() < most) {
      --it;
      if (listed(it->second)) resp->files[it->second.key] = it->second.kv;
    }
    return resp;
  }
  // Pages forwards from just after the last key: with the same keys, last b and a page of 2 give c
  // and d. upper_bound skips the last key itself, so no entry is repeated between pages.
  auto it = ask->last.empty() ? bin->second.begin() : bin->second.upper_bound(ask->last);
  for (; it != bin->second.end() && resp->files.size() < most; ++it) {
    if (listed(it->second)) resp->files[it->second.key] = it->second.kv;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimRecycleTable::DeleteEntry(const SimRequest& req) {
  const auto* ask = req.As<recycle::RecycleDeleteFileMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<recycle::RecycleDeleteFileRespMsg>();
  if (auto scripted = script_.Take(ask->kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  auto found = by_eid_.find(ask->eid);
  // The entry must also lie in the bin the request names; an eid held in another bin counts as
  // missing.
  if (found == by_eid_.end() || found->second.first != ask->recycle_id) {
    resp->result = LormErr_DontExist;
  } else {
    // Copies the bin and key, because EraseLocked removes the index element they are read from.
    const auto [bin, key] = found->second;
    EraseLocked(bin, key);
  }
  return resp;
}

// Recovers an entry by taking it out of its bin. It is found by eid alone, whichever bin holds it.
std::unique_ptr<NetMessage> SimRecycleTable::Remake(const SimRequest& req) {
  const auto* ask = req.As<ReMkFileFromRecyclingMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<ReMkFileFromRecyclingRespMsg>();
  if (auto scripted = script_.Take(ask->kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  const std::string& eid = ask->ei.Get().entry_id;
  auto found = by_eid_.find(eid);
  if (found == by_eid_.end()) {
    resp->result = LormErr_DontExist;
  } else {
    const auto [bin, key] = found->second;
    EraseLocked(bin, key);
    // Logs the path the request asked for, which need not be the one stored with the entry, for
    // Recovered() to report.
    recovered_.push_back(ask->path);
  }
  return resp;
}

}  // namespace sim
