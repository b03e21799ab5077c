// OsdStateStore: the reach and consistency state of every storage OSD (or
// metadata node, by the store's node type), as the management server
// reports them. Absent ids read as the default state (down, clean).
//
// Threading: any thread. One read/write lock guards the map; readers copy
// out. Lock order: this store before the mirror group map, whose lock
// SyncSvrStatesAndGroupInfosByLists takes while it holds its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clustermap/OsdState.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/NodeType.h"

class ECMapper;
class MirrorMapper;

struct OsdStateInfo {
  CombinedOsdState state;
  std::chrono::steady_clock::time_point written;
};

class OsdStateStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` stamps the entries; the steady clock by default.
  explicit OsdStateStore(NodeType node_type, Clock now = nullptr);
  OsdStateStore(const OsdStateStore&) = delete;
  OsdStateStore& operator=(const OsdStateStore&) = delete;

  // Adds the id with the given reach and consistency (no networks, no text);
  // a present id is left alone, time stamp included.
  void AddIfNotExists(uint16_t id, const CombinedOsdState& state);
  void RmOsd(uint16_t id);
  bool IsOsdStateDown(uint16_t id) const;
  // The entry's state, or the default state for an absent id.
  CombinedOsdState GetState(uint16_t id) const;
  std::optional<OsdStateInfo> GetStateInfo(uint16_t id) const;
  size_t GetSize() const;

  static const char* StateToStr(OsdReachState state);
  static const char* StateToStr(OsdConsistencyState state);
  // "<reach>/<consistency>".
  static std::string StateToStr(const CombinedOsdState& state);

  // Replaces the map from the positions all three lists have. A reported
  // maint keeps a known id's reach (and, with `force_maintain`, its
  // consistency); an unknown one becomes maint with `force_maintain`, else
  // pend.
  void SyncStatesFromLists(const std::vector<uint16_t>& ids, const std::vector<uint8_t>& reach_states,
                           const std::vector<uint8_t>& consistency_states, bool force_maintain);

  // Replaces the states and `mirror`'s groups together (see the header of
  // this class for the lock order). `switched` receives the watched masters
  // whose group switched over; `warned` (when given) the ids that turned to
  // warning without being a group master.
  void SyncSvrStatesAndGroupInfosByLists(MirrorMapper& mirror, const std::vector<uint16_t>& ids,
                                         const std::vector<uint8_t>& reach_states,
                                         const std::vector<uint8_t>& consistency_states,
                                         const std::vector<uint16_t>& group_ids,
                                         const std::vector<uint16_t>& masters, const std::vector<uint16_t>& slaves,
                                         uint32_t local_node_id, std::vector<uint16_t>& switched,
                                         bool keep_first_maintain, bool published_once,
                                         std::vector<uint16_t> unpublished, const std::string* texts = nullptr,
                                         std::vector<uint16_t>* warned = nullptr, const ECMapper* ec = nullptr);

  // Append every entry ascending by id; with `with_networks` also the
  // per-network states of the CIDRs of `cidrs` ("," separated).
  void GetStatesAsLists(std::vector<uint16_t>& ids, std::vector<uint8_t>& reach_states,
                        std::vector<uint8_t>& consistency_states, std::string& network_text, bool with_networks,
                        const std::string& cidrs) const;
  void GetStatesAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint8_t>& reach_states,
                                std::vector<uint8_t>& consistency_states, std::string& network_text, bool with_networks,
                                const std::string& cidrs) const REQUIRES_SHARED(lock_);
  void GetStatesAndGroupsAsLists(const MirrorMapper& mirror, std::vector<uint16_t>& ids,
                                 std::vector<uint8_t>& reach_states, std::vector<uint8_t>& consistency_states,
                                 std::vector<uint16_t>& group_ids, std::vector<uint16_t>& masters,
                                 std::vector<uint16_t>& slaves, std::string& network_text, bool with_networks,
                                 const std::string& cidrs) const;

 private:
  std::string IdText(uint16_t id) const;
  // The id's state, or the default state when absent; the lock is held.
  CombinedOsdState PreviousUnlocked(uint16_t id, bool& present) const REQUIRES_SHARED(lock_);
  // An entry without per-network states, stamped now.
  OsdStateInfo NewEntry(OsdReachState reach, OsdConsistencyState consistency, std::string text) const;

  // Constant after construction.
  const NodeType node_type_;
  const Clock now_;

  mutable SharedMutex lock_;
  std::map<uint16_t, OsdStateInfo> states_ GUARDED_BY(lock_);
};
