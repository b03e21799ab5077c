/*
 * Runs the collection cycles and merges the clients' answers, which arrive on other threads while
 * a cycle may be under way. A cycle rotates the maps, marks the directories the quota list names,
 * erases the unmarked ones and only then asks the clients for figures. cycle_flag links the two
 * sides: updateDirInfo and updateSlaDataMap set it, and cleanupSlaDataMap erases entries without
 * it. The steps that touch the maps lock map_mutex_ separately, so answers can be merged between
 * them.
 */
#include "stats/SlaDataRequestor.h"

#include <exception>
#include <utility>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"

namespace {

// The default: the master's answer to query type 1.
bool ListQuotaDirs(Node& master, std::list<ProjectQuotaData>& dirs) {
  ListProjectQuotaInfoMsg req;
  req.query_type = ListProjectQuotaInfoMsg::kQueryAll;
  // The default receive time-out: {0 ms, at least}.
  MsgLib::RpcCtx rpc =
      MsgLib::SendReq(master, &req, ListProjectQuotaInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<ListProjectQuotaInfoRespMsg*>(rpc.resp_msg);
  if (rpc.err != LormErr_OK || !resp) return false;
  dirs = resp->quota_list;
  return true;
}

// Values 0 and 1 of every group are not carried and stay 0: only the
// carried ones are summed.
template <size_t N>
void AddGroups(std::array<SlaData::Counters, N>& into, const std::array<SlaData::Counters, N>& from) {
  for (size_t i = 0; i < N; ++i) {
    into[i][0] += from[i][0];
    into[i][1] += from[i][1];
  }
}

// Leaves the path and entry id of `into` alone, so the entry id stored by updateDirInfo or by the
// first answer survives the sums.
void AddFigures(SlaData& into, const SlaData& from) {
  into.total_rb += from.total_rb;
  into.total_wb += from.total_wb;
  into.total_rs += from.total_rs;
  into.total_ws += from.total_ws;
  into.rbps += from.rbps;
  into.wbps += from.wbps;
  into.riops += from.riops;
  into.wiops += from.wiops;
  AddGroups(into.table1, from.table1);
  AddGroups(into.table2, from.table2);
  AddGroups(into.table3, from.table3);
  AddGroups(into.table4, from.table4);
}

}  // namespace

SlaDataRequestor::SlaDataRequestor(uint32_t interval_sec, Deps deps)
    : Thread("SlaData"), interval_sec_(interval_sec), deps_(std::move(deps)) {}

SlaDataRequestor::~SlaDataRequestor() {
  // The thread must not outlive the maps it fills.
  TerminateSelf();
  // Joined before map_mutex_ is taken: a thread still in a cycle needs that mutex to finish, and
  // joining under it would deadlock.
  if (IsStarted() && !IsJoined()) Join();
  ScopedLock lock(map_mutex_);
  current_.clear();
  previous_.clear();
}

// Quota paths and client paths both pass through here, so different spellings meet in one entry:
// "/a//b" and "/a/b/" both give "/a/b/".
std::string SlaDataRequestor::DirKey(const std::string& path) { return Path(path).pathStr() + "/"; }

std::string SlaDataRequestor::EntryIdText(const SlaData& data) {
  char middle[16];
  // Pads to at least four digits, and the substr below cuts after five: 0x1A gives 001A, 0x123456
  // gives 12345. With 0x5 before and 0xFF after it, 0x1A yields 5001AFF.
  std::snprintf(middle, sizeof middle, "%.4X", data.entry_id_middle);
  return fmt::format("{:X}{}{:X}", data.entry_id_first, std::string(middle).substr(0, 5), data.entry_id_last);
}

std::map<std::string, SlaData> SlaDataRequestor::CopyPreviousMap() {
  std::map<std::string, SlaData> copy;
  ScopedLock lock(map_mutex_);
  for (const auto& [key, mon] : previous_) copy.emplace(key, mon->data);
  return copy;
}

std::map<std::string, SlaDataMon> SlaDataRequestor::CopyCurrentMap() {
  std::map<std::string, SlaDataMon> copy;
  ScopedLock lock(map_mutex_);
  for (const auto& [key, mon] : current_) copy.emplace(key, *mon);
  return copy;
}

void SlaDataRequestor::Run() {
  try {
    LOG(GENERAL, DBG, "Module started");
    RegSignalHandler();
    GetSlaDataLoop();
    LOG(GENERAL, DBG, "Module stopped");
  } catch (std::exception& e) {
    if (ThreadingApp* app = Thread::CurrentApp()) app->HandleModuleException(e);
  }
}

void SlaDataRequestor::GetSlaDataLoop() {
  const std::chrono::milliseconds interval(uint64_t{interval_sec_} * 1000);
  // Bounded by the stop: every wait ends at the latest when it is asked for.
  for (;;) {
    // Waits before working, so the first cycle starts one interval after the thread does.
    const bool stop = deps_.wait ? deps_.wait(interval) : WaitForTerminate(interval);
    if (stop) return;
    getSlaInfoForNext();
  }
}

// Without a master or a client list it returns before the maps are touched, so the previous map
// keeps the figures it had.
void SlaDataRequestor::getSlaInfoForNext() {
  std::shared_ptr<Node> master = deps_.ref_master ? deps_.ref_master() : nullptr;
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr during requesting sla");
    return;
  }
  std::vector<std::shared_ptr<Node>> clients;
  LormErr err = deps_.fetch_clients ? deps_.fetch_clients(*master, clients)
                                    : NodesTk::FetchClientNodesOffset(*master, false, clients, false, false, false);
  if (err != LormErr_OK) {
    // An exchange the daemon's stop aborted is no failure of the master.
    if (!MsgLib::ExchangesAborted(*master)) LOG(GENERAL, WARN, "Failed to download client list from mgr daemon");
    return;
  }
  // Flags must be cleared before the marking, and the erase must follow it. If the quota list
  // cannot be had, nothing is marked and the erase removes the entries that no answer has flagged
  // since the rotation.
  prehandleSlaDataMap();
  updateDirInfo(*master);
  cleanupSlaDataMap();
  getSlaDataInfo(clients);
}

void SlaDataRequestor::prehandleSlaDataMap() {
  ScopedLock lock(map_mutex_);
  previous_.clear();
  full_warned_ = false;
  for (auto& [key, mon] : current_) {
    mon->cycle_flag = false;
    // A new record, not the shared pointer: the reset on the next line would otherwise wipe the
    // figures in previous_ too.
    previous_.emplace(key, std::make_shared<SlaDataMon>(*mon));
    mon->data = SlaData{};
  }
}

bool SlaDataRequestor::RoomForNewUnlocked(const std::string& key) {
  // With 5120 entries one more is admitted, with 5121 none. Callers ask only for keys not yet
  // present, so known directories keep getting figures when the map is full.
  if (current_.size() < kMaxDirectories) return true;
  if (!full_warned_) {
    full_warned_ = true;
    LOG(GENERAL, WARN, "Too many sla directories, dropped figures of a new one. path={} max={}", key,
        kMaxDirectories);
  }
  return false;
}

void SlaDataRequestor::updateDirInfo(Node& master) {
  std::list<ProjectQuotaData> dirs;
  const bool listed = deps_.list_quota_dirs ? deps_.list_quota_dirs(master, dirs) : ListQuotaDirs(master, dirs);
  if (!listed) return;
  ScopedLock lock(map_mutex_);
  for (const ProjectQuotaData& dir : dirs) {
    const std::string key = DirKey(dir.path);
    auto found = current_.find(key);
    if (found == current_.end()) {
      if (!RoomForNewUnlocked(key)) continue;
      found = current_.emplace(key, std::make_shared<SlaDataMon>()).first;
    }
    SlaDataMon& mon = *found->second;
    // Keeps the entry through the cleanup and makes later answers add to its figures instead of
    // replacing the whole record, entry id included.
    mon.cycle_flag = true;
    mon.data.entry_id_first = dir.cnt;
    mon.data.entry_id_last = dir.time;
    mon.data.entry_id_middle = dir.nid;
  }
}

void SlaDataRequestor::cleanupSlaDataMap() {
  ScopedLock lock(map_mutex_);
  std::erase_if(current_, [](const auto& entry) { return !entry.second->cycle_flag; });
}

void SlaDataRequestor::getSlaDataInfo(const std::vector<std::shared_ptr<Node>>& clients) {
  GetSlaInfoMsg msg;
  msg.whole_list = 1;
  deps_.send_to_clients.get()(clients, msg);
}

// For a new directory, answers with total_rb 10 and then 5 create the entry with 10 and raise it
// to 15. An entry not flagged since the rotation is overwritten by the first record, and later
// ones are added. An answer counts toward the cycle that is open when it arrives.
void SlaDataRequestor::updateSlaDataMap(std::list<SlaData>& records) {
  ScopedLock lock(map_mutex_);
  for (const SlaData& record : records) {
    const std::string key = DirKey(record.path);
    auto found = current_.find(key);
    if (found == current_.end()) {
      if (!RoomForNewUnlocked(key)) continue;
      current_.emplace(key, std::make_shared<SlaDataMon>(SlaDataMon{record, true}));
    } else if (!found->second->cycle_flag) {
      found->second->data = record;
      found->second->cycle_flag = true;
    } else {
      AddFigures(found->second->data, record);
    }
  }
}
