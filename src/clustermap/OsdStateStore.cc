/*
 * Keeps a time-stamped reach and consistency state per id and rebuilds the whole set from reported
 * lists. Both sync calls build a fresh map beside the current one, consult the old state of an id
 * to resolve a reported maint, and then swap the maps, so ids missing from the lists disappear.
 * The larger sync also replaces the mirror groups under both locks, and GetStatesAndGroupsAsLists
 * takes the same two locks to read a matching pair. Single entries are added with AddIfNotExists,
 * which does not overwrite.
 */
#include "clustermap/OsdStateStore.h"

#include <fmt/format.h>

#include <algorithm>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Log.h"

namespace {

// The non-empty pieces of `text` between `delimiter`s, in order.
std::vector<std::string> Explode(const std::string& text, char delimiter) {
  // With ':' the text "a::b" gives {"a", "b"}, so positions in the result count only non-empty
  // pieces. An empty text gives no pieces.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool Contains(const std::vector<uint16_t>& ids, uint16_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const char* MaintainOrPending(bool maintain) { return maintain ? "MAINTAIN" : "PENDING"; }

// A present id whose reach or consistency changed.
bool IsUpdate(bool present, const CombinedOsdState& previous, const CombinedOsdState& now) {
  // An id seen for the first time is not an update, and differences in text or network states do
  // not count.
  return present &&
         (previous.reach_state != now.reach_state || previous.consistency_state != now.consistency_state);
}

}  // namespace

// The clock is called while the store lock is held, so a supplied one must not call back into this
// store.
OsdStateStore::OsdStateStore(NodeType node_type, Clock now)
    : node_type_(node_type), now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// The network states stay empty, which GetStatesAsListsUnlocked reports as maint for every
// requested network.
OsdStateInfo OsdStateStore::NewEntry(OsdReachState reach, OsdConsistencyState consistency, std::string text) const {
  OsdStateInfo info;
  info.state.reach_state = reach;
  info.state.consistency_state = consistency;
  info.state.text = std::move(text);
  info.written = now_();
  return info;
}

// The state is returned as a copy. `present` tells an absent id from one really stored as
// down/clean, which would otherwise look the same.
CombinedOsdState OsdStateStore::PreviousUnlocked(uint16_t id, bool& present) const {
  auto it = states_.find(id);
  present = it != states_.end();
  return present ? it->second.state : CombinedOsdState{};
}

std::string OsdStateStore::IdText(uint16_t id) const { return fmt::format("{}:{}", NodeTypeToStr(node_type_), id); }

const char* OsdStateStore::StateToStr(OsdReachState state) {
  switch (state) {
    case OsdReachState_Up:
      return "up";
    case OsdReachState_Pend:
      return "pend";
    case OsdReachState_Down:
      return "down";
    case OsdReachState_Maint:
      return "maint";
  }
  // Reached by values outside the enum: the sync calls cast the listed bytes unchecked, so a 7 is
  // stored as 7 and prints as "err".
  return "err";
}

const char* OsdStateStore::StateToStr(OsdConsistencyState state) {
  switch (state) {
    case OsdConsistencyState_Clean:
      return "clean";
    case OsdConsistencyState_Dirty:
    case OsdConsistencyState_Dirty2:
      return "dirty";
    case OsdConsistencyState_Warning:
      return "warning";
  }
  return "err";
}

std::string OsdStateStore::StateToStr(const CombinedOsdState& state) {
  return std::string(StateToStr(state.reach_state)) + "/" + StateToStr(state.consistency_state);
}

void OsdStateStore::AddIfNotExists(uint16_t id, const CombinedOsdState& state) {
  ScopedLock lock(lock_);
  // OsdMapper offers its OSDs here with default states; returning early keeps those from
  // overwriting a state that was reported before.
  if (states_.count(id) != 0) {
    LOG(STATES, DBG, "Failed to add new item to state store because it already exists osd_id={}", IdText(id));
    return;
  }
  states_.emplace(id, NewEntry(state.reach_state, state.consistency_state, std::string()));
  LOG(STATES, INFO, "Adding new item to state store osd_id={} new_state={}", IdText(id), StateToStr(state));
}

void OsdStateStore::RmOsd(uint16_t id) {
  ScopedLock lock(lock_);
  states_.erase(id);
}

// An absent id gives false here, although GetState would describe it as down.
bool OsdStateStore::IsOsdStateDown(uint16_t id) const {
  SharedLock lock(lock_);
  auto it = states_.find(id);
  return it != states_.end() && it->second.state.reach_state == OsdReachState_Down;
}

CombinedOsdState OsdStateStore::GetState(uint16_t id) const {
  SharedLock lock(lock_);
  auto it = states_.find(id);
  return it == states_.end() ? CombinedOsdState{} : it->second.state;
}

// Lets a caller tell an absent id from a default state, which GetState cannot; OsdMapper relies on
// this when it loads its map.
std::optional<OsdStateInfo> OsdStateStore::GetStateInfo(uint16_t id) const {
  SharedLock lock(lock_);
  auto it = states_.find(id);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

size_t OsdStateStore::GetSize() const {
  SharedLock lock(lock_);
  return states_.size();
}

void OsdStateStore::SyncStatesFromLists(const std::vector<uint16_t>& ids, const std::vector<uint8_t>& reach_states,
                                        const std::vector<uint8_t>& consistency_states, bool force_maintain) {
  size_t count = std::min({ids.size(), reach_states.size(), consistency_states.size()});
  // Declared outside the lock scope, so that after the swap the old entries are freed without
  // holding up readers.
  std::map<uint16_t, OsdStateInfo> fresh;
  {
    ScopedLock lock(lock_);
    for (size_t i = 0; i < count; ++i) {
      uint16_t id = ids[i];
      bool present;
      // The previous state comes from the current map, not from the one being built. When an id is
      // listed twice, both positions are compared with the old state and the later one is kept.
      CombinedOsdState previous = PreviousUnlocked(id, present);
      auto reach = static_cast<OsdReachState>(reach_states[i]);
      auto listed_consistency = static_cast<OsdConsistencyState>(consistency_states[i]);
      OsdConsistencyState consistency = listed_consistency;
      // Take a listed maint/dirty. An id known as up/clean becomes up/dirty, or stays up/clean
      // with force_maintain. An unknown id becomes pend/dirty, or maint/dirty with force_maintain.
      if (reach == OsdReachState_Maint) {
        if (present) {
          reach = previous.reach_state;
          if (force_maintain) consistency = previous.consistency_state;
          LOG(STATES, INFO, "New state is MAINTAIN and pre-state is {} set new state {} osd_id={}",
              StateToStr(previous), StateToStr(consistency), IdText(id));
        } else {
          reach = force_maintain ? OsdReachState_Maint : OsdReachState_Pend;
          LOG(STATES, WARN, "Failed to find osd force to set new state osd_id={} new_state={}/{}", IdText(id),
              MaintainOrPending(force_maintain), StateToStr(listed_consistency));
        }
      }
      OsdStateInfo info = NewEntry(reach, consistency, std::string());
      if (!IsUpdate(present, previous, info.state)) {
        LOG(STATES, CTX, "New state osd_id={} new_state={}", IdText(id), StateToStr(info.state));
      } else {
        LOG(STATES, INFO, "Update state osd_id={} from={} to={}", IdText(id), StateToStr(previous),
            StateToStr(info.state));
      }
      fresh[id] = std::move(info);
    }
    states_.swap(fresh);
  }
}

void OsdStateStore::SyncSvrStatesAndGroupInfosByLists(
    MirrorMapper& mirror, const std::vector<uint16_t>& ids, const std::vector<uint8_t>& reach_states,
    const std::vector<uint8_t>& consistency_states, const std::vector<uint16_t>& group_ids,
    const std::vector<uint16_t>& masters, const std::vector<uint16_t>& slaves, uint32_t local_node_id,
    std::vector<uint16_t>& switched, bool keep_first_maintain, bool published_once, std::vector<uint16_t> unpublished,
    const std::string* texts, std::vector<uint16_t>* warned, const ECMapper* ec) {
  // The groups are worked out before the store lock is taken. The loop below locks the mirror map
  // by itself, and doing that first keeps to the order of store before mirror.
  OsdGroupMap groups;
  uint16_t local_group = 0;
  size_t group_count = std::min({group_ids.size(), masters.size(), slaves.size()});
  for (size_t i = 0; i < group_count; ++i) {
    OsdGroup group{masters[i], slaves[i]};
    groups[group_ids[i]] = group;
    // The local group stays 0 when no listed group has this node; with several matches the last
    // one counts.
    if (group.master == local_node_id || group.slave == local_node_id) local_group = group_ids[i];
    // A switchover shows as a watched id that is listed as master but is still the slave in the
    // current group. If group 4 holds master 1 and slave 2, and the list has master 2 and slave 1,
    // a watched 2 goes into `switched`. This has to be read before the groups are replaced at the
    // end.
    if (Contains(unpublished, group.master)) {
      SharedLock mirror_lock(mirror.rw_lock());
      const OsdGroup* current = mirror.GetGroupUnlocked(group_ids[i]);
      if (current && current->slave == group.master) switched.push_back(group.master);
    }
  }
  std::vector<std::string> pieces;
  if (texts) pieces = Explode(*texts, ':');

  size_t count = std::min({ids.size(), reach_states.size(), consistency_states.size()});
  std::map<uint16_t, OsdStateInfo> fresh;
  UniqueLock lock(lock_);
  for (size_t i = 0; i < count; ++i) {
    uint16_t id = ids[i];
    bool present;
    CombinedOsdState previous = PreviousUnlocked(id, present);
    auto reach = static_cast<OsdReachState>(reach_states[i]);
    auto consistency = static_cast<OsdConsistencyState>(consistency_states[i]);
    // Until a publish has succeeded, a listed clean does not clear the state of an unpublished id:
    // one held as dirty stays dirty. A listed dirty or warning is still taken over.
    if (present && !published_once && consistency == OsdConsistencyState_Clean && Contains(unpublished, id)) {
      consistency = previous.consistency_state;
      LOG(STATES, INFO,
          "New consistency state is {} and has not success publish to mgr once so keep pre-consistency-state={}",
          "clean", StateToStr(previous.consistency_state));
    }
    // Only the reach is kept for a known id. The consistency is the listed one, unless the step
    // above has already held it back.
    if (reach == OsdReachState_Maint) {
      if (present) {
        reach = previous.reach_state;
        LOG(STATES, INFO, "New state is MAINTAIN and force to keep pre-state osd_id={} state={}", IdText(id),
            StateToStr(previous));
      } else {
        reach = keep_first_maintain ? OsdReachState_Maint : OsdReachState_Pend;
        LOG(STATES, WARN, "First init force to set new state osd_id={} state={}/{}", IdText(id),
            MaintainOrPending(keep_first_maintain), StateToStr(consistency));
      }
    }
    // Texts are matched to ids by position, and ids beyond the last piece get an empty text.
    OsdStateInfo info = NewEntry(reach, consistency, i < pieces.size() ? pieces[i] : std::string());
    if (!IsUpdate(present, previous, info.state)) {
      LOG(STATES, CTX, "osd={} new_state={}", IdText(id), StateToStr(info.state));
    } else {
      LOG(STATES, INFO, "Update state osd={} from={} to={}", IdText(id), StateToStr(previous),
          StateToStr(info.state));
      // Only reached for updates, so an id new to the store is not reported even if it arrives as
      // warning.
      if (warned && consistency == OsdConsistencyState_Warning) {
        // Starts as false, so an id for which the mapper sets nothing counts as no master. The
        // mirror map is asked while it still has its old groups.
        bool is_master = false;
        if (ec) {
          ec->peer_osd_ids(id, &is_master);
        } else {
          mirror.peer_osd_id(id, &is_master);
        }
        if (!is_master) warned->push_back(id);
      }
    }
    fresh[id] = std::move(info);
  }
  {
    // Both locks are held across the two replacements, so a reader that holds both sees either the
    // old states with the old groups or the new with the new. The store lock is already held,
    // which keeps the lock order.
    ScopedLock mirror_lock(mirror.rw_lock());
    states_.swap(fresh);
    mirror.ReplaceGroupsUnlocked(groups, local_group);
  }
  // The mirror lock is already released here, and the old states, now in `fresh`, are freed after
  // this unlock.
  lock.Unlock();
}

void OsdStateStore::GetStatesAsLists(std::vector<uint16_t>& ids, std::vector<uint8_t>& reach_states,
                                     std::vector<uint8_t>& consistency_states, std::string& network_text,
                                     bool with_networks, const std::string& cidrs) const {
  SharedLock lock(lock_);
  GetStatesAsListsUnlocked(ids, reach_states, consistency_states, network_text, with_networks, cidrs);
}

// The caller holds the lock, so that GetStatesAndGroupsAsLists can read the states and the groups
// under one unbroken pair of locks.
void OsdStateStore::GetStatesAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint8_t>& reach_states,
                                             std::vector<uint8_t>& consistency_states, std::string& network_text,
                                             bool with_networks, const std::string& cidrs) const {
  std::vector<std::string> networks;
  if (with_networks) networks = Explode(cidrs, ',');
  std::vector<std::string> parts;
  for (const auto& [id, info] : states_) {
    ids.push_back(id);
    reach_states.push_back(static_cast<uint8_t>(info.state.reach_state));
    consistency_states.push_back(static_cast<uint8_t>(info.state.consistency_state));
    if (!with_networks) continue;
    std::vector<std::string> values;
    for (const std::string& cidr : networks) {
      auto found = info.state.network_states.find(cidr);
      // A network without an entry is written as maint, that is 3. For two networks, an id that is
      // up on the first only gives "0,3".
      int value = found == info.state.network_states.end() ? static_cast<int>(OsdReachState_Maint) : static_cast<int>(found->second);
      values.push_back(std::to_string(value));
    }
    parts.push_back(fmt::format("{}", fmt::join(values, ",")));
  }
  // Ids are separated by ":" in the same order as the id list. If a second id has no network
  // entries, the example above becomes "0,3:3,3". The text is appended to what the caller passed
  // in, without a separator.
  if (with_networks) network_text += fmt::format("{}", fmt::join(parts, ":"));
}

void OsdStateStore::GetStatesAndGroupsAsLists(const MirrorMapper& mirror, std::vector<uint16_t>& ids,
                                              std::vector<uint8_t>& reach_states,
                                              std::vector<uint8_t>& consistency_states,
                                              std::vector<uint16_t>& group_ids, std::vector<uint16_t>& masters,
                                              std::vector<uint16_t>& slaves, std::string& network_text,
                                              bool with_networks, const std::string& cidrs) const {
  // Store first, then mirror, as in SyncSvrStatesAndGroupInfosByLists; the reverse order could
  // deadlock against it.
  SharedLock lock(lock_);
  SharedLock mirror_lock(mirror.rw_lock());
  GetStatesAsListsUnlocked(ids, reach_states, consistency_states, network_text, with_networks, cidrs);
  mirror.GetMappingAsListsUnlocked(group_ids, masters, slaves);
}
