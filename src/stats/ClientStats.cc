/*
 * Turns the counter pages that nodes report into tables per client, and the difference between two
 * rounds of them into a protobuf response of per-second rates. ParseNodeToClientStats checks a
 * page's header and stores its records twice: summed over the nodes for each client, and
 * separately for each node. CalcStatsDiff compares the current tables with the previous ones and
 * publishes the result in diff_list_, which diff_mutex_ guards; the tables themselves are used
 * here without a lock. CurrentToOld then makes room for the next round, so a round's difference
 * has to be taken before it. AddStatsToGrpc works on a private copy of the list and can run beside
 * the collection.
 */
#include "stats/ClientStats.h"

#include <algorithm>
#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "nodes/AbstractNodeMap.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "proto/clientstats.pb.h"
#include "stats/ClientStatsDiff.h"

namespace {

// A page too short for the three header words that are read.
constexpr size_t kHeaderWordsRead = ClientStats::kLayoutVersionPos + 1;

// Whether `n` values are left at position `p` of a vector of `size`; never
// overflows, whatever a server put into N.
bool ValuesLeft(size_t p, size_t size, uint64_t n) { return p <= size && n <= size - p; }

}  // namespace

// The swap hands the tables over without copying a counter, and the clear before it is what leaves
// the current tables empty. If old entries stayed there, ClientStatsAdd would sum the next round
// on top of them and Node2ClientStatsAdd would refuse their clients as duplicates.
void ClientStats::CurrentToOld() {
  previous_per_client_.clear();
  previous_per_client_.swap(current_per_client_);
  previous_per_node_.clear();
  previous_per_node_.swap(current_per_node_);
}

// True means that the header was accepted; the results of the two adds are dropped, so a page
// whose records were stored only in part still answers true.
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
  // The first page fixes N, the number of counters per client. Record borders are computed from
  // it, so a later page with another N is refused before it touches a table or more_data_.
  if (first_page_) {
    counters_per_client_ = v[kCounterCountPos];
    first_page_ = false;
  } else if (v[kCounterCountPos] != counters_per_client_) {
    LOG(GENERAL, WARN, "Mismatched num ops per ip old={} new={}", counters_per_client_, v[kCounterCountPos]);
    return false;
  }
  // Keeps the low 32 bits and reads them as signed: a word of 4294967295 becomes -1.
  more_data_ = static_cast<int32_t>(static_cast<uint32_t>(v[kMoreDataPos]));
  const auto version = static_cast<uint32_t>(v[kLayoutVersionPos]);
  if (version != kLayoutVersion) {
    LOG(GENERAL, INFO, "Mismatched layout versions got={} expect={}", version, kLayoutVersion);
  }
  (void)ClientStatsAdd(v, addresses, cidrs, uuids);
  (void)Node2ClientStatsAdd(node_id, v, addresses, cidrs, uuids);
  return true;
}

// Record i of the page belongs to the i-th address, cidr and uuid together. With N = 3, client 0
// has the values at kFirstRecordPos + 0 to 2 and client 1 those at + 3 to 5. A client already
// known from another node is summed: {2,2,2} and {5,0,1} give {7,2,3}.
bool ClientStats::ClientStatsAdd(const CounterVec& v, const std::vector<std::string>& addresses,
                                 const std::vector<std::string>& cidrs, const std::vector<std::string>& uuids) {
  if (addresses.empty() || cidrs.empty()) return false;
  const uint64_t n = counters_per_client_;
  size_t p = kFirstRecordPos;
  // Ends at the shortest of the three name lists or at the last whole record. With N = 3 and two
  // values left, ValuesLeft stops the loop and the leftover is logged below.
  for (size_t i = 0; i < addresses.size() && i < cidrs.size() && i < uuids.size() && p < v.size() &&
                     ValuesLeft(p, v.size(), n);
       ++i) {
    // Overwritten at each step, so after the loop these two name the last client reached on the
    // page.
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
      // A stored vector longer than n keeps its tail unchanged. The loop itself moves p to the
      // next record, hence no `p += n` on this path.
      for (uint64_t k = 0; k < n; ++k) counters[k] += v[p++];
      continue;
    }
    NewClientStats(v.data() + p, v.data() + p + n, n, key);
    // NewClientStats returns nothing, so a second lookup is the only way to see whether it stored
    // the record. Either way p moves on by n, which keeps the following records aligned with their
    // names.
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

// Stores the records under their node without summing. A client that the node already has ends the
// page: for clients A, B, A the first two stay stored and the second A answers false.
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
    // Has to come before the pointers are formed, since `v.data() + p + n` would otherwise point
    // past the vector's end.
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
    // The first record was stored together with the node's new table, so the loop goes on with
    // client 1. For a node that already has a table, it starts with client 0 at kFirstRecordPos.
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
  // Built before the lock is taken, so readers of diff_list_ wait for a swap and not for the whole
  // comparison.
  ClientStatsDiff diff(current_per_client_, previous_per_client_, current_per_node_, previous_per_node_);
  ClientStatsDiffList fresh = diff.TakeList();
  {
    ScopedLock lock(diff_mutex_);
    diff_list_.swap(fresh);
  }
  // `fresh` now holds the replaced list and is released outside the lock.
}

// The copy is complete before the lock is released, and the caller may change it freely, as
// SumDiffVectorsUnlocked does.
ClientStatsDiffList ClientStats::CopyDiffList() const {
  ScopedLock lock(diff_mutex_);
  return diff_list_;
}

namespace {

// The address texts of a node's NICs, in NIC order; none for a node
// without a pool.
std::vector<std::string> NicTexts(Node& node) {
  std::vector<std::string> texts;
  if (!node.conn_pool()) return texts;
  for (const NicAddress& nic : node.conn_pool()->nic_list()) texts.push_back(nic.ip.ToStr());
  return texts;
}

// An empty vector counts as all zero too.
bool AllZero(const CounterVec& counters) {
  for (uint64_t c : counters)
    if (c != 0) return false;
  return true;
}

}  // namespace

// Adds to `set` without clearing it, so that several stores can be gathered in one set. False
// means there is no store; a store without nodes answers true.
bool ClientStats::FillIpSet(AddressSet* set, AbstractNodeMap* store) {
  if (!store) return false;
  for (const std::shared_ptr<Node>& node : store->RefAllNodes()) {
    if (!node) continue;
    for (std::string& text : NicTexts(*node)) set->insert(std::move(text));
  }
  return true;
}

// A client with a uuid gets one entry under it, which lists its addresses. One without gets an
// entry per NIC address, with an empty address list: NICs a and b give the keys "a" and "b".
ClientInfoMap ClientStats::GetClientInfoMap(const std::vector<std::shared_ptr<Node>>& client_nodes) {
  ClientInfoMap map;
  for (const std::shared_ptr<Node>& node : client_nodes) {
    if (!node) continue;
    ClientInfo info;
    info.mount_time = node->mount_time;
    info.mount_path = node->mount_path;
    info.mount_src_path = node->mount_src_path;
    // One read: a refresh of the client store may replace both meanwhile.
    Node::ClientIdentity identity = node->client_identity();
    info.vpc_id = identity.vpc_id;
    std::vector<std::string> nics = NicTexts(*node);
    if (!identity.uuid.empty()) {
      for (std::string& text : nics) {
        if (std::find(info.addresses.begin(), info.addresses.end(), text) == info.addresses.end())
          info.addresses.push_back(std::move(text));
      }
      // The first node with a uuid keeps it.
      map.emplace(std::move(identity.uuid), std::move(info));
    } else {
      for (const std::string& text : nics) map.emplace(text, info);
    }
  }
  return map;
}

// Takes no lock, so `list` must be the caller's own copy. Entries that pass the filters may be
// lengthened in place, and the caller sees that afterwards.
void ClientStats::SumDiffVectorsUnlocked(CounterVec* totals, ClientStatsDiffList& list, const std::string& cidr,
                                         ClientStatsType type) {
  AddressSet internal;
  FillIpSet(&internal, stores_.mgr_nodes);
  FillIpSet(&internal, stores_.meta_nodes);
  FillIpSet(&internal, stores_.storage_nodes);
  for (ClientStatsEntry& entry : list) {
    // The first entry fixes the totals' length, even when filtered out.
    if (totals->empty()) totals->assign(entry.counters.size(), 0);
    if (!cidr.empty() && cidr != entry.cidr) continue;
    const bool is_internal = internal.count(entry.address) != 0;
    // A type other than EXT and INT lets both kinds of address pass.
    if (type == EXT && is_internal) continue;
    if (type == INT && !is_internal) continue;
    // Both vectors grow to the longer length, with zeros for the missing counters: totals {4,1}
    // and an entry {2,2,5} give {6,3,5}.
    const size_t n = std::max(totals->size(), entry.counters.size());
    totals->resize(n, 0);
    entry.counters.resize(n, 0);
    for (size_t i = 0; i < n; ++i) (*totals)[i] += entry.counters[i];
  }
}

void ClientStats::AddSingleStatsToGrpc(PaskAgent::ClientStatsRet& entry, const std::string& address, bool online,
                                       CounterVec& counters, const std::string& cidr, const std::string& uuid,
                                       ClientInfo& info, const std::vector<std::string>& addresses) {
  entry.set_online(online);
  const uint64_t seconds = elapsed_seconds();
  // Integer division cuts the fraction off: over 60 seconds, 150 operations are reported as 2 and
  // 59 as 0.
  for (uint64_t c : counters) entry.add_opcounters(c / seconds);
  entry.set_client_uuid(uuid);
  entry.set_cidr(cidr);
  PaskAgent::MountInfo* mount = entry.mutable_mount_info();
  mount->set_mount_time(info.mount_time);
  mount->set_mount_path(info.mount_path);
  mount->set_mount_src_path(info.mount_src_path);
  entry.set_vpc_id(std::to_string(info.vpc_id));
  // The uuid decides which field carries the address: with one, the list goes to client_ips;
  // without one, `address` goes to ip.
  if (!uuid.empty()) {
    for (const std::string& text : addresses) entry.add_client_ips(text);
  } else {
    entry.set_ip(address);
  }
}

// Reports the entries whose client is in `map` and erases each one it matches, so that what
// remains in `map` are clients without an entry. AddStatsToGrpc builds its zero rows from that
// remainder.
void ClientStats::AddDiffVectorToGrpc(PaskAgent::ClientStatsResponse* response, ClientStatsDiffList& list,
                                      std::string cidr, AddressSet& internal, bool hide, bool zero,
                                      ClientInfoMap& map) {
  for (ClientStatsEntry& entry : list) {
    // Such an entry leaves its client in `map`, which has no effect: with `zero` false the caller
    // returns before it reads the map again.
    if (!zero && AllZero(entry.counters)) continue;
    // A client without a uuid is reported with its addresses in both places.
    const bool same = entry.address == entry.uuid;
    std::vector<std::string> pieces;
    StringTk::explode(entry.address, ',', &pieces);
    auto found = map.find(entry.uuid);
    if (found == map.end()) {
      // An entry with a uuid of its own has no other key to try, so it is left out. Without one,
      // its addresses are tried in turn and the first that is a key wins.
      if (!same) continue;
      for (const std::string& piece : pieces) {
        found = map.find(piece);
        if (found != map.end()) break;
      }
      if (found == map.end()) continue;
    }
    // A copy, because the erase below destroys the element while its mount data is still needed
    // for the row.
    ClientInfo info = found->second;
    // Taken before the filters: a filtered client is not listed as a zero
    // client either.
    map.erase(found);
    if (!cidr.empty() && cidr != entry.cidr) continue;
    if (hide && std::any_of(pieces.begin(), pieces.end(),
                            [&](const std::string& piece) { return internal.count(piece) != 0; }))
      continue;
    AddSingleStatsToGrpc(*response->add_value(), entry.address, true, entry.counters, entry.cidr,
                         same ? std::string() : entry.uuid, info, info.addresses);
  }
}

void ClientStats::AddStatsToGrpc(PaskAgent::ClientStatsResponse* response, bool hide_internal_ips,
                                 bool return_zero_stats, const std::string& cidr, ClientStatsType type) {
  ClientStatsDiffList list = CopyDiffList();
  // One snapshot of the nodes serves both the map and the zero rows, so the two agree even if the
  // store changes meanwhile.
  std::vector<std::shared_ptr<Node>> client_nodes;
  if (stores_.client_nodes) client_nodes = stores_.client_nodes->RefAllNodes();
  ClientInfoMap map = GetClientInfoMap(client_nodes);
  CounterVec totals;
  SumDiffVectorsUnlocked(&totals, list, cidr, type);
  // Without entries there is no counter length to build rows from, so the response stays empty,
  // zero rows included.
  if (totals.empty()) return;
  AddressSet internal;
  bool any_store = FillIpSet(&internal, stores_.mgr_nodes);
  // The call stands left of `||` so that it runs in every case; the other way round, a first store
  // that was found would keep this one's addresses out of the set.
  any_store = FillIpSet(&internal, stores_.meta_nodes) || any_store;
  any_store = FillIpSet(&internal, stores_.storage_nodes) || any_store;
  if (!any_store) return;
  ClientInfo none;
  // With an empty uuid, the text "total" lands in the row's ip field, which marks the sum.
  AddSingleStatsToGrpc(*response->add_value(), "total", true, totals, "", "", none, none.addresses);
  AddDiffVectorToGrpc(response, list, cidr, internal, hide_internal_ips, return_zero_stats, map);
  if (!return_zero_stats) return;
  CounterVec zeros(totals.size(), 0);
  for (const std::shared_ptr<Node>& node : client_nodes) {
    if (!node) continue;
    std::vector<std::string> nics = NicTexts(*node);
    if (nics.empty()) continue;
    const std::string uuid = node->client_identity().uuid;
    auto found = map.find(uuid);
    if (found == map.end()) {
      // A client without a uuid has a key for each NIC, and a missing one means it was already
      // matched. With NICs a and b and "a" erased, the client is skipped instead of being listed
      // again with zeros.
      bool all_known = true;
      for (const std::string& text : nics) all_known = all_known && map.count(text) != 0;
      if (!all_known) continue;
      // Cannot miss: nics is not empty and each of its texts was just found in the map.
      found = map.find(nics.back());
    }
    if (hide_internal_ips && internal.count(nics.front()) != 0) continue;
    ClientInfo info = found->second;
    std::vector<std::string> addresses = info.addresses;
    AddSingleStatsToGrpc(*response->add_value(), nics.front(), true, zeros, "", uuid, info, addresses);
    // Keeps a second node with the same uuid from getting another zero row.
    map.erase(found);
  }
}
