#include "stats/ClientStats.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "stats/ClientStatsDiff.h"

namespace {

// A page too short for the three header words that are read.
constexpr size_t kHeaderWordsRead = ClientStats::kLayoutVersionPos + 1;

// Whether `n` values are left at position `p` of a vector of `size`; never
// overflows, whatever a server put into N.
bool ValuesLeft(size_t p, size_t size, uint64_t n) { return p <= size && n <= size - p; }

}  // namespace

void ClientStats::CurrentToOld() {
  previous_per_client_.clear();
  previous_per_client_.swap(current_per_client_);
  previous_per_node_.clear();
  previous_per_node_.swap(current_per_node_);
}

bool ClientStats::ParseNodeToClientStats(const std::string& node_id, const CounterVec& v,
                                         const std::vector<std::string>& addresses,
                                         const std::vector<std::string>& cidrs,
                                         const std::vector<std::string>& uuids) {
  if (v.empty()) {
    LOG(GENERAL, INFO, "Stats vector is empty");
    return false;
  }
  if (v.size() < kHeaderWordsRead) {
    LOG(GENERAL, INFO, "Stats vector too short size={} node={}", v.size(), node_id);
    return false;
  }
  if (first_page_) {
    counters_per_client_ = v[kCounterCountPos];
    first_page_ = false;
  } else if (v[kCounterCountPos] != counters_per_client_) {
    LOG(GENERAL, WARN, "Mismatched num ops per ip old={} new={}", counters_per_client_, v[kCounterCountPos]);
    return false;
  }
  more_data_ = static_cast<int32_t>(static_cast<uint32_t>(v[kMoreDataPos]));
  const auto version = static_cast<uint32_t>(v[kLayoutVersionPos]);
  if (version != kLayoutVersion) {
    LOG(GENERAL, INFO, "Mismatched layout versions got={} expect={}", version, kLayoutVersion);
  }
  (void)ClientStatsAdd(v, addresses, cidrs, uuids);
  (void)Node2ClientStatsAdd(node_id, v, addresses, cidrs, uuids);
  return true;
}

bool ClientStats::ClientStatsAdd(const CounterVec& v, const std::vector<std::string>& addresses,
                                 const std::vector<std::string>& cidrs, const std::vector<std::string>& uuids) {
  if (addresses.empty() || cidrs.empty()) return false;
  const uint64_t n = counters_per_client_;
  size_t p = kFirstRecordPos;
  for (size_t i = 0; i < addresses.size() && i < cidrs.size() && i < uuids.size() && p < v.size() &&
                     ValuesLeft(p, v.size(), n);
       ++i) {
    continuation_address_ = addresses[i];
    continuation_cidr_ = cidrs[i];
    ClientKey key{addresses[i], cidrs[i], uuids[i]};
    auto found = current_per_client_.find(key);
    if (found != current_per_client_.end()) {
      CounterVec& counters = found->second;
      if (counters.empty()) {
        LOG(GENERAL, WARN, "Empty vector found for ip={} cidr={}", continuation_address_, continuation_cidr_);
        return false;
      }
      // Servers of one type may report different N; the longest decides.
      if (counters.size() < n) counters.resize(n, 0);
      for (uint64_t k = 0; k < n; ++k) counters[k] += v[p++];
      continue;
    }
    NewClientStats(v.data() + p, v.data() + p + n, n, key);
    found = current_per_client_.find(key);
    if (found == current_per_client_.end() || found->second.empty()) {
      LOG(GENERAL, WARN, "Vector in map is unexpectedly empty ip={} cidr={} uuid={}", key.address, key.cidr,
          key.uuid);
    }
    p += n;
  }
  if (p != v.size()) LOG(GENERAL, WARN, "Unexpected iterator pos={} total_size={}", p, v.size());
  return true;
}

void ClientStats::NewClientStats(const uint64_t* first, const uint64_t* last, uint64_t n, const ClientKey& key) {
  CounterVec counters(first, last);
  if (counters.size() != n) {
    LOG(GENERAL, WARN, "Unexpected vector length={} expect={}", counters.size(), n);
    return;
  }
  if (current_per_client_.count(key)) {
    LOG(GENERAL, WARN, "Found ip={} cidr={} alread in map", key.address, key.cidr);
    return;
  }
  current_per_client_.emplace(key, std::move(counters));
}

bool ClientStats::Node2ClientStatsAdd(const std::string& node_id, const CounterVec& v,
                                      const std::vector<std::string>& addresses,
                                      const std::vector<std::string>& cidrs,
                                      const std::vector<std::string>& uuids) {
  // Without uuids no client of the page has a key.
  if (addresses.empty() || cidrs.empty() || uuids.empty()) {
    LOG(GENERAL, WARN, "The ip list is empty id={}", node_id);
    return false;
  }
  const uint64_t n = counters_per_client_;
  size_t p = kFirstRecordPos;
  size_t i = 0;
  auto server = current_per_node_.find(node_id);
  if (server == current_per_node_.end()) {
    if (!ValuesLeft(p, v.size(), n)) {
      LOG(GENERAL, ERR, "Op vector smaller than expected node={} ip={} cidr={}", node_id, addresses[0], cidrs[0]);
      return false;
    }
    NewNodeClientStats(v.data() + p, v.data() + p + n, node_id, ClientKey{addresses[0], cidrs[0], uuids[0]});
    server = current_per_node_.find(node_id);
    if (server == current_per_node_.end() || server->second.empty()) {
      LOG(GENERAL, WARN, "Map is unexpectedly empty server={}", node_id);
      return false;
    }
    p += n;
    i = 1;
  }
  PerClientStats& clients = server->second;
  for (; i < addresses.size() && i < cidrs.size() && i < uuids.size() && p < v.size() && ValuesLeft(p, v.size(), n);
       ++i) {
    ClientKey key{addresses[i], cidrs[i], uuids[i]};
    if (clients.count(key)) {
      LOG(GENERAL, ERR, "Found ip existing in map node={} ip={} cidr={} uuid={}", node_id, key.address, key.cidr,
          key.uuid);
      return false;
    }
    clients.emplace(std::move(key), CounterVec(v.begin() + p, v.begin() + p + n));
    p += n;
  }
  if (p != v.size()) LOG(GENERAL, WARN, "Unexpected eof curr_pos={} total_size={}", p, v.size());
  return true;
}

void ClientStats::NewNodeClientStats(const uint64_t* first, const uint64_t* last, const std::string& node_id,
                                     const ClientKey& key) {
  PerClientStats clients;
  clients.emplace(key, CounterVec(first, last));
  if (!current_per_node_.emplace(node_id, std::move(clients)).second) {
    LOG(GENERAL, ERR, "Failed to insert node-clientstats map");
  }
}

void ClientStats::CalcStatsDiff() {
  ClientStatsDiff diff(current_per_client_, previous_per_client_, current_per_node_, previous_per_node_);
  ClientStatsDiffList fresh = diff.TakeList();
  {
    std::lock_guard lock(diff_mutex_);
    diff_list_.swap(fresh);
  }
  // `fresh` now holds the replaced list and is released outside the lock.
}

ClientStatsDiffList ClientStats::CopyDiffList() const {
  std::lock_guard lock(diff_mutex_);
  return diff_list_;
}
