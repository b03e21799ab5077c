/*
 * Turns one cluster description into the replies a ClusterSim sends for node lists, OSD mappings
 * and states, groups, pools, quota projects, node information and client statistics. Set stores a
 * description and seeds the tiering, link, recycle and task tables from it; Install registers the
 * handlers that read it on each request. Handlers that use the description hold mutex_ while they
 * copy from it into a fresh response, so one answer never mixes two descriptions. Set and Install
 * both hand the nodes' addresses to the cluster, so they may come in either order.
 */
#include "cluster-sim/SimClusterState.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"
#include "net/messages/nodes/NodeInfoMsgs.h"
#include "net/messages/nodes/NodeListMsgs.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/pool/PoolMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/stats/ClientStatsMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "net/sock/SocketTk.h"

namespace sim {

namespace {
// Builds the wire record of a node. NIC order matters, since a reader may try the addresses in the
// order listed.
NodeRecord Record(const SimNodeDesc& desc) {
  NodeRecord record;
  record.name = desc.name;
  record.num_id = desc.id;
  record.node_type = static_cast<int32_t>(desc.type);
  record.tcp_port = desc.tcp_port;
  record.udp_port = desc.udp_port;
  record.client_uuid = desc.client_uuid;
  record.version_text = desc.version_text;
  auto add = [&record](const std::string& address, NicAddrType type, uint32_t state, const char* name) {
    NicAddress nic;
    nic.ip = IpAddr::V4(127, 0, 0, 1);
    // The description file checked the text; a bad one from a test keeps loopback.
    if (!address.empty()) (void)SocketTk::IpstrToAddr(address.c_str(), &nic.ip);
    nic.type = type;
    nic.state.store(state);
    nic.SetName(name);
    record.nics.push_back(nic);
  };
  // The single-address fields count only when no NIC list is given. The RDMA NIC goes first, and
  // the TCP NIC is added even with an empty address, which leaves it on loopback.
  if (desc.nics.empty()) {
    if (!desc.rdma_address.empty()) add(desc.rdma_address, NICADDRTYPE_RDMA, 0, "ib0");
    add(desc.address, NICADDRTYPE_STANDARD, 0, "lo");
  }
  for (const SimNicDesc& nic : desc.nics) add(nic.address, nic.type, nic.state, "lo");
  return record;
}

// Clients and unknown types have no serving role, so callers must handle the empty result.
std::optional<SimRole> RoleOf(uint32_t type) {
  switch (type) {
    case NODETYPE_Meta:
      return SimRole::kMds;
    case NODETYPE_Storage:
      return SimRole::kOss;
    case NODETYPE_Mgmt:
      return SimRole::kMgr;
    default:
      return std::nullopt;
  }
}
// Groups as the three parallel lists of an answer.
void AppendGroups(const std::vector<SimMirrorGroup>& groups, IdList16& ids, IdList16& masters, IdList16& seconds) {
  // The three lists are matched by position: group 7 with master 3 and slave 4 adds 7, 3 and 4 at
  // the same index. Every group must therefore push to all three.
  for (const SimMirrorGroup& g : groups) {
    ids.own.push_back(g.group_id);
    masters.own.push_back(g.master);
    seconds.own.push_back(g.slave);
  }
}

void AppendStates(const std::vector<SimOsdDesc>& states, IdList16& ids, StateList& reach, StateList& consistency) {
  for (const SimOsdDesc& s : states) {
    ids.own.push_back(s.osd_id);
    reach.own.push_back(s.reach);
    consistency.own.push_back(s.consistency);
  }
}

}  // namespace

// Only nodes with an explicit NIC list contribute. Nodes without a serving role or with port 0 are
// skipped, and so are NICs that are not of the standard type, such as RDMA ones.
std::vector<SimAddress> AddressesOf(const SimClusterDesc& desc) {
  std::vector<SimAddress> addresses;
  for (const SimNodeDesc& node : desc.nodes) {
    std::optional<SimRole> role = RoleOf(node.type);
    if (!role || node.tcp_port == 0) continue;
    for (const SimNicDesc& nic : node.nics) {
      if (nic.type == NICADDRTYPE_STANDARD) addresses.push_back(SimAddress{*role, nic.address, node.tcp_port, nic.mode});
    }
  }
  return addresses;
}

void SimClusterState::Set(SimClusterDesc desc) {
  tiering_.Seed(desc.buckets, desc.tierings);
  tiering_.SeedDownEndpoints(desc.down_endpoints);
  tiering_.SeedProgress(desc.tiering_runs, desc.tiering_levels, desc.tiering_recovers);
  links_.Seed(desc.links, desc.link_runs);
  links_.SetJobAgent(desc.link_agent);
  recycle_.Seed(desc.recycle_bins, desc.recycle_tasks, desc.recycled);
  tasks_.Seed(desc.tasks);
  recycle_.SeedResults(desc.recycle_results, desc.recycled_target_results);
  // Taken before the move below, which leaves desc without usable contents; the table seeds above
  // read it for the same reason.
  std::vector<SimAddress> addresses = AddressesOf(desc);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    desc_ = std::move(desc);
    ++version_;
  }
  // Called after mutex_ is released, so the lock is not held during the cluster's own work. Before
  // Install the pointer is null and nothing is served; Install then serves the stored description
  // itself.
  if (ClusterSim* cluster = cluster_.load()) cluster->ServeAddresses(addresses);
}

uint64_t SimClusterState::Version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

std::optional<uint32_t> SimClusterState::NodeAt(uint32_t type, uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NodeAtLocked(type, port);
}

// The caller must hold mutex_. It is not recursive, so code already under the lock has to use this
// form instead of NodeAt. With nodes 5 and 3 on the same port, the result is 3 whatever their
// order in the description.
std::optional<uint32_t> SimClusterState::NodeAtLocked(uint32_t type, uint16_t port) const {
  std::optional<uint32_t> found;
  for (const SimNodeDesc& n : desc_.nodes) {
    if (n.type == type && n.tcp_port == port && (!found || n.id < *found)) found = n.id;
  }
  return found;
}

SimClusterDesc SimClusterState::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return desc_;
}

// Matches on the id alone, whatever the node's type, and raises the version even when nothing
// matched.
void SimClusterState::RemoveNode(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(desc_.nodes, [id](const SimNodeDesc& n) { return n.id == id; });
  ++version_;
}

bool SimClusterState::SetReach(uint32_t type, uint16_t id, uint8_t reach) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Type 1 selects the metadata states and any other value the OSDs. Only the first entry with the
  // id is changed, and the version stays put when none is found.
  for (SimOsdDesc& state : type == 1 ? desc_.mds_states : desc_.osds) {
    if (state.osd_id != id) continue;
    state.reach = reach;
    ++version_;
    return true;
  }
  return false;
}

void SimClusterState::Install(ClusterSim& cluster) {
  // Stored before the description is read. A concurrent Set that still loads null has already
  // stored its description, so the read below picks it up; one that comes later sees the pointer
  // and serves the addresses itself.
  cluster_.store(&cluster);
  {
    std::vector<SimAddress> addresses;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      addresses = AddressesOf(desc_);
    }
    cluster.ServeAddresses(addresses);
  }
  cluster.SetHandler(GetNodesMsg::kType, [this](const SimRequest& req) { return NodeList(req); });
  cluster.SetHandler(GetOsdMappingsMsg::kType, [this](const SimRequest&) { return Mappings(); });
  cluster.SetHandler(GetStatesAndMirrorGroupsMsg::kType, [this](const SimRequest& req) { return StatesAndGroups(req); });
  cluster.SetHandler(GetECGroupsMsg::kType, [this](const SimRequest&) { return EcGroups(); });
  cluster.SetHandler(GetPoolMsg::kType, [this](const SimRequest&) { return Pools(); });
  // One handler serves these three requests and tells them apart by msg_type.
  for (uint16_t type : {GetMirrorGroupsMsg::kType, GetGroupsSnapshotMsg::kType, GetStandbyGroupsMsg::kType}) {
    cluster.SetHandler(type, [this](const SimRequest& req) { return GroupLists(req); });
  }
  // The condition limits this handler to the inode-limit query. It also makes the same cast as
  // QuotaProjects and tests it, which is why that method uses the pointer without a check.
  cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const SimRequest& req) {
        const auto* ask = req.As<ListProjectQuotaInfoMsg>();
        return ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryOverInodeLimit;
      },
      [this](const SimRequest& req) { return QuotaProjects(req); });
  cluster.SetHandler(GetOsdStatesMsg::kType, [this](const SimRequest& req) { return OsdStates(req); });
  cluster.SetHandler(MirrorPingMsg::kType, [](const SimRequest&) { return std::make_unique<MirrorPongMsg>(); });
  cluster.SetHandler(GetNodeInfoMsg::kType, [this](const SimRequest& req) { return NodeInfo(req); });
  cluster.SetHandler(GetClientStatsMsg::kType, [this](const SimRequest& req) { return ClientStats(req); });
  tiering_.Install(cluster, &links_);
  links_.Install(cluster);
  tasks_.Install(cluster);
  // On a mirrored root the agent lists each mirror group at its primary.
  recycle_.Install(cluster, [this](uint16_t port) -> std::optional<uint32_t> {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<uint32_t> node = NodeAtLocked(1, port);
    // With a mirrored root, a node that is master of group 12 is reported as 12. A node that is
    // master of no group falls through to its own id.
    if (node && desc_.mds_root_mirrored) {
      for (const SimMirrorGroup& g : desc_.mds_groups)
        if (g.master == *node) return g.group_id;
    }
    return node;
  });
}

std::unique_ptr<NetMessage> SimClusterState::NodeList(const SimRequest& req) const {
  const auto* ask = req.As<GetNodesMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<GetNodesRespMsg>();
  resp->feature_flags = ask->feature_flags;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimNodeDesc> of_type;
  for (const SimNodeDesc& n : desc_.nodes) {
    if (n.type == ask->node_type) of_type.push_back(n);
  }
  // Paging depends on ascending ids, because the request's offset is the last id already received,
  // not a position. The root fallback below also takes the front element as the lowest id.
  std::sort(of_type.begin(), of_type.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const bool paged = ask->feature_flags & GetNodesMsg::kPaging;
  // A max_count of 0 means the state's own maximum. With max_page_ 5000, a request for 100 gets
  // 100 and one for 9000 gets 5000.
  const uint32_t limit = std::min(max_page_, ask->max_count ? ask->max_count : max_page_);
  for (const SimNodeDesc& n : of_type) {
    if (paged && n.id <= ask->offset) continue;
    if (paged && resp->nodes.size() >= limit) break;
    resp->nodes.push_back(Record(n));
  }
  if (paged) {
    // The end is reached when no node lies beyond the last one sent. For ids 1, 2, 3 and a limit
    // of 2, the first page ends at 2 and 3 remains, so this is false; the next page, from offset
    // 2, sends 3 and sets it. An empty page compares with the request's offset instead.
    resp->end_reached = std::none_of(of_type.begin(), of_type.end(), [&](const SimNodeDesc& n) {
      return n.id > (resp->nodes.empty() ? ask->offset : resp->nodes.back().num_id);
    });
  }
  // The root comes from the description or from all metadata nodes, not from the current page, so
  // every page names the same one. Only a described root can be marked mirrored.
  if (ask->node_type == 1 && desc_.mds_root != 0) {
    resp->root_node_id = desc_.mds_root;
    resp->root_is_mirrored = desc_.mds_root_mirrored;
  } else if (ask->node_type == 1 && !of_type.empty()) {
    resp->root_node_id = of_type.front().id;
  }
  return resp;
}

std::unique_ptr<NetMessage> SimClusterState::Mappings() const {
  auto resp = std::make_unique<GetOsdMappingsRespMsg>();
  std::lock_guard<std::mutex> lock(mutex_);
  // Thrown: the connection answers with the control failure.
  if (desc_.refuse_osd_mappings) throw std::runtime_error("osd mappings refused");
  for (const SimOsdDesc& osd : desc_.osds) {
    resp->osd_ids.own.push_back(osd.osd_id);
    resp->node_ids.own.push_back(osd.node_id);
  }
  return resp;
}

std::unique_ptr<NetMessage> SimClusterState::StatesAndGroups(const SimRequest& req) const {
  const auto* ask = req.As<GetStatesAndMirrorGroupsMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<GetStatesAndMirrorGroupsRespMsg>();
  std::lock_guard<std::mutex> lock(mutex_);
  // The value 1 asks for metadata groups and states; anything else gets the storage ones.
  const bool meta = ask->int_value == 1;
  AppendGroups(meta ? desc_.mds_groups : desc_.oss_groups, resp->group_ids, resp->master_ids, resp->slave_ids);
  AppendStates(meta ? desc_.mds_states : desc_.osds, resp->osd_ids, resp->reach_states, resp->consistency_states);
  return resp;
}

// Works on the description passed in and takes no lock, so a caller passing the shared one must
// hold mutex_. Both output lists are overwritten.
void SimClusterState::PublishedEcGroups(const SimClusterDesc& desc, std::vector<uint16_t>* ids,
                                        std::vector<ECGroup>* groups) {
  ids->assign(desc.ec_group_ids.begin(), desc.ec_group_ids.end());
  *groups = desc.ec_groups;
  // A target a described group already accounts for keeps that group: two
  // groups claiming one OSD would make the agent's lookups by OSD ambiguous.
  std::set<uint16_t> covered(desc.ec_group_ids.begin(), desc.ec_group_ids.end());
  for (const ECGroup& group : desc.ec_groups) {
    covered.insert(group.master);
    covered.insert(group.osd_ids.begin(), group.osd_ids.end());
  }
  // Zeros in a stripe pattern must not turn into groups.
  covered.insert(0);
  // A set, so that a target used by several entries yields one group and the order is ascending.
  // With described group 10 holding OSDs 1 and 2, a pattern of 2, 5, 5, 0, 4 leaves 4 and 5.
  std::set<uint16_t> lone;
  for (const SimEntryDesc& entry : desc.entries) {
    for (uint16_t target : entry.pattern.osds)
      if (!covered.count(target)) lone.insert(target);
  }
  // The id and its group are appended together to keep the two lists aligned.
  for (uint16_t target : lone) {
    ids->push_back(target);
    groups->push_back(ECGroup{1, 0, target, {target}});
  }
}

std::unique_ptr<NetMessage> SimClusterState::EcGroups() const {
  auto resp = std::make_unique<GetECGroupsRespMsg>();
  std::vector<uint16_t> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PublishedEcGroups(desc_, &ids, &resp->groups.own);
  }
  resp->group_ids.own.assign(ids.begin(), ids.end());
  return resp;
}

// The response type and the source list are chosen first, then filled through the common base. A
// standby request carries no choice between metadata and storage, so its body is not looked at.
std::unique_ptr<NetMessage> SimClusterState::GroupLists(const SimRequest& req) const {
  std::unique_ptr<GroupListsRespMsg> resp;
  const std::vector<SimMirrorGroup>* groups = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (req.msg_type == GetStandbyGroupsMsg::kType) {
    resp = std::make_unique<GetStandbyGroupsRespMsg>();
    groups = &desc_.standby_groups;
  } else {
    const auto* ask = req.As<SimpleIntMsg>();
    if (!ask) return nullptr;
    if (req.msg_type == GetMirrorGroupsMsg::kType) {
      resp = std::make_unique<GetMirrorGroupsRespMsg>();
    } else {
      resp = std::make_unique<GetGroupsSnapshotRespMsg>();
    }
    groups = ask->int_value == 1 ? &desc_.mds_groups : &desc_.oss_groups;
  }
  AppendGroups(*groups, resp->group_ids, resp->master_ids, resp->second_ids);
  return resp;
}

std::unique_ptr<NetMessage> SimClusterState::OsdStates(const SimRequest& req) const {
  const auto* ask = req.As<GetOsdStatesMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<GetOsdStatesRespMsg>();
  std::lock_guard<std::mutex> lock(mutex_);
  AppendStates(ask->int_value == 1 ? desc_.mds_states : desc_.osds, resp->osd_ids, resp->reach_states,
               resp->consistency_states);
  return resp;
}

std::unique_ptr<NetMessage> SimClusterState::Pools() const {
  auto resp = std::make_unique<GetPoolRespMsg>();
  resp->feature_flags = GetPoolRespMsg::kAlignedRecords;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimPoolDesc& desc : desc_.pools) {
    auto pool = std::make_shared<Pool>(desc.pool_id, desc.description);
    for (uint16_t osd : desc.osds) {
      // An OSD missing from the OSD list is still added to the pool, with node 0. The search does
      // not stop at a match, so the last entry wins if an id is repeated.
      uint32_t node = 0;
      for (const SimOsdDesc& o : desc_.osds)
        if (o.osd_id == osd) node = o.node_id;
      pool->AddOsd(osd, node);
    }
    for (uint16_t group : desc.mirror_groups) pool->AddGroup(group);
    for (uint16_t group : desc.ec_groups) pool->AddECGroup(group);
    resp->pools.push_back(std::move(pool));
  }
  return resp;
}

std::unique_ptr<NetMessage> SimClusterState::QuotaProjects(const SimRequest& req) const {
  const auto* ask = req.As<ListProjectQuotaInfoMsg>();
  auto resp = std::make_unique<ListProjectQuotaInfoRespMsg>();
  resp->query_type = ask->query_type;
  std::lock_guard<std::mutex> lock(mutex_);
  resp->project_ids = desc_.exceeded_inode_projects;
  return resp;
}

// Takes no lock because it reads nothing from the description; only the role in the text varies.
std::unique_ptr<NetMessage> SimClusterState::NodeInfo(const SimRequest& req) const {
  auto resp = std::make_unique<GetNodeInfoRespMsg>();
  resp->info_text = "sim " + std::string(SimRoleToStr(req.role));
  resp->info_word1 = 1;
  resp->second_info_text = "/var/log/sim.log";
  return resp;
}

// Selects the server's clients, sorts them, finds where the page begins and ends, then writes the
// header words and one record per client. The method is const, but a request that starts a listing
// advances the server's poll count.
std::unique_ptr<NetMessage> SimClusterState::ClientStats(const SimRequest& req) const {
  const auto* ask = req.As<GetClientStatsMsg>();
  if (!ask) return nullptr;
  // The management role keeps no client statistics: its page is empty.
  const uint32_t type = req.role == SimRole::kMds ? 1 : req.role == SimRole::kOss ? 2 : 0;
  // These point into desc_, so they are valid only while the lock taken below is held.
  std::vector<const SimClientStats*> clients;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t page = desc_.client_stats_page ? desc_.client_stats_page : kDefaultClientStatsPage;
  std::optional<uint32_t> server = NodeAtLocked(type, req.local_port);
  if (server) {
    for (const SimClientStats& c : desc_.client_stats)
      if (c.node_type == type && c.node_id == *server) clients.push_back(&c);
  }
  // Keys compare as text, so "10" sorts before "9". Including the uuid fixes the order of clients
  // that share address and CIDR.
  auto key = [](const SimClientStats* c) { return std::tie(c->address, c->cidr, c->uuid); };
  std::sort(clients.begin(), clients.end(), [&](const auto* a, const auto* b) { return key(a) < key(b); });
  size_t counters = 0;
  // Measured over all the server's clients, not just this page, so records have the same width on
  // every page of a listing.
  for (const SimClientStats* c : clients) counters = std::max(counters, c->counters.size());

  const bool continues = !ask->resume_ip.empty() || !ask->resume_cidr.empty();
  size_t begin = 0;
  if (continues) {
    // Skips everything up to and including the named key. The key need not exist any more: the
    // page then starts at the next greater one.
    const auto resume = std::tie(ask->resume_ip, ask->resume_cidr);
    while (begin < clients.size() && std::tie(clients[begin]->address, clients[begin]->cidr) <= resume) ++begin;
  }
  // The polls before this one; a continuation belongs to the poll its
  // listing started.
  uint64_t polls = 0;
  if (server) {
    // The first listing raises the count from 0 to 1 and uses 0 steps; its continuations leave it
    // at 1 and also use 0; the second listing uses 1. The check for zero below keeps a
    // continuation that arrives before any listing from wrapping around.
    uint64_t& polled = client_stats_polls_[{type, *server}];
    if (!continues) ++polled;
    polls = polled > 0 ? polled - 1 : 0;
  }
  size_t end = std::min(clients.size(), begin + page);
  // Extends the page over clients with an equal key, because the resume loop would skip the rest
  // of them. With a page size of 2 and keys A, B, B, C, the end moves from 2 to 3 and the next
  // page starts at C.
  while (end > begin && end < clients.size() && clients[end]->address == clients[end - 1]->address &&
         clients[end]->cidr == clients[end - 1]->cidr) {
    ++end;
  }

  auto resp = std::make_unique<GetClientStatsRespMsg>();
  const bool legacy = desc_.client_stats_legacy;
  resp->feature_flags = legacy ? 0
                               : GetClientStatsRespMsg::kKeyLists | GetClientStatsRespMsg::kWithCidrs |
                                     GetClientStatsRespMsg::kWithUuids;
  std::vector<uint64_t>& v = Rec(resp->stats);
  // The header words are zeroed first and records are appended right after them, so a word not set
  // below is sent as 0.
  v.assign(GetClientStatsRespMsg::kFirstRecordPos, 0);
  v[GetClientStatsRespMsg::kCounterCountPos] = counters;
  v[GetClientStatsRespMsg::kMoreDataPos] = end < clients.size() ? 1 : 0;
  v[GetClientStatsRespMsg::kLayoutVersionPos] = 1;
  for (size_t i = begin; i < end; ++i) {
    const SimClientStats& c = *clients[i];
    if (legacy) {
      // The address's bytes in network order, first byte lowest.
      in_addr ip{};
      // The result is not checked; the address word starts zeroed for text that does not parse.
      inet_pton(AF_INET, c.address.c_str(), &ip);
      v.push_back(ip.s_addr);
    }
    // Taken after the legacy address word, so that padding and steps apply to the counters alone.
    // In that form a record is one word longer than the counter count in the header.
    const size_t first = v.size();
    v.insert(v.end(), c.counters.begin(), c.counters.end());
    v.resize(first + counters, 0);
    // Counters 10, 5 with a step of 2 at the fourth poll (polls is 3) and a width of 3 become 16,
    // 5, 0. Step values beyond the width are ignored.
    for (size_t k = 0; k < c.step.size() && k < counters; ++k) v[first + k] += polls * c.step[k];
    // The legacy form sends no key lists, in line with its feature flags of 0. In the other form
    // the three lists grow together, one item per record.
    if (legacy) continue;
    Rec(resp->ips).push_back(c.address);
    Rec(resp->cidrs).push_back(c.cidr);
    Rec(resp->uuids).push_back(c.uuid);
  }
  return resp;
}

}  // namespace sim
