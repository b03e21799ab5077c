// MetaNodeEx and StorageNodeEx: metadata and storage servers as the agent
// keeps them, Nodes with what the agent learns about each server: the
// management server's up flag, whether the last statistics request was
// answered, the reported capacity figures and rolling lists of statistics
// samples over all networks and per CIDR, bounded per list. A metadata node
// keeps its lists newest first, a storage node oldest first.
//
// Threading: every added field is guarded by the node's mutex. Update holds
// the stored node's mutex and briefly takes the fresh node's: lock order
// stored node, then fresh node.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "common/threading/HighResolutionStats.h"
#include "net/messages/stats/ServerStatsMsgs.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreMgmtEx.h"

using HighResStatsList = std::list<HighResolutionStats>;
using HighResStatsByCidr = std::map<std::string, HighResStatsList>;

// The figures a server reports with its statistics.
struct ServerReport {
  bool flag = false;
  uint32_t counters[2] = {0, 0};
  uint32_t session_count = 0;
  uint64_t disk_space_total = 0;
  uint64_t disk_space_free = 0;
  uint64_t inode_space_total = 0;
  uint64_t inode_space_free = 0;
  // A storage server's per-target records, as its answer lists them; kept
  // when the server stops answering.
  std::list<OsdTargetInfo> osds;
};

// The common part; `kNewestFirst` selects the list order.
template <bool kNewestFirst>
class ServerNodeEx : public Node {
 public:
  static constexpr uint32_t kDefaultMaxStats = 60;
  static constexpr bool kNewestFirstLists = kNewestFirst;

  ServerNodeEx(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
               const NicAddressList& nics, const char* log_file)
      : Node(env, std::move(name), num_id, udp_port, tcp_port, nics, nullptr), log_file_(log_file) {
    general_info_.log_file_path = log_file;
  }

  // Back to the initial up flag, responding flag, update time, reported
  // figures and general information (a storage node also its sums and
  // means); the sample lists stay.
  void Initialize();

  // Takes over what a freshly built node of the same class reports: the
  // figures and a batch of samples; marks the node responding and renews its
  // heartbeat time. Identity, version, features and NICs are not touched.
  void Update(ServerNodeEx* fresher, uint32_t max_stats = kDefaultMaxStats);
  // Forgets what the server reported; keeps samples, means and the up flag.
  void SetNotResponding();

  // Set by a statistics requestor before the node is handed to a store.
  void SetReport(const ServerReport& report, HighResStatsList samples, HighResStatsByCidr by_cidr);

  bool is_up();
  void set_is_up(bool up);
  bool responding();
  ServerReport report();
  uint64_t newest_stats_time_ms();
  HighResStatsList high_res_stats();
  HighResStatsByCidr high_res_stats_by_cidr();
  // A copy of one list: the samples over all networks for an empty `cidr`,
  // else the CIDR's list, empty when the node holds none under that name.
  HighResStatsList CopyHighResStats(const std::string& cidr);
  // Means (metadata: queued and work requests; storage: read and write bytes).
  std::pair<uint64_t, uint64_t> averages();
  GeneralNodeInfo general_info();
  // The node-information answer replaces the record as a whole.
  void set_general_info(GeneralNodeInfo info);

 protected:
  void AddHighResStatsList(const HighResStatsList& samples, const HighResStatsByCidr& by_cidr, uint32_t max_stats)
      REQUIRES(mutex_);

  // Constant.
  const char* const log_file_;

  bool is_up_ GUARDED_BY(mutex_) = true;
  bool responding_ GUARDED_BY(mutex_) = true;
  uint64_t newest_stats_time_ms_ GUARDED_BY(mutex_) = 0;
  uint64_t last_update_time_ GUARDED_BY(mutex_) = 0;
  ServerReport report_ GUARDED_BY(mutex_);
  uint64_t avg_first_ GUARDED_BY(mutex_) = 0;
  uint64_t avg_second_ GUARDED_BY(mutex_) = 0;
  uint64_t sum_read_ GUARDED_BY(mutex_) = 0;
  uint64_t sum_write_ GUARDED_BY(mutex_) = 0;
  GeneralNodeInfo general_info_ GUARDED_BY(mutex_);
  HighResStatsList high_res_stats_ GUARDED_BY(mutex_);
  HighResStatsByCidr high_res_stats_by_cidr_ GUARDED_BY(mutex_);
};

class MetaNodeEx : public ServerNodeEx<true> {
 public:
  MetaNodeEx(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
             const NicAddressList& nics)
      : ServerNodeEx(env, std::move(name), num_id, udp_port, tcp_port, nics, "/var/log/lorm-mds.log") {}
};

class StorageNodeEx : public ServerNodeEx<false> {
 public:
  StorageNodeEx(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
                const NicAddressList& nics)
      : ServerNodeEx(env, std::move(name), num_id, udp_port, tcp_port, nics, "/var/log/lorm-oss.log") {}
};
