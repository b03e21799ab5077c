// SimClusterState: a configurable description of a small cluster -- its
// nodes, OSDs with their serving node and states, mirror and EC groups, and
// pools -- and the handlers that make a ClusterSim's management role answer
// the agent's cluster-state downloads from it: node lists of every type
// (clients page by page, in ascending id order), the OSD mapping, OSD states,
// states with mirror groups, mirror groups and their snapshot, standby
// groups, EC groups (the described ones, and each stripe target of the
// described entries' patterns that no described group names or holds, as
// a group of its own: data 1, parity 0, the target its master and only
// OSD, so that requests the agent routes to a stripe target through its EC
// map reach it as on a real cluster; it is as healthy as the target's
// described state), pools, the projects over their inode
// quota, each server's general information and the pair probe (a mirror
// ping, answered with a pong). Its metadata and storage roles answer the
// client-statistics request from each server's clients and counters, page by
// page. It holds the stand-in's tiering and bucket-link tables
// its recycle table and its task table (SimTieringTable, SimLinkTable,
// SimRecycleTable, SimTaskTable), seeds them with the description's buckets,
// tierings (with their runs, level counts and recovery records), links,
// recycle bins and tasks on every Set, and installs their handlers with
// its own. The description also holds the entries of the stand-in's
// namespace and the project-quota directories, which SimNamespace answers
// from, and may name the root metadata node (or its mirror group).
// Tests change the description while the cluster runs; the next download
// sees the change.
//
// Threading: every member may be called from any thread; one mutex guards
// the description.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clustermap/ECGroup.h"
#include "common/threading/HighResolutionStats.h"
#include "net/sock/NicAddress.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/stats/SlaMsgs.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimLinkTable.h"
#include "cluster-sim/SimRecycleTable.h"
#include "cluster-sim/SimTaskTable.h"
#include "cluster-sim/SimTieringTable.h"

namespace sim {

// One NIC of a node: its address, type and state as the node records carry
// them, and how the stand-in serves the address (a TCP NIC other than
// 127.0.0.1 is listened on at the node's port).
struct SimNicDesc {
  std::string address;
  NicAddrType type = NICADDRTYPE_STANDARD;
  uint32_t state = 0;  // 0 up, 1 down
  SimAddrMode mode = SimAddrMode::kListen;
};

struct SimNodeDesc {
  uint32_t type = 0;  // NodeType value: 1 mds, 2 oss, 3 client, 4 mgr
  uint32_t id = 0;
  std::string name;
  uint16_t tcp_port = 0;
  std::string client_uuid;
  // The address of the node's TCP NIC; empty: 127.0.0.1.
  std::string address;
  // An IPv4 address of an RDMA NIC listed ahead of the TCP NIC; empty: none.
  // The agent's pools try it first, on the same port.
  std::string rdma_address;
  // When given, the node's NICs in record order instead of `address` and
  // `rdma_address`.
  std::vector<SimNicDesc> nics;
  // The version text its records carry.
  std::string version_text = "sim";
  // A client's port for the agent's SLA requests (SimSlaClients); 0: none.
  uint16_t udp_port = 0;
};

struct SimOsdDesc {
  uint16_t osd_id = 0;
  uint32_t node_id = 0;
  uint8_t reach = 0;        // 0 online, 1 pending, 2 down, 3 maintenance
  uint8_t consistency = 0;
};

struct SimMirrorGroup {
  uint16_t group_id = 0;
  uint16_t master = 0;
  uint16_t slave = 0;
};

struct SimPoolDesc {
  uint16_t pool_id = 0;
  std::string description;
  // OSDs of the pool; their serving node comes from the OSD list.
  std::vector<uint16_t> osds;
  std::vector<uint16_t> mirror_groups;
  std::vector<uint16_t> ec_groups;
};

// One client of a metadata or storage server's client statistics.
struct SimClientStats {
  uint32_t node_type = 0;  // 1 mds, 2 oss
  uint32_t node_id = 0;
  std::string address;
  std::string cidr;
  std::string uuid;
  std::vector<uint64_t> counters;
  // Added to the counters at every poll of the server after the first, as
  // a busy client's counters grow; position by position, missing ones 0.
  std::vector<uint64_t> step;
};

// One entry of the stand-in's namespace.
// A stripe pattern as the namespace's entry-information answer carries it.
struct SimPatternDesc {
  uint32_t type = 1;  // StripePatternType: 1 raid0, 2 mirror, 3 standby, 4 EC
  uint32_t chunk_size = 0x80000;
  uint16_t pool_id = 1;
  uint32_t default_nr_osds = 1;
  // The fixed target list; empty for none.
  std::vector<uint16_t> osds;
  // EC patterns only.
  uint32_t ec_data = 0;
  uint32_t ec_parity = 0;
  uint32_t ec_block_size = 65536;

  bool operator==(const SimPatternDesc&) const = default;
};

struct SimEntryDesc {
  // Inside the file system, from its root: "/a/b".
  std::string path;
  uint32_t type = 1;  // EntryInfo type: 1 directory, 2 regular file, ...
  // The metadata node that owns the entry, or with `mirrored` its mirror
  // group.
  uint32_t owner = 0;
  bool mirrored = false;
  uint32_t tiering_id = 0;
  uint32_t bucket_link_id = 0;
  uint64_t project_id = 0;
  SimPatternDesc pattern;
  // Where the data lies, as GetEntryInfoRespMsg codes it; 0 for none.
  uint32_t data_location = 0;
};

// A run of generated regular files in one directory: `count` entries named
// `prefix` followed by their index in decimal (0 to count - 1), each shaped
// as `shape` (its path and type unused), in index order. However large the
// run, the description holds this one record; the namespace makes the
// entries.
struct SimEntryFiles {
  std::string dir;
  std::string prefix;
  uint32_t count = 0;
  SimEntryDesc shape;
};

// A directory with a project quota, as the management node lists it.
struct SimQuotaDir {
  std::string path;
  uint64_t project_id = 0;
};

// The figures a storage server reports for one OSD (node_type 2), or a
// metadata server for itself (node_type 1, osd_id its node id). The master's
// capacity report of the target gives the same figures.
struct SimOsdSize {
  uint16_t osd_id = 0;
  int64_t total_space = 0;
  int64_t free_space = 0;
  int64_t total_inodes = 0;
  int64_t free_inodes = 0;
  uint32_t node_type = 2;
};

// The capacity classes (0 to 3) the master sorts a target into: an OSD
// (node_type 2) or a metadata server (node_type 1, id its node id). A target
// may sit in several classes, or in none.
struct SimCapacityClasses {
  uint32_t node_type = 2;
  uint16_t id = 0;
  std::vector<uint8_t> classes;
};

// The figures one client reports for one directory when the agent asks for
// its SLA data (a client node whose port is "own").
struct SimSlaReport {
  uint32_t client_id = 0;
  SlaData data;
};

// What a metadata or storage server reports of itself when the agent polls
// its statistics (RequestMdsDataMsg 6003, RequestOssDataMsg 6004).
struct SimServerStatsDesc {
  uint32_t node_id = 0;
  // The node id the answer names; 0: node_id (another one is refused).
  uint32_t answered_id = 0;
  // In answer order: the three 32-bit and four 64-bit figures of a
  // metadata server; a storage server's answer takes the first two of each.
  uint32_t u32[3] = {0, 0, 0};
  uint64_t u64[4] = {0, 0, 0, 0};
  std::vector<HighResolutionStats> samples;
  // The samples of the requests from one client network (GetHighResStatsMsg
  // 2051 with that CIDR); a network without an entry gets an empty list.
  std::map<std::string, std::vector<HighResolutionStats>> cidr_samples;
};

struct SimClusterDesc {
  std::vector<SimNodeDesc> nodes;
  std::vector<SimOsdDesc> osds;
  // States of metadata nodes, by node id as OSD id.
  std::vector<SimOsdDesc> mds_states;
  std::vector<SimMirrorGroup> oss_groups;
  std::vector<SimMirrorGroup> mds_groups;
  // Storage standby groups: master and standby OSD.
  std::vector<SimMirrorGroup> standby_groups;
  // The described EC groups; the stripe targets of `entries` are added to
  // the answer (see the file comment), not to these lists.
  std::vector<uint16_t> ec_group_ids;
  std::vector<ECGroup> ec_groups;
  std::vector<SimPoolDesc> pools;
  // OSDs without an entry report all figures 0.
  std::vector<SimOsdSize> osd_sizes;
  // Described targets without an entry sit in class 0 alone.
  std::vector<SimCapacityClasses> capacity_classes;
  // The tiering table's seeds: buckets by bucket_id, tierings by tid.
  std::vector<S3BucketCfg> buckets;
  // The endpoints the master reports down, by bucket id.
  std::map<uint32_t, std::set<std::string>> down_endpoints;
  std::vector<S3TieringCfg> tierings;
  // What the tiering table reports of the tierings' progress: their runs,
  // the level counts every metadata server answers (by tiering id) and the
  // backup recovery records.
  std::vector<SimTieringRun> tiering_runs;
  std::map<uint32_t, SimFileStats> tiering_levels;
  std::vector<S3TieringResyncInfo> tiering_recovers;
  // The link table's seeds, by link_id.
  std::vector<s3link::BucketLink> links;
  // Their past runs, oldest first.
  std::vector<SimLinkRun> link_runs;
  // The agent links starting a job without one are assigned to (0: none).
  uint32_t link_agent = 0;
  std::vector<recycle::Recycle> recycle_bins;
  // The recycle table's tasks (task_id their key; 0: the next one) and
  // recycled entries.
  std::vector<recycle::RecycleTask> recycle_tasks;
  std::vector<SimRecycledEntry> recycled;
  // The task table's seeds, by id.
  std::vector<task::Task> tasks;
  // Results the recycle table answers in place of its own, every time:
  // (type, op or SimResultScript::kAnyOp) -> result, and listing target ->
  // Linux error number of its pages.
  std::map<std::pair<uint16_t, int32_t>, int32_t> recycle_results;
  std::map<uint32_t, int32_t> recycled_target_results;
  std::vector<uint64_t> exceeded_inode_projects;
  // The OSD-mapping download is answered with the control failure.
  bool refuse_osd_mappings = false;
  std::vector<SimClientStats> client_stats;
  // Clients per client-statistics page; 0: kDefaultClientStatsPage.
  uint32_t client_stats_page = 0;
  // Answer client-statistics pages in the legacy form (each client's IPv4
  // address as the first word of its record, no key lists) instead of the
  // key-list form.
  bool client_stats_legacy = false;
  // The root metadata node, or with mds_root_mirrored its mirror group; 0:
  // the metadata node with the lowest id.
  uint32_t mds_root = 0;
  bool mds_root_mirrored = false;
  // The namespace below the root, in any order; the root itself is implied.
  std::vector<SimEntryDesc> entries;
  // Generated files, made after `entries`; a name `entries` already holds
  // keeps that entry.
  std::vector<SimEntryFiles> entry_files;
  std::vector<SimQuotaDir> quota_dirs;
  std::vector<SimSlaReport> sla_reports;
  std::vector<SimServerStatsDesc> server_stats;
};

class SimClusterState {
 public:
  // Clients per page the stand-in answers at most, whatever the request asks.
  explicit SimClusterState(uint32_t max_page = 5000) : max_page_(max_page) {}

  // Replaces the description and reseeds the tables from it: what requests
  // changed in them is dropped.
  void Set(SimClusterDesc desc);
  SimClusterDesc Get() const;
  // Runs `edit` on the description under the state's lock and gives back
  // what it returns: a read-and-change no other request can come between.
  template <typename F>
  auto Edit(F&& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    return edit(desc_);
  }
  // Runs `read` on the description under the state's lock and gives back
  // what it returns: a part of a large description without a copy of all
  // of it. `read` must not call back into the state.
  template <typename F>
  auto Read(F&& read) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read(static_cast<const SimClusterDesc&>(desc_));
  }
  // Drops the node (and, for a storage node, nothing else: its OSDs stay
  // mapped to it, as on a real management node until they are removed).
  void RemoveNode(uint32_t id);
  // Sets the reach state of an OSD (type 2) or a metadata node (type 1);
  // false when the description has no such entry.
  bool SetReach(uint32_t type, uint16_t id, uint8_t reach);

  // Counts every change of the description, so that views built from it
  // know when to rebuild.
  uint64_t Version() const;
  // The node of `type` that listens on `port` (the lowest id when several
  // share it); none when no node of the type names the port.
  std::optional<uint32_t> NodeAt(uint32_t type, uint16_t port) const;

  static constexpr uint32_t kDefaultClientStatsPage = 1000;

  // The EC groups the management role answers for `desc`: the described
  // ones in their order, then, ascending, a group of its own for each
  // stripe target of the described entries that is neither a described
  // group's id nor one of its OSDs (nor 0, which names no group).
  static void PublishedEcGroups(const SimClusterDesc& desc, std::vector<uint16_t>* ids,
                                std::vector<ECGroup>* groups);

  // The tables, for seeds and read-backs beyond the description's.
  SimTieringTable& tiering() { return tiering_; }
  SimLinkTable& links() { return links_; }
  SimRecycleTable& recycle() { return recycle_; }
  SimTaskTable& tasks() { return tasks_; }

  // Registers the download answers on `cluster`; the state must outlive it.
  // From then on each description is also served: the nodes' extra
  // addresses are listened on (ClusterSim::ServeAddresses).
  void Install(ClusterSim& cluster);

  // One page of a server's client statistics (GetClientStatsRespMsg in its
  // key-list form). The server is the node of the role's type whose port is
  // the one the request came in on (the lowest id when several share it);
  // none, and on the management role: a page without clients. Its clients are sent in key order; a
  // request naming an address and CIDR continues after them, and the
  // more-pages word is 1 while clients remain. Clients that share address
  // and CIDR stay on one page, since a continuation cannot tell them apart.
  // Each client's counters are padded with zeros to the server's longest.
  // A request that starts a listing (no continuation) is a poll of the
  // server: at the n-th poll (from 0) a client's counters are its described
  // ones plus n times its step.
  std::unique_ptr<NetMessage> ClientStats(const SimRequest& req) const;

 private:
  std::unique_ptr<NetMessage> NodeList(const SimRequest& req) const;
  std::unique_ptr<NetMessage> Mappings() const;
  std::unique_ptr<NetMessage> StatesAndGroups(const SimRequest& req) const;
  std::unique_ptr<NetMessage> EcGroups() const;
  std::unique_ptr<NetMessage> GroupLists(const SimRequest& req) const;
  std::unique_ptr<NetMessage> OsdStates(const SimRequest& req) const;
  std::unique_ptr<NetMessage> Pools() const;
  std::unique_ptr<NetMessage> QuotaProjects(const SimRequest& req) const;
  std::unique_ptr<NetMessage> NodeInfo(const SimRequest& req) const;

  // Constant after construction.
  const uint32_t max_page_;

  std::optional<uint32_t> NodeAtLocked(uint32_t type, uint16_t port) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  SimClusterDesc desc_;
  uint64_t version_ = 0;
  // The client-statistics polls answered so far, by (node type, node id).
  mutable std::map<std::pair<uint32_t, uint32_t>, uint64_t> client_stats_polls_;

  // Thread-safe by themselves.
  SimTieringTable tiering_;
  SimLinkTable links_;
  std::atomic<ClusterSim*> cluster_{nullptr};
  SimRecycleTable recycle_;
  SimTaskTable tasks_;
};

// The extra addresses of the described nodes, for ClusterSim::ServeAddresses.
std::vector<SimAddress> AddressesOf(const SimClusterDesc& desc);

}  // namespace sim
