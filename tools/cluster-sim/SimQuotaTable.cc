/*
 * Answers project-quota and project-id requests from tables held in memory and logs the writes and
 * stamps it receives. Install binds the handlers, which spend their type's delay without holding
 * mutex_ and take it to work on the tables. Quota records are keyed by (cnt, time, nid) and
 * stamped ids by entry id, and neither table updates the other. The cluster description is a
 * second source: its quota directories are merged into the listings, and its project ids are the
 * starting value for an entry's first stamp. A scripted result is answered before the records or
 * ids are changed.
 */
#include "cluster-sim/SimQuotaTable.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <sys/prctl.h>

#include "cluster-sim/SimPauseLateness.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/records/EntryInfo.h"

namespace sim {

namespace sim_quota_table {
namespace {

// `path` is `dir` or lies below it; both absolute and normalised.
bool PathAtOrBelow(const std::string& path, const std::string& asked) {
  // A delete task asks with a trailing separator ("/a/b/"): the same
  // directory as "/a/b".
  std::string dir = asked;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The root encloses every path, and an empty question counts as the root. The loop above stops
  // at one character, so "/" itself is not stripped to nothing.
  if (dir.empty() || dir == "/") return true;
  // A shared prefix is not enough; the next character must be a separator. For the directory
  // "/a/b" the path "/a/b/c" matches because its character at index 4 is '/', while "/a/bc" has
  // 'c' there and is refused.
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

// Converts a held record to the form sent in answers. The signed figures become unsigned, so a
// negative one would wrap to a very large value. The upper project id is not part of this form;
// Lookup puts it on the response itself.
ProjectQuotaData DataOfSimQuotaRecord(const SimQuotaRecord& record) {
  ProjectQuotaData quota;
  quota.cnt = record.cnt;
  quota.time = record.time;
  quota.nid = record.nid;
  quota.path = record.path;
  quota.quota_id = record.quota_id;
  quota.space_limit = static_cast<uint64_t>(record.space_limit);
  quota.inode_limit = static_cast<uint64_t>(record.inode_limit);
  quota.space_used = static_cast<uint64_t>(record.space_used);
  quota.inode_used = static_cast<uint64_t>(record.inode_used);
  quota.dir_used = record.dir_used;
  quota.file_used = record.file_used;
  quota.op_type = record.op_type;
  quota.op_status = record.op_status;
  quota.recursive = record.recursive;
  return quota;
}

}  // namespace
}  // namespace sim_quota_table

void SimQuotaTable::SetRecord(const SimQuotaRecord& record) {
  std::lock_guard lock(mutex_);
  records_[{record.cnt, record.time, record.nid}] = record;
  // Keeps the next id above each id stored here, so that Write does not hand it out again. With
  // the next id at 3, storing id 7 raises it to 8; storing id 2 leaves it at 3.
  next_quota_id_ = std::max(next_quota_id_, record.quota_id + 1);
}

std::optional<SimQuotaRecord> SimQuotaTable::Record(uint32_t cnt, uint32_t time, uint32_t nid) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find({cnt, time, nid});
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::vector<SimQuotaRecord> SimQuotaTable::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<SimQuotaRecord> all;
  for (const auto& [key, record] : records_) all.push_back(record);
  return all;
}

// Reads only the stamped ids. An id that comes from the description shows up here once a request
// for that entry has made Stamp copy it in.
uint64_t SimQuotaTable::ProjectIdOf(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  auto it = project_ids_.find(entry_id);
  return it == project_ids_.end() ? 0 : it->second;
}

void SimQuotaTable::SetProjectId(const std::string& entry_id, uint64_t project_id) {
  std::lock_guard lock(mutex_);
  project_ids_[entry_id] = project_id;
}

std::vector<SimStamp> SimQuotaTable::Stamps() const {
  std::lock_guard lock(mutex_);
  return {stamps_.begin(), stamps_.end()};
}

std::vector<SimQuotaWrite> SimQuotaTable::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// Queues the pairs behind those already waiting; Write takes one from the front for each request.
// A count of zero or less adds nothing.
void SimQuotaTable::ScriptWrite(int32_t result, int32_t ops_err, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_writes_.emplace_back(result, ops_err);
}

void SimQuotaTable::ScriptStamp(const std::string& name, int32_t inode_result, int32_t chunk_result, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_stamps_[name].emplace_back(inode_result, chunk_result);
}

// Replaces the earlier delay of the type. Zero turns the delay off, because Delay pauses only for
// a positive value.
void SimQuotaTable::SetDelay(uint16_t type, std::chrono::microseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[type] = delay;
}

// Stamp copies the hook under the lock and runs the copy later, so a request already past that
// point still runs the previous hook. An empty function removes it.
void SimQuotaTable::SetFileHook(std::function<void(const SetProjectIDMsg&)> hook) {
  std::lock_guard lock(mutex_);
  file_hook_ = std::move(hook);
}

int SimQuotaTable::FilesInFlight() const {
  std::lock_guard lock(mutex_);
  return files_in_flight_;
}

int SimQuotaTable::MaxFilesInFlight() const {
  std::lock_guard lock(mutex_);
  return max_files_in_flight_;
}

void SimQuotaTable::Install(ClusterSim& cluster, SimNamespace* names) {
  // Set before the handlers are registered, because Stamp reads it without holding mutex_.
  names_ = names;
  cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<ListProjectQuotaInfoMsg>();
        // Claims just the three query types that Lookup can answer, and refuses a request that is
        // not of this message type.
        return ask && (ask->query_type == ListProjectQuotaInfoMsg::kQueryByEntryId ||
                       ask->query_type == ListProjectQuotaInfoMsg::kQueryAll ||
                       ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath);
      },
      [this](const SimRequest& req) { return Lookup(req); });
  cluster.SetHandler(AddProjectQuotaInfoMsg::kType, [this](const SimRequest& req) { return Write(req); });
  cluster.SetHandler(DeleteProjectQuotaInfoMsg::kType, [this](const SimRequest& req) { return Remove(req); });
  cluster.SetHandler(SetProjectIDMsg::kType, [this](const SimRequest& req) { return Stamp(req); });
  if (!names) return;
  cluster.SetHandler(GetEntryInfoMsg::kType, [this, names](const SimRequest& req) -> std::unique_ptr<NetMessage> {
    Delay(req.msg_type);
    std::unique_ptr<GetEntryInfoRespMsg> resp = names->EntryInfoOf(req);
    const auto* ask = req.As<GetEntryInfoMsg>();
    // A failed or unreadable request keeps the namespace's answer as it is; there is no entry to
    // look up a stamp for.
    if (resp->result != LormErr_OK || !ask) return resp;
    std::lock_guard lock(mutex_);
    auto held = project_ids_.find(ask->entry_info.Get().entry_id);
    // A stamped id overrides the one the namespace reported. A held value of 0 leaves the
    // namespace's id in the answer.
    if (held != project_ids_.end() && held->second != 0) resp->project_id = held->second;
    return resp;
  });
}

// Rebuilds the described ids by entry id. Call it without mutex_, which it takes itself for the
// final swap, and only with a namespace installed. Two threads may rebuild at once; each builds
// its own map and the last swap stays.
void SimQuotaTable::RefreshDescribedIds(uint64_t version) {
  // The few stamped entries of a description of any size; their names are
  // looked up after the state's lock, which the namespace takes as well.
  const auto stamped = state_.Read([](const SimClusterDesc& desc) {
    std::vector<std::pair<std::string, uint64_t>> found;
    for (const SimEntryDesc& entry : desc.entries)
      if (entry.project_id != 0) found.emplace_back(entry.path, entry.project_id);
    return found;
  });
  std::map<std::string, uint64_t> ids;
  for (const auto& [path, project_id] : stamped) {
    // A described path that the namespace cannot resolve is left out, so its entry starts with no
    // id.
    if (std::optional<EntryInfo> info = names_->Entry(path)) ids[info->entry_id] = project_id;
  }
  std::lock_guard lock(mutex_);
  described_ids_ = std::move(ids);
  // The version was read before the description. If the description changed in between, the older
  // number is stored, the next Stamp sees a mismatch and rebuilds.
  described_version_ = version;
}

std::vector<SimQuotaDir> SimQuotaTable::DescribedQuotaDirs() const {
  return state_.Read([](const SimClusterDesc& desc) { return desc.quota_dirs; });
}

// Copies the delay under the lock and pauses after releasing it, so a slow answer does not hold up
// the other connection threads.
void SimQuotaTable::Delay(uint16_t type) const {
  std::chrono::microseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    auto it = delays_.find(type);
    if (it != delays_.end()) delay = it->second;
  }
  if (delay.count() > 0) Pause(delay);
}

void SimQuotaTable::Pause(std::chrono::microseconds delay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + delay;
  // The default slack (50 us) would add a quarter to a 200 us delay. The
  // setting belongs to the calling connection thread and ends with it.
  thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
  // Even so a sleep ends late by the time the thread takes to run again:
  // some 50 us on a virtual machine, more on a busy one. The thread sleeps
  // until a little more than its recent sleeps overran before the deadline
  // and spends the rest on the clock, so that the answer leaves when the
  // delay is over and not a wake-up later.
  thread_local SimPauseLateness late;
  // The margin is what this thread spends on the clock. With a delay of 200 us and a margin of 60
  // us it sleeps for 140 us and spins for 60; when the margin exceeds the delay, the wake-up time
  // is already past and it only spins.
  const Clock::time_point wake_at = deadline - late.Margin();
  if (wake_at > Clock::now()) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wake_at.time_since_epoch());
    timespec at{};
    // timespec wants whole seconds and the remaining nanoseconds apart: 2500000000 ns become 2 s
    // and 500000000 ns.
    at.tv_sec = static_cast<time_t>(since_epoch.count() / 1000000000);
    at.tv_nsec = static_cast<long>(since_epoch.count() % 1000000000);
    // steady_clock is CLOCK_MONOTONIC; the absolute time survives a
    // signal's interruption.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    // Measures the overrun against the intended wake-up, not the deadline, since that is the
    // quantity the next margin has to cover. The estimate is kept per thread.
    late.Learn(Clock::now() - wake_at);
  }
  // This loop is what guarantees that the pause does not end early, whatever the sleep did.
  while (Clock::now() < deadline) {
  }
}

// Answers the three query forms. The list forms fill quota_list from records and description
// together; the entry-id form fills the single quota from the records alone.
std::unique_ptr<NetMessage> SimQuotaTable::Lookup(const SimRequest& req) {
  Delay(req.msg_type);
  const auto* ask = req.As<ListProjectQuotaInfoMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<ListProjectQuotaInfoRespMsg>();
  // Echoes only those requested flags that the response type supports.
  resp->feature_flags = ask->feature_flags & resp->GetFeatureMask();
  resp->query_type = ask->query_type;
  if (ask->query_type == ListProjectQuotaInfoMsg::kQueryAll) {
    std::lock_guard lock(mutex_);
    std::set<std::string> held;
    const std::vector<SimQuotaDir> described = DescribedQuotaDirs();
    for (const auto& [key, record] : records_) {
      resp->quota_list.push_back(sim_quota_table::DataOfSimQuotaRecord(record));
      held.insert(record.path);
    }
    // The description's quota directories, in the form the statistics'
    // listing gives them: the project id as the entry id's first part.
    for (const SimQuotaDir& dir : described) {
      // A record takes precedence over a described directory with the same path, so each such path
      // is listed from its record, with the real entry id and limits.
      if (held.count(dir.path) != 0) continue;
      ProjectQuotaData quota;
      quota.path = dir.path;
      quota.cnt = static_cast<uint32_t>(dir.project_id);
      quota.quota_id = dir.project_id;
      quota.op_status = OpStatus::kFinished;
      resp->quota_list.push_back(quota);
    }
    return resp;
  }
  if (ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath) {
    std::set<std::string> seen;
    // Adds a path once, and only if it lies at or below the one asked for. The first caller for a
    // path wins, so the order of the two loops below decides whose id and status are sent.
    auto add = [&](const std::string& path, uint64_t quota_id, uint32_t status) {
      if (!sim_quota_table::PathAtOrBelow(path, ask->mnt_path) || !seen.insert(path).second) return;
      ProjectQuotaData quota;
      quota.quota_id = quota_id;
      quota.path = path;
      quota.op_status = status;
      resp->quota_list.push_back(quota);
    };
    // The description goes first: for a path in both sources the answer carries the described id
    // and the finished status, not those of the record.
    for (const SimQuotaDir& dir : DescribedQuotaDirs()) add(dir.path, dir.project_id, OpStatus::kFinished);
    std::lock_guard lock(mutex_);
    for (const auto& [key, record] : records_) add(record.path, record.quota_id, record.op_status);
    return resp;
  }
  std::lock_guard lock(mutex_);
  auto it = records_.find({ask->cnt, ask->time, ask->nid});
  // With no record held, the response goes out with its default quota, whose empty path tells the
  // caller so.
  if (it == records_.end()) return resp;
  resp->quota = sim_quota_table::DataOfSimQuotaRecord(it->second);
  resp->upper_project_id = it->second.upper_project_id;
  return resp;
}

// Adds or rewrites a record. The order matters: log the request, apply scripts, find or create the
// record, then copy the request's fields in one common step for the add, update and delete ops.
std::unique_ptr<NetMessage> SimQuotaTable::Write(const SimRequest& req) {
  Delay(req.msg_type);
  const auto* ask = req.As<AddProjectQuotaInfoMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<AddProjectQuotaInfoRespMsg>();
  std::lock_guard lock(mutex_);
  SimQuotaWrite write;
  write.feature_flags = ask->feature_flags;
  write.cnt = ask->cnt;
  write.time = ask->time;
  write.nid = ask->nid;
  write.space_limit = ask->space_limit;
  write.inode_limit = ask->inode_limit;
  write.op_type = ask->op_type;
  write.op_status = ask->op_status;
  write.recursive = ask->recursive;
  write.path = ask->path;
  // Logged before any result is decided, so Writes() also shows the requests that were scripted or
  // refused.
  writes_.push_back(write);
  // These results go before those of script_, which are not consumed while this queue still holds
  // any.
  if (!scripted_writes_.empty()) {
    std::tie(resp->result, resp->ops_err) = scripted_writes_.front();
    scripted_writes_.pop_front();
    return resp;
  }
  if (auto scripted = script_.Take(req.msg_type)) {
    resp->result = *scripted;
    return resp;
  }
  const Key key{ask->cnt, ask->time, ask->nid};
  auto held = records_.find(key);
  if (ask->op_type == ProjectQuotaOpType::kAdd && held == records_.end()) {
    // Only a new key is checked against the limit; rewriting a held record still works when the
    // table is full.
    if (records_.size() >= kMaxRecords) {
      resp->result = LormErr_QuantityExceeded;
      return resp;
    }
    SimQuotaRecord record;
    record.cnt = ask->cnt;
    record.time = ask->time;
    record.nid = ask->nid;
    // Ids count upwards and Remove does not give them back, so a deleted quota's id is not handed
    // out again.
    record.quota_id = next_quota_id_++;
    // The nearest quota above the new one encloses it.
    size_t nearest = 0;
    // The longest enclosing path is the nearest. For a new "/a/b/c" with "/a" as id 1 and "/a/b"
    // as id 2, nearest becomes 2 and then 4, and the upper id ends as 2; in the reverse order "/a"
    // is skipped because 2 is less than 4.
    for (const auto& [other_key, other] : records_) {
      if (other.path.empty() || other.path == ask->path || !sim_quota_table::PathAtOrBelow(ask->path, other.path))
        continue;
      if (other.path.size() >= nearest) {
        nearest = other.path.size();
        record.upper_project_id = other.quota_id;
      }
    }
    // Points held at the new record, so that new and existing records share the code below.
    held = records_.emplace(key, record).first;
  } else if (ask->op_type != ProjectQuotaOpType::kAdd && ask->op_type != ProjectQuotaOpType::kUpdate &&
             ask->op_type != ProjectQuotaOpType::kDelete) {
    resp->result = LormErr_InvalidArgument;
    return resp;
  } else if (held == records_.end()) {
    resp->result = LormErr_InternalError;
    resp->ops_err = AddProjectQuotaInfoRespMsg::kOpsNoQuota;
    return resp;
  }
  SimQuotaRecord& record = held->second;
  // A limit whose flag is not set keeps its former value, which is 0 in a new record.
  if (ask->feature_flags & AddProjectQuotaInfoMsg::kSpaceLimit)
    record.space_limit = static_cast<int64_t>(ask->space_limit);
  if (ask->feature_flags & AddProjectQuotaInfoMsg::kApplyLimits)
    record.inode_limit = static_cast<int64_t>(ask->inode_limit);
  record.path = ask->path;
  record.op_type = ask->op_type;
  record.op_status = ask->op_status;
  record.recursive = ask->recursive;
  resp->quota_id = record.quota_id;
  resp->ops_err = AddProjectQuotaInfoRespMsg::kOpsSuccess;
  return resp;
}

// Stamps a project id on an entry in two locked phases. The first logs the request and counts a
// file in flight; the hook and the delay then run unlocked; the second applies a script or the
// conflict check. Other stamps can run in between, so the held id is looked up only in the second
// phase.
std::unique_ptr<NetMessage> SimQuotaTable::Stamp(const SimRequest& req) {
  const auto* ask = req.As<SetProjectIDMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<SetProjectIDRespMsg>();
  const bool file = ask->entry_type != static_cast<uint8_t>(EntryInfo::kTypeDirectory);
  // Made before the lock: eight connection threads stamp at once, and an
  // allocation that touches new memory is slow enough to hold them all.
  SimStamp stamp{ask->entry.Get().entry_id, ask->name,           ask->entry_type,     ask->entry_id,
                 ask->project_id,           ask->old_project_id, ask->ignore_existing};
  const uint64_t version = names_ ? state_.Version() : 0;
  // The description's id of the entry.
  uint64_t described = 0;
  std::function<void(const SetProjectIDMsg&)> hook;
  {
    std::unique_lock lock(mutex_);
    if (names_ && described_version_ != version) {
      // RefreshDescribedIds locks mutex_ itself, so holding it across the call would deadlock.
      lock.unlock();
      RefreshDescribedIds(version);
      lock.lock();
    }
    if (names_) {
      auto it = described_ids_.find(ask->entry_id);
      if (it != described_ids_.end()) described = it->second;
    }
    stamps_.push_back(std::move(stamp));
    if (file) {
      // The counter is raised before the comparison, so the peak includes this request: with two
      // in flight and a peak of 2, a third makes both 3.
      max_files_in_flight_ = std::max(max_files_in_flight_, ++files_in_flight_);
      hook = file_hook_;
    }
  }
  // Runs unlocked, so the hook may call this table's members or block without stopping other
  // requests.
  if (hook) hook(*ask);
  Delay(req.msg_type);
  std::lock_guard lock(mutex_);
  if (file) --files_in_flight_;
  auto scripted = scripted_stamps_.find(ask->name);
  if (scripted != scripted_stamps_.end() && !scripted->second.empty()) {
    std::tie(resp->result, resp->chunk_result) = scripted->second.front();
    scripted->second.pop_front();
    return resp;
  }
  // The described id is used only if the entry has no slot yet; afterwards the slot counts. A
  // refused request therefore still leaves the described id stored.
  auto [slot, fresh] = project_ids_.try_emplace(ask->entry_id, described);
  (void)fresh;
  uint64_t& held = slot->second;
  // With 5 held and 9 requested, the stamp passes if the old id is 5 or existing ids are ignored,
  // and otherwise answers NotEmpty. A held 0 or 9 passes in any case.
  const bool replaces_old = ask->old_project_id != 0 && held == ask->old_project_id;
  if (held != 0 && held != ask->project_id && !replaces_old && !ask->ignore_existing) {
    resp->result = LormErr_NotEmpty;
    return resp;
  }
  held = ask->project_id;
  return resp;
}

std::unique_ptr<NetMessage> SimQuotaTable::Remove(const SimRequest& req) {
  Delay(req.msg_type);
  const auto* ask = req.As<DeleteProjectQuotaInfoMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<DeleteProjectQuotaInfoRespMsg>();
  // A scripted result leaves the record in place, even when the result is success.
  if (auto scripted = script_.Take(req.msg_type)) {
    resp->int_value = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  // Erasing by key yields the number removed, 0 or 1. Ids already stamped on entries stay.
  resp->int_value = records_.erase({ask->cnt, ask->time, ask->nid}) != 0 ? LormErr_OK : LormErr_DontExist;
  return resp;
}

}  // namespace sim
