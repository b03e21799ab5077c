// The node inventory services over gRPC: NodeList's order, numbering and
// client filtering, and the overviews' capacity figures, server records and
// series, all answered from the node stores, which the tests seed in
// process (no cluster peer is involved).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestServer.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/NodeStoreClients.h"
#include "proto/mdsoverview.pb.h"
#include "proto/nodelist.pb.h"
#include "proto/ossoverview.pb.h"
#include "support/LoopbackNodeEnv.h"

namespace node_inventory_test {
namespace {

// Seeds node stores in memory, calls the list and overview services through a test API server, and
// compares the replies with figures worked out by hand. An Inventory owns the stores and hands
// their addresses to the server, so whatever a test adds or sets before a call is what that call
// reads. Samples go in as Points, which Report turns into the list order the node class expects.
// On the way back, replies are flattened into strings or time and value pairs, so one comparison
// checks content and order together.
NicAddress Nic(const IpAddr& ip) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName("eth0");
  return nic;
}

IpAddr V4(uint8_t d) { return IpAddr::V4(10, 0, 0, d); }

IpAddr MappedV4(uint8_t d) {
  const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, d};
  return IpAddr::V6(bytes);
}

// Keeps the order given, and an empty input yields an empty list, which is how a node without
// addresses is made.
NicAddressList Nics(const std::vector<IpAddr>& ips) {
  NicAddressList nics;
  for (const IpAddr& ip : ips) nics.push_back(Nic(ip));
  return nics;
}

// Builds a node of the class its store holds; the default, plain Node, serves for mgr nodes and
// clients.
template <typename NodeClass = Node>
std::shared_ptr<NodeClass> MakeNode(NodeEnv& env, NodeType type, uint32_t id, const std::string& name,
                                    const std::vector<IpAddr>& ips) {
  std::shared_ptr<NodeClass> node;
  // The branch has to be chosen at compile time: Node's constructor takes one more argument than
  // the Ex classes, and a pointer to a plain Node could not be assigned to a pointer to a derived
  // class.
  if constexpr (std::is_same_v<NodeClass, Node>) {
    node = std::make_shared<Node>(env, name, id, 0, 0, Nics(ips), nullptr);
  } else {
    node = std::make_shared<NodeClass>(env, name, id, 0, 0, Nics(ips));
  }
  // The constructor calls above carry no type, so it is set here, before the node reaches a store.
  node->node_type = type;
  return node;
}

// The stores an inventory call reads, wired into an API server's works.
struct Inventory {
  // Runs after every member is built, so the addresses and the agent pointer are valid. The meta
  // and storage stores are each wired in twice, once as node list and once as source of
  // statistics, so nodes and capacity figures come from one object. An Inventory must stay where
  // it was built, because the works point into it.
  Inventory() {
    api.works.mgr_nodes = &mgr;
    api.works.meta_nodes = &meta;
    api.works.storage_nodes = &storage;
    api.works.meta_stats = &meta;
    api.works.storage_stats = &storage;
    api.works.client_nodes = &clients;
    api.works.local_node = agent.get();
  }

  void AddMgr(uint32_t id, bool master, const std::vector<IpAddr>& ips) {
    auto node = MakeNode(env_, NODETYPE_Mgmt, id, "mgr" + std::to_string(id), ips);
    node->is_master = master;
    // A failed ASSERT leaves this helper but not the calling test, which carries on with the node
    // absent.
    ASSERT_TRUE(mgr.AddNode(node));
  }
  // Returns the node so that a test can file reports or change its state after adding it. That
  // works because the store shares the object rather than holding a snapshot. EXPECT is used below
  // since ASSERT needs a function returning void.
  std::shared_ptr<MetaNodeEx> AddMds(uint32_t id, const std::vector<IpAddr>& ips = {}) {
    auto node = MakeNode<MetaNodeEx>(env_, NODETYPE_Meta, id, "meta" + std::to_string(id), ips);
    EXPECT_TRUE(meta.AddNode(node));
    return node;
  }
  std::shared_ptr<StorageNodeEx> AddOss(uint32_t id, const std::vector<IpAddr>& ips = {}) {
    auto node = MakeNode<StorageNodeEx>(env_, NODETYPE_Storage, id, "stor" + std::to_string(id), ips);
    EXPECT_TRUE(storage.AddNode(node));
    return node;
  }
  void AddClient(uint32_t id, const std::vector<IpAddr>& ips) {
    auto node = MakeNode(env_, NODETYPE_Client, id, "client" + std::to_string(id), ips);
    ASSERT_TRUE(clients.AddNode(node));
  }

  // "<type>:<id>:<name>" per listed node, in order.
  std::vector<std::string> List(const std::string& json, PaskAgent::NodeListResponse* whole = nullptr) {
    // Checks the success code and text on each call, so callers compare just the nodes.
    ApiReply reply = api.Call("PaskAgent.NodeList/NodeList", json);
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    auto response = reply.As<PaskAgent::NodeListResponse>();
    EXPECT_EQ(response.result().error_code(), 0u);
    EXPECT_EQ(response.result().result(), "List node successfully");
    std::vector<std::string> out;
    for (const auto& n : response.node_lists()) {
      // The type is written as its enum number: 3 for the mgr, 0 for an mds, 1 for an oss, 2 for a
      // client and 4 for the agent.
      out.push_back(std::to_string(n.type()) + ":" + std::to_string(n.node_num_id()) + ":" + n.node_name());
    }
    if (whole) *whole = response;
    return out;
  }

  // Declared ahead of the stores because they take it in their initialisers, and members are built
  // in declaration order.
  LoopbackNodeEnv env_;
  ApiTestServer api;
  NodeStoreServers mgr{NODETYPE_Mgmt, env_};
  NodeStoreMetaEx meta{env_};
  NodeStoreStorageEx storage{env_};
  NodeStoreClients clients{false};
  // Held here to keep the node alive, since the works receive the bare pointer from get().
  std::shared_ptr<Node> agent = std::make_shared<LocalNode>("agent7", 7, 0);
};

// Checks the order of the groups, the order inside each one, and which clients hide_internal_ips
// removes. The filter matters only when clients are asked for.
TEST(NodeListTest, ListsTheMasterThenServersThenAgentAndClientsAsAsked) {
  Inventory inv;
  // Added out of order: every group is listed in ascending id.
  inv.AddMgr(2, false, {V4(2)});
  inv.AddMgr(1, true, {V4(1)});
  inv.AddMds(12, {V4(12)});
  inv.AddMds(11, {V4(11)});
  inv.AddOss(22, {V4(22)});
  inv.AddOss(21, {V4(21)});
  // This address belongs to mgr 2, which is itself not listed, so the filter has to compare with
  // all mgr nodes and not just with the nodes in the reply.
  inv.AddClient(31, {V4(2)});          // shares the non-master mgr's address
  inv.AddClient(32, {V4(99), V4(12)});  // one of its addresses is an mds's
  inv.AddClient(33, {MappedV4(21)});    // the IPv4-mapped form of an oss's
  inv.AddClient(34, {V4(99)});
  // Without any address there is nothing to match, so this client stays even when internal ones
  // are hidden.
  inv.AddClient(35, {});

  // mgr2 is absent on purpose: of the mgr nodes, the master alone is listed.
  const std::vector<std::string> servers = {"3:1:mgr1",   "0:11:meta11", "0:12:meta12",
                                            "1:21:stor21", "1:22:stor22"};
  struct Case {
    const char* json;
    std::vector<std::string> tail;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"agent":true})", {"4:7:agent7"}},
      {R"({"hide_internal_ips":true})", {}},
      {R"({"client":true})", {"2:31:client31", "2:32:client32", "2:33:client33", "2:34:client34", "2:35:client35"}},
      {R"({"client":true,"hide_internal_ips":true})", {"2:34:client34", "2:35:client35"}},
      {R"({"client":true,"hide_internal_ips":true,"agent":true})", {"4:7:agent7", "2:34:client34", "2:35:client35"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = servers;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(inv.List(c.json), want) << c.json;
  }
}

// The store holds a mgr node, but none marked as master. The call must still succeed and list the
// two other servers, giving two records instead of three.
TEST(NodeListTest, WithoutAKnownMasterAnswersAtOnceWithoutAnMgrRecord) {
  Inventory inv;
  inv.AddMgr(2, false, {V4(2)});
  inv.AddMds(11);
  inv.AddOss(21);
  // No master search: the call would outlast its deadline if it waited.
  ApiReply reply = inv.api.Call("PaskAgent.NodeList/NodeList", "{}", std::chrono::seconds(5));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  auto response = reply.As<PaskAgent::NodeListResponse>();
  EXPECT_EQ(response.result().error_code(), 0u);
  EXPECT_EQ(response.result().result(), "List node successfully");
  // Stops the test on a wrong size, because the next checks index both records.
  ASSERT_EQ(response.node_lists_size(), 2);
  EXPECT_EQ(response.node_lists(0).type(), PaskAgent::NodeInfo::MDS);
  EXPECT_EQ(response.node_lists(1).type(), PaskAgent::NodeInfo::OSS);
}

// One sample as a server reports it.
struct Point {
  // In milliseconds: the storage test steps it by 1000 for samples a second apart. The field order
  // matters, as tests fill Points by position: {1000, 1, 10} means queued 1 and work 10, with both
  // byte counts left at 0.
  uint64_t time;
  uint32_t queued = 0;
  uint32_t work = 0;
  uint64_t read = 0;
  uint64_t written = 0;
};

HighResolutionStats SampleOf(const Point& p) {
  HighResolutionStats s;
  s.stats_time = p.time;
  s.queued_requests = p.queued;
  s.work_requests = p.work;
  s.bytes_read = p.read;
  s.bytes_written = p.written;
  return s;
}

// The points (in time order) as the node class keeps them.
template <typename NodeEx>
HighResStatsList ListOf(const std::vector<Point>& points) {
  // Callers write points oldest first, whatever the node class stores. For a newest-first class,
  // 1000 and 2000 are pushed to the front and end up as 2000, 1000. The replies are expected in
  // ascending time in either case.
  HighResStatsList list;
  for (const Point& p : points) {
    if (NodeEx::kNewestFirstLists) {
      list.push_front(SampleOf(p));
    } else {
      list.push_back(SampleOf(p));
    }
  }
  return list;
}

// The overall list and the per-CIDR lists are independent; nothing is summed from one to the
// other. Tests give them different figures to show which list the service read.
template <typename NodeEx>
void Report(NodeEx& node, const std::vector<Point>& all, const std::map<std::string, std::vector<Point>>& by_cidr) {
  HighResStatsByCidr lists;
  for (const auto& [cidr, points] : by_cidr) lists[cidr] = ListOf<NodeEx>(points);
  node.SetReport({}, ListOf<NodeEx>(all), lists);
}

using Series = std::vector<std::pair<uint64_t, uint64_t>>;

Series SeriesOf(const google::protobuf::RepeatedPtrField<PaskAgent::TimeValue>& points) {
  Series out;
  for (const auto& p : points) out.emplace_back(p.time(), p.value());
  return out;
}

std::vector<std::string> ServersOf(const google::protobuf::RepeatedPtrField<PaskAgent::ServerNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    out.push_back(n.node_name() + ":" + std::to_string(n.node_num_id()) + (n.online() ? ":on" : ":off"));
  }
  return out;
}

// Each row leaves one of the four figures unset. The RPC itself succeeds and the failure travels
// in the result, with no value record at all, unlike the oss overview, which sends an empty one.
TEST(MdsOverviewTest, AnyUnreportedFigureFailsWithoutAValueRecord) {
  struct Case {
    const char* name;
    uint64_t total, free, total_inodes, free_inodes;
  };
  const uint64_t unset = NodeStoreMetaEx::kUnset;
  for (const Case& c : std::vector<Case>{{"total inodes", 100, 40, unset, 5},
                                         {"free inodes", 100, 40, 10, unset},
                                         {"total space", unset, 40, 10, 5},
                                         {"free space", 100, unset, 10, 5}}) {
    // A fresh store for each row keeps a figure set by the previous row from hiding the one now
    // unset.
    Inventory inv;
    inv.AddMds(11);
    inv.meta.set_mgr_report_total_space(c.total);
    inv.meta.set_mgr_report_free_space(c.free);
    inv.meta.set_mgr_report_total_inode(c.total_inodes);
    inv.meta.set_mgr_report_free_inode(c.free_inodes);
    ApiReply reply = inv.api.Call("PaskAgent.MdsOverview/MdsOverview", "{}");
    ASSERT_TRUE(reply.status.ok()) << c.name;
    auto response = reply.As<PaskAgent::MdsOverviewResponse>();
    EXPECT_EQ(response.result().error_code(), 1u) << c.name;
    EXPECT_EQ(response.result().result(), "Failed to get mds space") << c.name;
    EXPECT_FALSE(response.has_value()) << c.name;
  }
}

TEST(MdsOverviewTest, FiguresServersAndRequestSeriesOfAllNetworksOrOne) {
  Inventory inv;
  inv.meta.set_mgr_report_total_space(1000);
  inv.meta.set_mgr_report_free_space(400);
  inv.meta.set_mgr_report_total_inode(50);
  inv.meta.set_mgr_report_free_inode(20);
  auto m11 = inv.AddMds(11);
  auto m12 = inv.AddMds(12);
  Report(*m11, {{1000, 1, 10}, {2000, 2, 20}}, {{"10.0.0.0/24", {{2000, 7, 70}}}});
  Report(*m12, {{1000, 3, 30}, {2000, 4, 40}}, {{"10.0.0.0/24", {{2000, 8, 80}}}});
  // Affects the online flag alone: the samples of m12 still count in the sums expected below.
  m12->SetNotResponding();

  struct Case {
    const char* cidr;
    Series work, queued;
  };
  for (const Case& c : std::vector<Case>{{"", {{1000, 40}, {2000, 60}}, {{1000, 4}, {2000, 6}}},
                                         {"10.0.0.0/24", {{2000, 150}}, {{2000, 15}}},
                                         {"192.168.0.0/16", {}, {}}}) {
    ApiReply reply = inv.api.Call("PaskAgent.MdsOverview/MdsOverview", std::string(R"({"cidr":")") + c.cidr + "\"}");
    ASSERT_TRUE(reply.status.ok());
    auto response = reply.As<PaskAgent::MdsOverviewResponse>();
    EXPECT_EQ(response.result().error_code(), 0u) << c.cidr;
    EXPECT_EQ(response.result().result(), "Overview mds successfully");
    const auto& v = response.value();
    EXPECT_EQ(v.disk_space_total(), 1000u);
    EXPECT_EQ(v.disk_space_free(), 400u);
    // Used figures are not seeded but derived as total minus free: 1000 - 400 here and 50 - 20 for
    // the inodes.
    EXPECT_EQ(v.disk_space_used(), 600u);
    EXPECT_EQ(v.inode_space_total(), 50u);
    EXPECT_EQ(v.inode_space_free(), 20u);
    EXPECT_EQ(v.inode_space_used(), 30u);
    EXPECT_EQ(ServersOf(v.node_info()), (std::vector<std::string>{"meta11:11:on", "meta12:12:off"}));
    EXPECT_EQ(SeriesOf(v.work_requests()), c.work) << c.cidr;
    EXPECT_EQ(SeriesOf(v.queued_requests()), c.queued) << c.cidr;
  }
}

TEST(OssOverviewTest, AnyUnreportedFigureFailsWithAnEmptyValueRecord) {
  const uint64_t unset = NodeStoreStorageEx::kUnset;
  for (auto [total, free] : std::vector<std::pair<uint64_t, uint64_t>>{{unset, 10}, {100, unset}}) {
    Inventory inv;
    auto s21 = inv.AddOss(21);
    // Real samples are seeded so that the empty value below proves the failure suppresses servers
    // and series too.
    Report(*s21, {{1000, 1, 1, 5, 5}}, {});
    inv.storage.set_mgr_report_total_space(total);
    inv.storage.set_mgr_report_free_space(free);
    ApiReply reply = inv.api.Call("PaskAgent.OssOverview/OssOverview", "{}");
    ASSERT_TRUE(reply.status.ok());
    auto response = reply.As<PaskAgent::OssOverviewResponse>();
    EXPECT_EQ(response.result().error_code(), 1u);
    EXPECT_EQ(response.result().result(), "Failed to get oss space");
    ASSERT_TRUE(response.has_value());
    // A serialised size of zero means that no field is set, whereas the mere presence of the
    // record was checked above.
    EXPECT_EQ(response.value().ByteSizeLong(), 0u);
  }
}

// Follows two servers through summing and smoothing, then asks for an unknown network and repeats
// the first call.
TEST(OssOverviewTest, DiskSumsSeriesAndTheirMovingMeansOverBothServers) {
  Inventory inv;
  inv.storage.set_mgr_report_total_space(5000);
  inv.storage.set_mgr_report_free_space(1500);
  auto s21 = inv.AddOss(21);
  auto s22 = inv.AddOss(22);
  // 31 samples a second apart on each server: 62 bytes read in the first
  // slot and none after it, 10 written in every slot (6 + 4).
  std::vector<Point> a, b;
  for (uint64_t k = 0; k < 31; ++k) {
    const uint64_t t = 1000 * (k + 1);
    // Per slot the two servers add up to queued 1 + 3 = 4, work 2 + 4 = 6 and written 6 + 4 = 10.
    a.push_back({t, 1, 2, k == 0 ? 62u : 0u, 6});
    b.push_back({t, 3, 4, 0, 4});
  }
  // The 9 bytes read under this CIDR are a marker: if they leaked into the overall figures, the
  // read sum would be 71 instead of 62.
  Report(*s21, a, {{"10.0.0.0/24", {{1000, 1, 1, 9, 1}}}});
  Report(*s22, b, {});
  s22->SetNotResponding();

  ApiReply reply = inv.api.Call("PaskAgent.OssOverview/OssOverview", "{}");
  ASSERT_TRUE(reply.status.ok());
  auto response = reply.As<PaskAgent::OssOverviewResponse>();
  EXPECT_EQ(response.result().error_code(), 0u);
  EXPECT_EQ(response.result().result(), "Overview oss successfully");
  const auto& v = response.value();
  EXPECT_EQ(v.disk_space_total(), 5000u);
  EXPECT_EQ(v.disk_space_free(), 1500u);
  EXPECT_EQ(v.disk_space_used(), 3500u);
  EXPECT_EQ(ServersOf(v.node_info()), (std::vector<std::string>{"stor21:21:on", "stor22:22:off"}));
  EXPECT_EQ(v.disk_read_sum(), 62u);
  // 31 slots of 10 bytes each; the server that is not responding contributes its 4 per slot.
  EXPECT_EQ(v.disk_write_sum(), 310u);

  Series read, read_mean, write, write_mean, work, queued;
  for (uint64_t j = 0; j < 31; ++j) {
    const uint64_t t = 1000 * (j + 1);
    read.emplace_back(t, j == 0 ? 62 : 0);
    // The centred 31-slot window covers slots j-15 to j+15, cut at both
    // ends: only windows that still hold slot 0 see its 62 bytes.
    read_mean.emplace_back(t, j <= 15 ? 62 / (16 + j) : 0);
    write.emplace_back(t, 10);
    // Stays at 10 up to the edges because a cut window divides by its own length: 160 / 16 at j =
    // 0, where dividing by 31 would give 5.
    write_mean.emplace_back(t, 10);
    work.emplace_back(t, 6);
    queued.emplace_back(t, 4);
  }
  EXPECT_EQ(SeriesOf(v.disk_perf_read()), read);
  EXPECT_EQ(SeriesOf(v.disk_perf_average_read()), read_mean);
  EXPECT_EQ(SeriesOf(v.disk_perf_write()), write);
  EXPECT_EQ(SeriesOf(v.disk_per_average_write()), write_mean);
  EXPECT_EQ(SeriesOf(v.work_requests()), work);
  EXPECT_EQ(SeriesOf(v.queued_requests()), queued);

  // A CIDR nobody reported: the figures and servers, nothing else.
  reply = inv.api.Call("PaskAgent.OssOverview/OssOverview", R"({"cidr":"192.168.0.0/16"})");
  ASSERT_TRUE(reply.status.ok());
  // Overwrites the message that v refers to, so checks on the first reply have to come before this
  // line.
  response = reply.As<PaskAgent::OssOverviewResponse>();
  EXPECT_EQ(response.result().error_code(), 0u);
  const auto& none = response.value();
  EXPECT_EQ(none.disk_space_total(), 5000u);
  EXPECT_EQ(none.node_info_size(), 2);
  EXPECT_EQ(none.disk_read_sum(), 0u);
  EXPECT_EQ(none.disk_write_sum(), 0u);
  EXPECT_EQ(none.disk_perf_read_size() + none.disk_perf_average_read_size() + none.disk_perf_write_size() +
                none.disk_per_average_write_size() + none.work_requests_size() + none.queued_requests_size(),
            0);
  // The store's lists are left as they were: the next call sees them again.
  reply = inv.api.Call("PaskAgent.OssOverview/OssOverview", "{}");
  EXPECT_EQ(reply.As<PaskAgent::OssOverviewResponse>().value().disk_read_sum(), 62u);
}

}  // namespace
}  // namespace node_inventory_test
