/*
 * Admits server nodes as statistics-carrying objects, answers questions about single nodes, and
 * turns the nodes' samples into totals and time series. Look-ups go through RefNode or RefNodeEx,
 * whose reference keeps the node alive while it is read, even if the store drops it meanwhile. A
 * series takes two steps: CollectHighResStats copies the non-empty lists, then a merge works on
 * the copies. MergeRequestQueues aligns the request series after silent servers are left out, and
 * GetDiskPerfSum aligns the disk series by slots.
 */
#include "nodes/NodeStoreStatsEx.h"

#include <algorithm>
#include <cstddef>

#include "common/toolkit/Log.h"
#include "common/toolkit/StatsHelper.h"

namespace {

// A node whose newest sample is further behind the newest of all is taken
// for a server that stopped reporting.
constexpr uint64_t kStaleStatsMs = 30000;
// Samples of different servers at most this far apart make one point.
constexpr uint64_t kRequestPointSpanMs = 999;
// Half the width of a disk-series slot.
constexpr uint64_t kDiskSlotHalfMs = 500;
// Points of the disk series' moving mean.
constexpr uint16_t kDiskAverageWindow = 31;

using Samples = std::vector<HighResolutionStats>;

// Gives the merge oldest-first input whichever end of the list holds the newest sample. The stable
// sort leaves samples with equal times in list order.
Samples SortedByTime(const HighResStatsList& list) {
  Samples samples(list.begin(), list.end());
  std::stable_sort(samples.begin(), samples.end(), [](const HighResolutionStats& a, const HighResolutionStats& b) {
    return a.stats_time < b.stats_time;
  });
  return samples;
}

// Merges sample queues ordered by time: a point wherever the heads of all
// queues lie within the point span; otherwise the oldest head (the first
// queue's on a tie) is dropped.
void MergeRequestQueues(const std::vector<Samples>& queues, std::list<uint64_t>* times, std::list<uint64_t>* queued,
                        std::list<uint64_t>* work) {
  // Each queue is read through an index, so nothing is erased. With times {1000, 2000} and {2000,
  // 2900}, the first heads are 1000 apart, one more than the span, so 1000 is dropped. The heads
  // 2000 and 2000 then make a point at 2000, and the first queue is used up.
  std::vector<size_t> heads(queues.size(), 0);
  auto head = [&](size_t q) -> const HighResolutionStats& { return queues[q][heads[q]]; };
  while (!queues.empty()) {
    // A point needs a sample from every queue, so the first exhausted queue ends the series. The
    // check also protects head(), which indexes without a bounds test. Each pass advances at least
    // one index, so the loop ends.
    for (size_t q = 0; q < queues.size(); ++q)
      if (heads[q] == queues[q].size()) return;
    size_t oldest = 0;
    uint64_t largest = 0;
    for (size_t q = 0; q < queues.size(); ++q) {
      largest = std::max(largest, head(q).stats_time);
      if (head(q).stats_time < head(oldest).stats_time) oldest = q;
    }
    if (largest - head(oldest).stats_time > kRequestPointSpanMs) {
      ++heads[oldest];
      continue;
    }
    uint64_t queued_sum = 0;
    uint64_t work_sum = 0;
    for (size_t q = 0; q < queues.size(); ++q) {
      queued_sum += head(q).queued_requests;
      work_sum += head(q).work_requests;
    }
    times->push_back(head(oldest).stats_time);
    queued->push_back(queued_sum);
    work->push_back(work_sum);
    for (size_t& h : heads) ++h;
  }
}

uint64_t DiskCounter(const HighResolutionStats& sample, DiskPerfSum kind) {
  switch (kind) {
    case DiskPerfRead:
      return sample.bytes_read;
    case DiskPerfWrite:
      return sample.bytes_written;
  }
  return 0;
}

}  // namespace

// A node with an unknown id is rebuilt as NodeEx; type, version and feature flags are copied
// separately because the constructor call does not take them. For a known id the node is passed on
// unchanged, since the base class merges it into the stored one.
template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::AddNodeEx(NodeRef node, uint32_t* out_id) {
  if (!AddNodePrecheck(*node)) return false;
  if (!RefNode(node->num_id)) {
    NicAddressList nics = node->conn_pool()->nic_list();
    auto rebuilt = std::make_shared<NodeEx>(env(), node->name, node->num_id, node->udp_port(), node->port_tcp(), nics);
    rebuilt->node_type = node->node_type;
    rebuilt->SetVersion(node->version_code(), node->version_text());
    BitStore features = node->GetFeatureFlags();
    rebuilt->SetFeatureFlags(&features);
    node = std::move(rebuilt);
  }
  return NodeStoreServers::AddNodeEx(std::move(node), out_id);
}

// False covers both a refused node and a known one whose statistics were updated, so it does not
// by itself signal failure.
template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::AddNode(std::shared_ptr<NodeEx> fresh) {
  if (!AddNodePrecheck(*fresh)) return false;
  if (std::shared_ptr<NodeEx> stored = RefNodeEx(fresh->num_id)) {
    stored->Update(fresh.get(), max_stats_.load());
    return false;
  }
  // The qualified call skips this class's AddNodeEx override, which would rebuild the node from
  // its name, id, ports and NICs without carrying over its statistics.
  return NodeStoreServers::AddNodeEx(std::move(fresh), nullptr);
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::SetNodeIsUp(uint32_t id, bool up) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) return false;
  node->set_is_up(up);
  return true;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::GetNodeIsUp(uint32_t id, bool& up) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  // An unknown id also sets up to false; only the return value tells it from a node that is down.
  up = node && node->is_up();
  return node != nullptr;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::Status(uint32_t id, std::string* status) {
  *status = "Up";
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) {
    *status = "Node not available!";
    return false;
  }
  bool responding = node->responding();
  if (!responding) *status = "Down";
  return responding;
}

template <typename NodeEx>
uint32_t NodeStoreStatsEx<NodeEx>::SessionCount(uint32_t id) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  return node ? node->report().session_count : 0;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::GetGeneralNodeInfo(uint32_t id, GeneralNodeInfo* info) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) return false;
  *info = node->general_info();
  return true;
}

template <typename NodeEx>
std::string NodeStoreStatsEx<NodeEx>::TimeSinceLastMessage(uint32_t id) {
  NodeRef node = RefNode(id);
  if (!node) return "Node not available!";
  // The clock must be the one the heartbeat times come from, or the difference means nothing. The
  // division below drops the remainder: 59999 ms reads as 59 seconds.
  uint32_t elapsed_ms = Time::MillisBetween(node->GetLastHeartbeatTime().At(), clock_());
  return std::to_string(elapsed_ms / 1000) + " seconds";
}

template <typename NodeEx>
NicAddressList NodeStoreStatsEx<NodeEx>::GetNodeNicList(uint32_t id) {
  NodeRef node = RefNode(id);
  return node ? node->conn_pool()->nic_list() : NicAddressList{};
}

template <typename NodeEx>
template <typename Fn>
uint64_t NodeStoreStatsEx<NodeEx>::Sum(Fn value) {
  uint64_t sum = 0;
  for (const NodeRef& node : RefAllNodes())
    if (auto* ex = dynamic_cast<NodeEx*>(node.get())) sum += value(ex->report());
  return sum;
}

template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceTotalSum() {
  return Sum([](const ServerReport& r) { return r.disk_space_total; });
}

template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceFreeSum() {
  return Sum([](const ServerReport& r) { return r.disk_space_free; });
}

// The two sums walk the nodes one after the other, so reports may change in between. If free then
// exceeds total, say 120 against 100, UsedOf gives 0 rather than a wrapped value.
template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceUsedSum() {
  return UsedOf(DiskSpaceTotalSum(), DiskSpaceFreeSum());
}

template <typename NodeEx>
std::vector<HighResStatsList> NodeStoreStatsEx<NodeEx>::CollectHighResStats(const std::string& cidr, bool warn_empty) {
  std::vector<HighResStatsList> lists;
  for (NodeRef node = RefFirstNode(); node; node = RefNextNode(node)) {
    auto* ex = dynamic_cast<NodeEx*>(node.get());
    if (!ex) continue;
    HighResStatsList list = ex->CopyHighResStats(cidr);
    // DataRequestsSum relies on this: it takes the front or back of each list without checking
    // that there is one.
    if (list.empty()) {
      if (warn_empty) LOG(GENERAL, WARN, "Empty stat list in node={}", node->ToStr());
      continue;
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

template <typename NodeEx>
void NodeStoreStatsEx<NodeEx>::DataRequestsSum(std::list<uint64_t>* times, std::list<uint64_t>* queued,
                                               std::list<uint64_t>* work, const std::string& cidr,
                                               const char* no_data) {
  std::vector<HighResStatsList> lists = CollectHighResStats(cidr, true);
  if (lists.empty()) {
    LOG(GENERAL, WARN, "{}", no_data);
    return;
  }
  auto newest_of = [](const HighResStatsList& list) {
    return NodeEx::kNewestFirstLists ? list.front().stats_time : list.back().stats_time;
  };
  uint64_t newest = 0;
  for (const HighResStatsList& list : lists) newest = std::max(newest, newest_of(list));
  std::vector<Samples> queues;
  for (const HighResStatsList& list : lists) {
    // A stale queue would cut the series short for all servers, since the merge stops at the first
    // queue to run out. With a newest time of 100000, a list ending at 70000 stays and one ending
    // at 69999 is left out. The list holding the newest time always passes.
    if (newest - newest_of(list) > kStaleStatsMs) {
      LOG(GENERAL, WARN, "Failed to add node statistic for no update over 30 seconds");
      continue;
    }
    queues.push_back(SortedByTime(list));
  }
  MergeRequestQueues(queues, times, queued, work);
}

uint64_t NodeStoreMetaEx::InodeSpaceTotalSum() {
  return Sum([](const ServerReport& r) { return r.inode_space_total; });
}

uint64_t NodeStoreMetaEx::InodeSpaceFreeSum() {
  return Sum([](const ServerReport& r) { return r.inode_space_free; });
}

uint64_t NodeStoreMetaEx::InodeSpaceUsedSum() {
  return UsedOf(InodeSpaceTotalSum(), InodeSpaceFreeSum());
}

std::string NodeStoreMetaEx::GetRootMetaNodeName() {
  NodeRef root = RefNode(root_node_id());
  return root ? root->name : std::string();
}

std::string NodeStoreMetaEx::GetRootMetaNodeIDWithTypeStr() {
  NodeRef root = RefNode(root_node_id());
  if (!root) return {};
  return NodeTypeToStr(root->node_type) + "." + root->name + "." + std::to_string(root->num_id);
}

void NodeStoreStorageEx::GetAndResetHighResStatsData(std::vector<HighResStatsList>& out, const std::string& cidr) {
  for (HighResStatsList& list : CollectHighResStats(cidr, false)) out.push_back(std::move(list));
}

void NodeStoreStorageEx::DiskReadWriteSum(std::vector<HighResStatsList> lists, uint64_t& read_sum,
                                          uint64_t& write_sum) {
  for (const HighResStatsList& list : lists) {
    for (const HighResolutionStats& sample : list) {
      read_sum += sample.bytes_read;
      write_sum += sample.bytes_written;
    }
  }
}

void NodeStoreStorageEx::GetDiskPerfSum(std::vector<HighResStatsList> lists, std::list<uint64_t>* times,
                                        std::list<uint64_t>* sums, std::list<uint64_t>* avg_times,
                                        std::list<uint64_t>* avg_sums, DiskPerfSum kind) {
  // Every pass of the inner loop removes at least the first list's front
  // sample, so the merge ends after as many passes as there are samples.
  for (size_t first = 0; first < lists.size(); ++first) {
    // Lists before first are already empty, so only the remaining ones have to contribute.
    const size_t count = lists.size() - first;
    while (!lists[first].empty()) {
      // Copied because this sample is popped while the slot is filled. With lists {1000, 2000} and
      // {1600}, the slot at 1000 takes one sample and gives no point, as 1600 is not below 1500.
      // The slot at 2000 then takes 2000 and 1600, which makes two samples for two lists and a
      // point at 2000.
      const uint64_t b = lists[first].front().stats_time;
      size_t contributions = 0;
      uint64_t total = 0;
      for (size_t l = first; l < lists.size(); ++l) {
        HighResStatsList& list = lists[l];
        // Written without subtracting from b, which may be below the half
        // width.
        while (!list.empty() && list.front().stats_time < b + kDiskSlotHalfMs) {
          if (list.front().stats_time + kDiskSlotHalfMs >= b) {
            ++contributions;
            total += DiskCounter(list.front(), kind);
          }
          list.pop_front();
        }
      }
      if (contributions == count) {
        times->push_back(b);
        sums->push_back(total);
      }
    }
  }
  statshelper::floatingAverage(*sums, *times, *avg_sums, *avg_times, kDiskAverageWindow);
}

// The member templates are defined in this file, so other files can link against these two forms
// only; a further node class needs its own line here.
template class NodeStoreStatsEx<MetaNodeEx>;
template class NodeStoreStatsEx<StorageNodeEx>;
