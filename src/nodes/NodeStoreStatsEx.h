// NodeStoreMetaEx and NodeStoreStorageEx: the stores of metadata and storage
// servers. Every node new to a store is rebuilt as its statistics-carrying
// class; a known node is refreshed by heartbeats and node lists without
// losing its statistics. A statistics requestor hands a freshly built node
// to AddNode(fresh), which updates only the stored node's statistics, its
// responding flag and its heartbeat time: a statistics answer carries no
// version, feature bits or NICs, so those are never taken from it.
//
// Used-space figures never wrap: they are 0 while either value is unknown
// or when free exceeds total.
//
// The statistics views merge the nodes' sample lists into time series: a
// time list (the samples' milliseconds since the epoch) and value lists of
// the same length, appended to what the caller's lists hold. Request counts
// are summed in 64 bits, as the API carries them.
//
// Threading: as NodeStoreServers; node fields under each node's mutex. The
// reported totals are atomics. The views copy one node's list at a time
// under that node's mutex and merge the copies without a lock, so a series
// may combine lists copied at slightly different moments.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/Time.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/ServerNodeEx.h"

// The counter GetDiskPerfSum adds up. Any other value still counts the
// samples of a slot but adds nothing.
enum DiskPerfSum : int { DiskPerfRead = 0, DiskPerfWrite = 1 };

template <typename NodeEx>
class NodeStoreStatsEx : public NodeStoreServers {
 public:
  static constexpr uint64_t kUnset = ~0ULL;

  NodeStoreStatsEx(NodeType type, NodeEnv& env) : NodeStoreServers(type, env) {}

  bool AddNodeEx(NodeRef node, uint32_t* out_id) override;
  // A node a statistics requestor built; stored as it is when the id is new.
  bool AddNode(std::shared_ptr<NodeEx> fresh);
  using NodeStoreServers::AddNode;

  bool SetNodeIsUp(uint32_t id, bool up);
  bool GetNodeIsUp(uint32_t id, bool& up);
  // "Up", "Down" (not responding) or "Node not available!"; true when
  // responding.
  bool Status(uint32_t id, std::string* status);
  uint32_t SessionCount(uint32_t id);
  // A copy of the node's general information; false (info untouched) for an
  // unknown id.
  bool GetGeneralNodeInfo(uint32_t id, GeneralNodeInfo* info);
  // Whole seconds since the node's last heartbeat, as "<n> seconds", or
  // "Node not available!".
  std::string TimeSinceLastMessage(uint32_t id);
  // The node's NICs as its connection pool holds them; empty when unknown.
  NicAddressList GetNodeNicList(uint32_t id);

  // The coarse monotonic clock the heartbeat times are taken from; tests
  // install a fake.
  using Clock = std::function<timespec()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  uint64_t DiskSpaceTotalSum();
  uint64_t DiskSpaceFreeSum();
  uint64_t DiskSpaceUsedSum();

  // The management server's capacity report; kUnset until reported.
  uint64_t mgr_report_total_space() const { return total_space_.load(); }
  uint64_t mgr_report_free_space() const { return free_space_.load(); }
  uint64_t mgr_report_used_space() const { return UsedOf(total_space_.load(), free_space_.load()); }
  void set_mgr_report_total_space(uint64_t v) { total_space_.store(v); }
  void set_mgr_report_free_space(uint64_t v) { free_space_.store(v); }

  // Bound of every sample list; the configuration's max_high_res_stats_num.
  void set_max_high_res_stats(uint32_t max) { max_stats_.store(max); }

  // total - free, or 0 when either is unknown or free exceeds total.
  static uint64_t UsedOf(uint64_t total, uint64_t free) {
    if (total == kUnset || free == kUnset || free > total) return 0;
    return total - free;
  }

 protected:
  std::shared_ptr<NodeEx> RefNodeEx(uint32_t id) { return std::dynamic_pointer_cast<NodeEx>(RefNode(id)); }
  template <typename Fn>
  uint64_t Sum(Fn value);

  // The selected list of every node in walking order (see CopyHighResStats),
  // empty lists left out; each one is logged when `warn_empty`.
  std::vector<HighResStatsList> CollectHighResStats(const std::string& cidr, bool warn_empty);
  // The request series over the nodes' lists: a point where every node whose
  // newest sample is at most 30 s older than the newest of all has a sample
  // and these samples lie within 999 ms of each other, at the oldest of their
  // times, with their queued and work requests summed. Logs `no_data` and
  // appends nothing when every list is empty.
  void DataRequestsSum(std::list<uint64_t>* times, std::list<uint64_t>* queued, std::list<uint64_t>* work,
                       const std::string& cidr, const char* no_data);

 private:
  std::atomic<uint64_t> total_space_{kUnset};
  std::atomic<uint64_t> free_space_{kUnset};
  std::atomic<uint32_t> max_stats_{NodeEx::kDefaultMaxStats};
  // Set before the store is shared.
  Clock clock_ = &Time::NowCoarse;
};

class NodeStoreMetaEx : public NodeStoreStatsEx<MetaNodeEx> {
 public:
  explicit NodeStoreMetaEx(NodeEnv& env) : NodeStoreStatsEx(NODETYPE_Meta, env) {}

  bool StatusMeta(uint32_t id, std::string* status) { return Status(id, status); }
  uint32_t sessionCountMeta(uint32_t id) { return SessionCount(id); }
  bool GetGeneralMetaNodeInfo(uint32_t id, GeneralNodeInfo* info) { return GetGeneralNodeInfo(id, info); }
  std::string TimeSinceLastMessageMeta(uint32_t id) { return TimeSinceLastMessage(id); }
  NicAddressList GetMetaNodeNicList(uint32_t id) { return GetNodeNicList(id); }
  uint64_t InodeSpaceTotalSum();
  uint64_t InodeSpaceFreeSum();
  uint64_t InodeSpaceUsedSum();
  uint64_t mgr_report_total_inode() const { return total_inode_.load(); }
  uint64_t mgr_report_free_inode() const { return free_inode_.load(); }
  uint64_t mgr_report_used_inode() const { return UsedOf(total_inode_.load(), free_inode_.load()); }
  void set_mgr_report_total_inode(uint64_t v) { total_inode_.store(v); }
  void set_mgr_report_free_inode(uint64_t v) { free_inode_.store(v); }
  // The request series of the metadata servers; an empty `cidr` selects the
  // lists over all networks, a name the lists of that CIDR.
  void MetaDataRequestsSum(std::list<uint64_t>* times, std::list<uint64_t>* queued, std::list<uint64_t>* work,
                           const std::string& cidr) {
    DataRequestsSum(times, queued, work, cidr, "Agent has no meta data in memory");
  }
  // "Yes" for the root metadata node's id, else "No".
  std::string IsRootMetaNode(uint32_t id) { return id == root_node_id() ? "Yes" : "No"; }
  // The root metadata node's string id; empty while the store lacks it.
  std::string GetRootMetaNodeName();
  // "<type>.<name>.<id>" of the root metadata node (mds.meta01.3); empty
  // while the store lacks it.
  std::string GetRootMetaNodeIDWithTypeStr();
  std::string GetRootMetaNodeAsTypedNodeID() { return GetRootMetaNodeIDWithTypeStr(); }

 private:
  std::atomic<uint64_t> total_inode_{kUnset};
  std::atomic<uint64_t> free_inode_{kUnset};
};

class NodeStoreStorageEx : public NodeStoreStatsEx<StorageNodeEx> {
 public:
  explicit NodeStoreStorageEx(NodeEnv& env) : NodeStoreStatsEx(NODETYPE_Storage, env) {}

  bool StatusStorage(uint32_t id, std::string* status) { return Status(id, status); }
  uint32_t SessionCountStorage(uint32_t id) { return SessionCount(id); }
  bool GetGeneralStorageNodeInfo(uint32_t id, GeneralNodeInfo* info) { return GetGeneralNodeInfo(id, info); }
  std::string TimeSinceLastMessageStorage(uint32_t id) { return TimeSinceLastMessage(id); }
  NicAddressList GetStorageNodeNicList(uint32_t id) { return GetNodeNicList(id); }

  // The request series of the storage servers, as MetaDataRequestsSum.
  void StorageDataRequestsSum(std::list<uint64_t>* times, std::list<uint64_t>* queued, std::list<uint64_t>* work,
                              const std::string& cidr) {
    DataRequestsSum(times, queued, work, cidr, "Agent has no storage data in memory");
  }
  // Appends to `out` a copy of every node's non-empty list selected by
  // `cidr` (as MetaDataRequestsSum), oldest first. Despite the name nothing
  // is reset: the nodes' lists are left as they are.
  void GetAndResetHighResStatsData(std::vector<HighResStatsList>& out, const std::string& cidr);
  // Adds the read and written bytes of every sample to the two sums, which
  // the caller sets first (64-bit, wrapping).
  static void DiskReadWriteSum(std::vector<HighResStatsList> lists, uint64_t& read_sum, uint64_t& write_sum);
  // The disk series over oldest-first lists: each sample of the first list
  // opens a slot of [t - 500, t + 500) ms; the slot gives a point at t with
  // the summed counter of `kind` when the samples in it number as many as
  // the lists. Samples before the slot are dropped uncounted. When the first
  // list runs out the merge goes on without it. The centred 31-point moving
  // mean of the whole series goes to `avg_times` and `avg_sums`.
  static void GetDiskPerfSum(std::vector<HighResStatsList> lists, std::list<uint64_t>* times, std::list<uint64_t>* sums,
                             std::list<uint64_t>* avg_times, std::list<uint64_t>* avg_sums, DiskPerfSum kind);
};
