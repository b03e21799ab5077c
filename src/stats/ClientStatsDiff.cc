/*
 * The constructor does all the work: it sums the counters of servers found in just one of the two
 * cycles, derives one difference per client of the current snapshot, and sorts the result. The
 * sums must exist before the first difference, because CalcDiffVector corrects with them. A client
 * found only in the previous snapshot gets no entry.
 */
#include "stats/ClientStatsDiff.h"

#include <algorithm>

#include "common/toolkit/Log.h"

ClientStatsDiff::ClientStatsDiff(PerClientStats& current, PerClientStats& previous, const PerNodeStats& current_nodes,
                                 const PerNodeStats& previous_nodes)
    : current_(current), previous_(previous), current_nodes_(current_nodes), previous_nodes_(previous_nodes) {
  CompareNodeIdOpMap();
  for (const auto& [key, counters] : current_) {
    // The call may lengthen the vector this loop stands on. That leaves the iteration valid, since
    // the map's keys and nodes do not change.
    CounterVec diff = CalcDiffVector(key.address, key.cidr, key.uuid);
    // An empty result drops the client from the list. A client whose counters did not grow still
    // gets an entry, filled with zeros.
    if (!diff.empty()) diff_list_.push_back(ClientStatsEntry{key.address, key.cidr, key.uuid, std::move(diff)});
  }
  sort();
}

void ClientStatsDiff::CompareNodeIdOpMap() {
  if (current_nodes_.empty() && previous_nodes_.empty()) return;
  std::vector<std::string> new_ids;
  std::vector<std::string> gone_ids;
  DiffNodeIds(&new_ids, &gone_ids);
  (void)FillSpecificVectorMap(new_ids, true);
  (void)FillSpecificVectorMap(gone_ids, false);
}

void ClientStatsDiff::DiffNodeIds(std::vector<std::string>* new_ids, std::vector<std::string>* gone_ids) const {
  for (const auto& [id, clients] : current_nodes_)
    if (!previous_nodes_.count(id)) new_ids->push_back(id);
  for (const auto& [id, clients] : previous_nodes_)
    if (!current_nodes_.count(id)) gone_ids->push_back(id);
}

bool ClientStatsDiff::FillSpecificVectorMap(const std::vector<std::string>& ids, bool is_new) {
  const PerNodeStats& nodes = is_new ? current_nodes_ : previous_nodes_;
  PerClientStats& target = is_new ? new_sums_ : gone_sums_;
  for (const std::string& id : ids) {
    auto server = nodes.find(id);
    if (server == nodes.end()) continue;
    for (const auto& [key, counters] : server->second) {
      auto found = target.find(key);
      if (found == target.end()) {
        target.emplace(key, counters);
        continue;
      }
      CounterVec& sum = found->second;
      if (sum.empty()) {
        LOG(GENERAL, WARN, "Specific vector is empty ip={}", key.address);
        return false;
      }
      // Servers may report different numbers of counters for one client. The shorter sum is padded
      // first so that index k stays in range: {5,1} plus {2,2,4} gives {7,3,4}.
      if (sum.size() < counters.size()) sum.resize(counters.size(), 0);
      for (size_t k = 0; k < counters.size(); ++k) sum[k] += counters[k];
    }
  }
  return true;
}

CounterVec ClientStatsDiff::CalcDiffVector(const std::string& address, const std::string& cidr,
                                           const std::string& uuid) {
  const ClientKey key{address, cidr, uuid};
  auto cur_it = current_.find(key);
  if (cur_it == current_.end()) {
    LOG(GENERAL, WARN, "Missing vector for ip={}", address);
    return {};
  }
  CounterVec& cur = cur_it->second;
  auto prev_it = previous_.find(key);
  // A client the previous cycle did not see has grown by nothing yet.
  if (prev_it == previous_.end()) return CounterVec(cur.size(), 0);
  CounterVec& prev = prev_it->second;
  const size_t len = std::max(cur.size(), prev.size());
  // A counter that one cycle lacks counts as 0 there, and one index then serves both vectors.
  cur.resize(len, 0);
  prev.resize(len, 0);
  CounterVec diff = cur;
  auto new_it = new_sums_.find(key);
  auto gone_it = gone_sums_.find(key);
  const CounterVec* added = new_it == new_sums_.end() ? nullptr : &new_it->second;
  const CounterVec* gone = gone_it == gone_sums_.end() ? nullptr : &gone_it->second;
  // The sums are not padded as the two vectors above were, so a length mismatch leaves the client
  // out instead of indexing past an end.
  if (added && added->size() != len) {
    LOG(GENERAL, WARN, "specific_curr_vec.size={} diff_vec.size={}", added->size(), len);
    return {};
  }
  if (gone && gone->size() != prev.size()) {
    LOG(GENERAL, WARN, "specific_prev_vec.size={} prev_vec.size={}", gone->size(), prev.size());
    return {};
  }
  for (size_t k = 0; k < len; ++k) {
    // With current 100, gone 20, new 30 and previous 80: 100+20=120, less 30 is 90, less 80 is 10.
    // Adding comes first because OpCounterSub stops at 0: current 10, gone 50 and new 30 give 30,
    // whereas subtracting first would give 50.
    uint64_t x = diff[k];
    if (gone) x += (*gone)[k];
    if (added) x = OpCounterSub(x, (*added)[k]);
    diff[k] = OpCounterSub(x, prev[k]);
  }
  return diff;
}

bool ClientStatsDiff::VecCompare(const ClientStatsEntry& a, const ClientStatsEntry& b) {
  // -1 for an empty uuid: below every byte value.
  const int a_first = a.uuid.empty() ? -1 : static_cast<unsigned char>(a.uuid[0]);
  // Without the unsigned cast, a byte 0xFF would become -1 where char is signed and tie with an
  // empty uuid.
  const int b_first = b.uuid.empty() ? -1 : static_cast<unsigned char>(b.uuid[0]);
  if (a_first != b_first) return a_first > b_first;
  // Addresses compare as text, so one starting with "9." goes before one starting with "10.".
  // Equal entries yield false, as std::sort requires.
  return a.address > b.address;
}

void ClientStatsDiff::sort() { std::sort(diff_list_.begin(), diff_list_.end(), &ClientStatsDiff::VecCompare); }
