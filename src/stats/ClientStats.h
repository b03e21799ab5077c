// ClientStats: the client operation counters that one client-statistics
// requestor collects from every server of one node type (metadata or
// storage). It keeps, for the poll cycle under way and for the previous
// one, the counters summed per client over all servers (per-client
// snapshot) and each server's own counters per client (per-node snapshot),
// and it publishes the difference between the cycles (CalcStatsDiff) for
// the management API to read.
//
// A page of one server's answer (ParseNodeToClientStats) is a counter
// vector V and three parallel text lists (addresses, CIDRs, uuids):
//   V[0]     N, counters per client (fixed by the server's first page)
//   V[1]     non-zero while the server has further clients (low 32 bits)
//   V[2]     layout version, 1 expected (low 32 bits)
//   V[3..7]  not read
//   then N counters per client, in list order.
// The store gives the counter positions no meaning of its own.
//
// Nothing is rolled back: a page refused half way leaves what it already
// added in this cycle.
//
// Threading: one requestor thread owns the store; the snapshots, N, the
// more-pages indicator, the continuation fields and the first-page flag are
// its alone. Shared with answering threads are only the difference list
// (under diff_mutex_, held just to exchange or copy the list) and the
// elapsed seconds (an atomic word). An answer (AddStatsToGrpc) works on a
// copy of the list and on per-call maps, and reads the node stores through
// their own locking.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/NodeType.h"

class AbstractNodeMap;
class Node;
namespace PaskAgent {
class ClientStatsResponse;
class ClientStatsRet;
}  // namespace PaskAgent

// The settings of the requestor that owns a store; constant.
struct RequestorSettings {
  NodeType node_type = NODETYPE_Invalid;
  uint32_t interval_sec = 0;
  // Ask the servers for the key-list form of their answers.
  bool request_flag = false;
};

// The node stores an answer reads: the clients' mounts and NICs, and the
// servers' NICs that mark a client address as internal. Null members are
// absent stores. They outlive the store that refers to them.
struct StatsNodeStores {
  AbstractNodeMap* mgr_nodes = nullptr;
  AbstractNodeMap* meta_nodes = nullptr;
  AbstractNodeMap* storage_nodes = nullptr;
  AbstractNodeMap* client_nodes = nullptr;
};

// Which clients the total entry of an answer sums: those not at a server
// address, both kinds, or those at one. Same values as the API's StatsType.
enum ClientStatsType : int { EXT = 0, INTEXT = 1, INT = 2 };

// What the client node store tells about one client.
struct ClientInfo {
  std::string mount_time;
  std::string mount_path;
  std::string mount_src_path;
  uint32_t vpc_id = 0;
  // The NIC addresses of a client with a uuid, each once, in NIC order.
  std::vector<std::string> addresses;
};
// Keyed by uuid, or by address for clients without one.
using ClientInfoMap = std::unordered_map<std::string, ClientInfo>;
using AddressSet = std::unordered_set<std::string>;

// Ordered by address, then CIDR, then uuid, each as a byte string.
struct ClientKey {
  std::string address;
  std::string cidr;
  std::string uuid;

  auto operator<=>(const ClientKey&) const = default;
};

using CounterVec = std::vector<uint64_t>;
using PerClientStats = std::map<ClientKey, CounterVec>;
// Keyed by the server's numeric node id in decimal.
using PerNodeStats = std::map<std::string, PerClientStats>;

// One entry of the published difference list.
struct ClientStatsEntry {
  std::string address;
  std::string cidr;
  std::string uuid;
  CounterVec counters;

  bool operator==(const ClientStatsEntry&) const = default;
};
using ClientStatsDiffList = std::vector<ClientStatsEntry>;

class ClientStats {
 public:
  // Positions of a page's header in V.
  static constexpr size_t kCounterCountPos = 0;
  static constexpr size_t kMoreDataPos = 1;
  static constexpr size_t kLayoutVersionPos = 2;
  static constexpr size_t kFirstRecordPos = 8;
  static constexpr uint32_t kLayoutVersion = 1;

  explicit ClientStats(const RequestorSettings& settings, StatsNodeStores stores = {})
      : settings_(settings), stores_(stores) {}
  ClientStats(const ClientStats&) = delete;
  ClientStats& operator=(const ClientStats&) = delete;

  const RequestorSettings& settings() const { return settings_; }

  // Starts a poll cycle: the current snapshots become the previous ones and
  // the current ones are empty.
  void CurrentToOld();

  // Takes one page of server `node_id` into both current snapshots. False
  // when the page is refused: an empty vector (INFO "Stats vector is
  // empty"), one too short to carry N, the more-pages word and the layout
  // version (INFO), or a further page whose N differs from the server's
  // first page (WARN; nothing of the page is taken). Otherwise true, also
  // when one of the snapshots refused part of the page.
  bool ParseNodeToClientStats(const std::string& node_id, const CounterVec& v, const std::vector<std::string>& addresses,
                              const std::vector<std::string>& cidrs, const std::vector<std::string>& uuids);
  // Adds a page into the current per-client snapshot; false without a
  // message when the address or the CIDR list is empty.
  bool ClientStatsAdd(const CounterVec& v, const std::vector<std::string>& addresses,
                      const std::vector<std::string>& cidrs, const std::vector<std::string>& uuids);
  // Adds a page into the current per-node snapshot.
  bool Node2ClientStatsAdd(const std::string& node_id, const CounterVec& v, const std::vector<std::string>& addresses,
                           const std::vector<std::string>& cidrs, const std::vector<std::string>& uuids);

  // Replace `target` by a deep copy of `source`.
  static void CopyPerClientStats(const PerClientStats& source, PerClientStats& target) { target = source; }
  static void CopyNode2ClientStats(const PerNodeStats& source, PerNodeStats& target) { target = source; }

  // Computes the difference between the two cycles and publishes it.
  void CalcStatsDiff();

  // Appends the answer entries: the total entry, then one per client of the
  // published list (its order), then, with `return_zero_stats`, the client
  // nodes the list does not name. No entries while nothing is published or
  // no server store exists. Counters are sent per second of the published
  // interval. Any thread.
  void AddStatsToGrpc(PaskAgent::ClientStatsResponse* response, bool hide_internal_ips, bool return_zero_stats,
                      const std::string& cidr, ClientStatsType type);
  // Element-wise sums over the entries `cidr` and `type` select; lengthens
  // the entries' counter vectors (of the caller's copy) to the longest.
  void SumDiffVectorsUnlocked(CounterVec* totals, ClientStatsDiffList& list, const std::string& cidr,
                              ClientStatsType type);
  // Adds every NIC address of every node of `store`; false without a store.
  static bool FillIpSet(AddressSet* set, AbstractNodeMap* store);
  static ClientInfoMap GetClientInfoMap(const std::vector<std::shared_ptr<Node>>& client_nodes);
  // One entry per reported client of `list`; removes the clients it meets
  // from `map`.
  void AddDiffVectorToGrpc(PaskAgent::ClientStatsResponse* response, ClientStatsDiffList& list, std::string cidr,
                           AddressSet& internal, bool hide, bool zero, ClientInfoMap& map);
  void AddSingleStatsToGrpc(PaskAgent::ClientStatsRet& entry, const std::string& address, bool online,
                            CounterVec& counters, const std::string& cidr, const std::string& uuid, ClientInfo& info,
                            const std::vector<std::string>& addresses);

  // A copy of the published difference list (any thread).
  ClientStatsDiffList CopyDiffList() const;
  // Whole seconds the published list covers, never 0 (any thread).
  uint64_t elapsed_seconds() const { return elapsed_seconds_.load(); }
  // 0 is stored as 1: the value divides the answers.
  void SetElapsedSeconds(uint64_t seconds) { elapsed_seconds_.store(seconds == 0 ? 1 : seconds); }

  // Read and set by the poll between the pages of one server.
  int32_t more_data() const { return more_data_; }
  const std::string& continuation_address() const { return continuation_address_; }
  const std::string& continuation_cidr() const { return continuation_cidr_; }
  bool first_page() const { return first_page_; }
  void SetFirstPage() { first_page_ = true; }

  // The snapshots, for the difference and for tests.
  const PerClientStats& current_per_client() const { return current_per_client_; }
  const PerClientStats& previous_per_client() const { return previous_per_client_; }
  const PerNodeStats& current_per_node() const { return current_per_node_; }
  const PerNodeStats& previous_per_node() const { return previous_per_node_; }
  uint64_t counters_per_client() const { return counters_per_client_; }

 private:
  // Enters a client the current per-client snapshot does not hold yet.
  void NewClientStats(const uint64_t* first, const uint64_t* last, uint64_t n, const ClientKey& key);
  // Enters a server into the current per-node snapshot with its first client.
  void NewNodeClientStats(const uint64_t* first, const uint64_t* last, const std::string& node_id,
                          const ClientKey& key);

  // Constant after construction.
  const RequestorSettings settings_;
  const StatsNodeStores stores_;

  // Requestor thread only.
  PerClientStats previous_per_client_;
  PerClientStats current_per_client_;
  PerNodeStats previous_per_node_;
  PerNodeStats current_per_node_;
  uint64_t counters_per_client_ = 0;
  int32_t more_data_ = 0;
  std::string continuation_address_;
  std::string continuation_cidr_;
  bool first_page_ = true;

  mutable Mutex diff_mutex_;
  ClientStatsDiffList diff_list_ GUARDED_BY(diff_mutex_);

  // Thread-safe by itself.
  std::atomic<uint64_t> elapsed_seconds_{1};
};
