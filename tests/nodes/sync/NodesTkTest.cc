/*
 * Exercises the downloads made from the management node, with a simulated cluster answering over
 * loopback. A test describes a cluster, calls a fetch function on mgr_ and compares what it filled
 * in with the description; several also look at the recorded requests for flags, offsets or node
 * types. Failures come from injected faults or from handlers that replace the simulator's answers.
 * Containers are often filled beforehand with values the description lacks, so that a success has
 * to replace them and a failure has to leave them.
 */
#include "nodes/sync/NodesTk.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "common/toolkit/LogCapture.h"
#include "net/messages/nodes/NodeListMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/NodeConnPool.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using synctest::Desc;

// The state must be installed before the first request, since it supplies the answers. Listen
// gives the port under which mgr_ is then reached.
class NodesTkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.Install(cluster_);
    mgr_ = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
  }

  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_{3};  // small pages, so paging is exercised
  std::shared_ptr<Node> mgr_;
};

TEST_F(NodesTkTest, FetchNodesGivesTheListAndRoot) {
  sim::SimClusterDesc desc;
  // Listed with 12 before 11 and with an oss among them: the result must come in id order and hold
  // the asked type only.
  desc.nodes = {Desc(1, 12, "mds12"), Desc(1, 11, "mds11"), Desc(2, 21, "oss21")};
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  // Both outputs start with values other than the expected ones, so a fetch that forgot to write
  // them would fail.
  uint32_t root = 0;
  bool mirrored = true;
  ASSERT_EQ(NodesTk::FetchNodes(*mgr_, NODETYPE_Meta, nodes, false, &root, &mirrored), LormErr_OK);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->name, "mds11");
  EXPECT_EQ(nodes[0]->node_type, NODETYPE_Meta);
  EXPECT_EQ(root, 11u);
  EXPECT_FALSE(mirrored);
  auto requests = cluster_.Requests(1017);
  ASSERT_FALSE(requests.empty());
  // Compares the whole flag word, so a bit added to or dropped from the request shows up here.
  EXPECT_EQ(requests.back()->msg->feature_flags, 0x87);

  // A description may name a mirrored root: its group.
  desc.mds_root = 4;
  desc.mds_root_mirrored = true;
  state_.Set(desc);
  ASSERT_EQ(NodesTk::FetchNodes(*mgr_, NODETYPE_Meta, nodes, false, &root, &mirrored), LormErr_OK);
  // No node has id 4. With a mirrored root the number names a group, so it must not be looked up
  // among the nodes.
  EXPECT_EQ(root, 4u);
  EXPECT_TRUE(mirrored);
}

TEST_F(NodesTkTest, ClientPagesAreCollectedInOrder) {
  sim::SimClusterDesc desc;
  // Ids run from 10 to 80 in steps of ten, so an id cannot be mistaken for a position in the list.
  for (uint32_t id = 1; id <= 8; ++id) desc.nodes.push_back(Desc(3, id * 10, "c" + std::to_string(id)));
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  ASSERT_EQ(NodesTk::FetchClientNodesOffset(*mgr_, false, nodes, false, true, true), LormErr_OK);
  ASSERT_EQ(nodes.size(), 8u);
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->num_id, (i + 1) * 10);
  EXPECT_EQ(nodes[7]->client_identity().uuid, "uuid-c8");
  std::vector<uint32_t> offsets;
  for (const auto& req : cluster_.Requests(1017)) {
    offsets.push_back(req->As<GetNodesMsg>()->offset);
    EXPECT_EQ(req->msg->feature_flags, 0x257);
  }
  // Each request continues after the last id received. With three nodes a page the answers are 10
  // to 30, 40 to 60, and 70 with 80; the third reports the end, so no fourth request follows.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 30, 60}));
}

// The agent asks for node lists with sync NICs; a record that lists none
// leaves the node's sync pool on its NIC list rather than on no NIC at all.
TEST_F(NodesTkTest, DownloadedNodesSyncOverTheirSyncNicsOrElseTheirNics) {
  NicAddressList sync = synctest::Loopback();
  sync.front().ip = IpAddr::V4(127, 0, 0, 9);
  // One handler serves both kinds of download below, as they send the same message type.
  cluster_.SetHandler(GetNodesMsg::kType, [&](const sim::SimRequest& req) {
    auto resp = std::make_unique<GetNodesRespMsg>();
    resp->feature_flags = req.msg->feature_flags;
    // Without this the paged download would keep asking, and this handler would give it the same
    // two nodes each time.
    resp->end_reached = true;
    NodeRecord plain;
    plain.name = "n21";
    plain.num_id = 21;
    plain.nics = synctest::Loopback();
    NodeRecord synced = plain;
    synced.name = "n22";
    synced.num_id = 22;
    synced.sync_nics = sync;
    resp->nodes = {plain, synced};
    return resp;
  });
  auto addresses = [](const NicAddressList& nics) {
    std::vector<std::string> out;
    for (const NicAddress& nic : nics) out.push_back(nic.ip.ToStr());
    return out;
  };
  std::vector<std::shared_ptr<Node>> listed;
  std::vector<std::shared_ptr<Node>> paged;
  ASSERT_EQ(NodesTk::FetchNodes(*mgr_, NODETYPE_Storage, listed, false, nullptr, nullptr), LormErr_OK);
  ASSERT_EQ(NodesTk::FetchClientNodesOffset(*mgr_, false, paged, false, true, true), LormErr_OK);
  for (const auto* nodes : {&listed, &paged}) {
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ(addresses((*nodes)[0]->sync_pool()->nic_list()), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(addresses((*nodes)[1]->sync_pool()->nic_list()), std::vector<std::string>{"127.0.0.9"});
  }
  for (const auto& req : cluster_.Requests(GetNodesMsg::kType)) EXPECT_TRUE(req->msg->feature_flags & 0x002);
}

TEST_F(NodesTkTest, FailedDownloadsLeaveTheCallersContainers) {
  // Applies to every request, so none of the downloads below gets a usable answer.
  cluster_.SetGlobalFault(sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  std::vector<std::shared_ptr<Node>> nodes = {synctest::MgrNode(env_, 1)};
  EXPECT_NE(NodesTk::FetchNodes(*mgr_, NODETYPE_Storage, nodes, true, nullptr, nullptr), LormErr_OK);
  EXPECT_NE(NodesTk::FetchClientNodesOffset(*mgr_, true, nodes, false, false, false), LormErr_OK);
  // Checked once for both node downloads, as they were given the same vector.
  EXPECT_EQ(nodes.size(), 1u);
  std::list<uint16_t> osds = {7};
  std::list<uint32_t> owners = {8};
  EXPECT_FALSE(NodesTk::FetchOsdMappings(*mgr_, &osds, &owners, true));
  EXPECT_EQ(osds, std::list<uint16_t>{7});
  EXPECT_EQ(owners, std::list<uint32_t>{8});
  // These lists are passed to several downloads in a row and compared only at the end, so a stray
  // write by any of them is caught.
  std::list<uint16_t> groups = {1}, masters = {2}, seconds = {3};
  EXPECT_FALSE(NodesTk::FetchGroups(*mgr_, NODETYPE_Storage, &groups, &masters, &seconds, true));
  EXPECT_FALSE(NodesTk::FetchGroupsSnapshot(*mgr_, NODETYPE_Storage, &groups, &masters, &seconds, true));
  EXPECT_FALSE(NodesTk::FetchStandby(*mgr_, &groups, &masters, &seconds, true));
  std::list<uint8_t> reach = {4};
  EXPECT_FALSE(NodesTk::FetchOsdStates(*mgr_, NODETYPE_Storage, &groups, &reach, nullptr, true));
  EXPECT_EQ(groups, std::list<uint16_t>{1});
  EXPECT_EQ(masters, std::list<uint16_t>{2});
  EXPECT_EQ(seconds, std::list<uint16_t>{3});
  EXPECT_EQ(reach, std::list<uint8_t>{4});
}

// The three downloads of two-member groups ask for their node type and hand
// over exactly the downloaded groups, whatever the caller's lists held.
TEST_F(NodesTkTest, GroupDownloadsByKind) {
  sim::SimClusterDesc desc;
  desc.mds_groups = {{1, 11, 12}};
  desc.oss_groups = {{100, 5, 6}, {101, 7, 8}};
  desc.standby_groups = {{200, 5, 7}};
  state_.Set(desc);
  using Fetch = std::function<bool(std::list<uint16_t>*, std::list<uint16_t>*, std::list<uint16_t>*)>;
  // `type` is the message type the download must send. `asked` stays empty for the standby
  // download, whose request is not examined for a node type.
  struct Case {
    const char* name;
    Fetch fetch;
    uint16_t type;
    std::optional<int32_t> asked;  // the request's node type, if it has one
    std::list<uint16_t> groups, masters, seconds;
  };
  Node& mgr = *mgr_;
  const Case cases[] = {
      {"mds mirror groups",
       [&](auto* g, auto* m, auto* s) { return NodesTk::FetchGroups(mgr, NODETYPE_Meta, g, m, s, false); }, 1047, 1,
       {1}, {11}, {12}},
      {"oss mirror groups",
       [&](auto* g, auto* m, auto* s) { return NodesTk::FetchGroups(mgr, NODETYPE_Storage, g, m, s, false); }, 1047,
       2, {100, 101}, {5, 7}, {6, 8}},
      {"oss groups snapshot",
       [&](auto* g, auto* m, auto* s) { return NodesTk::FetchGroupsSnapshot(mgr, NODETYPE_Storage, g, m, s, true); },
       1111, 2, {100, 101}, {5, 7}, {6, 8}},
      {"standby groups", [&](auto* g, auto* m, auto* s) { return NodesTk::FetchStandby(mgr, g, m, s, false); }, 1079,
       std::nullopt, {200}, {5}, {7}},
  };
  for (const Case& c : cases) {
    // Both mirror group cases send type 1047, so without this the second would find two requests
    // instead of one.
    cluster_.ClearRecords();
    // Leftovers of unequal length. Appending to them or overwriting them one by one would leave a
    // 9 behind or pair the groups wrongly.
    std::list<uint16_t> groups = {9, 9, 9}, masters = {9}, seconds;
    ASSERT_TRUE(c.fetch(&groups, &masters, &seconds)) << c.name;
    EXPECT_EQ(groups, c.groups) << c.name;
    EXPECT_EQ(masters, c.masters) << c.name;
    EXPECT_EQ(seconds, c.seconds) << c.name;
    auto requests = cluster_.Requests(c.type);
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const NetMessage& req = *requests[0]->msg;
    EXPECT_EQ(req.feature_flags, 0) << c.name;
    EXPECT_EQ(req.compat_flags, 1) << c.name;
    EXPECT_EQ(req.user_id, 0xFFFFFFFFu) << c.name;
    if (c.asked) {
      EXPECT_EQ(requests[0]->As<SimpleIntMsg>()->int_value, *c.asked) << c.name;
    }
  }
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

TEST_F(NodesTkTest, OsdStatesFillOnlyTheListsAskedFor) {
  sim::SimClusterDesc desc;
  // The last two numbers are the reach and consistency states: OSD 5 has 2 and 1, OSD 6 has 0 and
  // 0.
  desc.osds = {{5, 21, 2, 1}, {6, 21, 0, 0}};
  desc.mds_states = {{11, 11, 3, 0}};
  state_.Set(desc);
  std::list<uint16_t> ids = {1};
  std::list<uint8_t> reach = {7};
  std::list<uint8_t> consistency;
  // A null list means the caller does not want that part; the others are still filled and stay
  // parallel, id by id.
  ASSERT_TRUE(NodesTk::FetchOsdStates(*mgr_, NODETYPE_Storage, &ids, nullptr, &consistency, false));
  EXPECT_EQ(ids, (std::list<uint16_t>{5, 6}));
  EXPECT_EQ(reach, std::list<uint8_t>{7});
  EXPECT_EQ(consistency, (std::list<uint8_t>{1, 0}));
  // The ids of the storage call are replaced, not added to, so {5, 6} becomes {11}.
  ASSERT_TRUE(NodesTk::FetchOsdStates(*mgr_, NODETYPE_Meta, &ids, &reach, nullptr, false));
  EXPECT_EQ(ids, std::list<uint16_t>{11});
  EXPECT_EQ(reach, std::list<uint8_t>{3});
}

// Parallel lists that disagree in length cannot be paired up: the download
// fails and hands nothing over.
TEST_F(NodesTkTest, UnequalListsAreRefused) {
  cluster_.SetHandler(1047, [](const sim::SimRequest&) {
    auto resp = std::make_unique<GetMirrorGroupsRespMsg>();
    resp->group_ids.own = {1, 2};
    resp->master_ids.own = {3, 4};
    // One second member for two groups: group 2 would have no partner.
    resp->second_ids.own = {5};
    return resp;
  });
  cluster_.SetHandler(1049, [](const sim::SimRequest&) {
    auto resp = std::make_unique<GetOsdStatesRespMsg>();
    resp->osd_ids.own = {1, 2};
    // Only this list is short. The consistency states match the ids in number, so the refusal is
    // due to the reach states.
    resp->reach_states.own = {0};
    resp->consistency_states.own = {0, 0};
    return resp;
  });
  std::list<uint16_t> groups = {7}, masters, seconds;
  EXPECT_FALSE(NodesTk::FetchGroups(*mgr_, NODETYPE_Storage, &groups, &masters, &seconds, false));
  std::list<uint8_t> reach;
  EXPECT_FALSE(NodesTk::FetchOsdStates(*mgr_, NODETYPE_Storage, &groups, &reach, nullptr, false));
  // The one list served both calls, so its old content shows that neither handed over the ids it
  // did receive.
  EXPECT_EQ(groups, std::list<uint16_t>{7});
  EXPECT_TRUE(masters.empty());
  EXPECT_TRUE(reach.empty());
}

TEST_F(NodesTkTest, PoolsOfTheDescription) {
  sim::SimClusterDesc desc;
  desc.osds = {{5, 21, 0, 0}, {6, 22, 0, 0}};
  // Id 3, the description, OSDs 5 and 6, and group 100, as compared below.
  desc.pools = {{3, "fast", {5, 6}, {100}, {}}};
  state_.Set(desc);
  std::vector<std::shared_ptr<Pool>> pools;
  ASSERT_TRUE(NodesTk::FetchPool(*mgr_, pools, false));
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0]->GetId(), 3);
  EXPECT_EQ(pools[0]->description(), "fast");
  EXPECT_EQ(pools[0]->osds(), (std::set<uint16_t>{5, 6}));
  EXPECT_EQ(pools[0]->groups(), std::set<uint16_t>{100});
}

TEST_F(NodesTkTest, S3InfoReplacesOnlyTheKindsTheAnswerCarries) {
  sim::SimClusterDesc desc;
  S3BucketCfg a, b;
  a.bucket_id = 4;
  a.bucket_name = "alpha";
  b.bucket_id = 5;
  b.bucket_name = "beta";
  desc.buckets = {a, b};
  state_.Set(desc);
  // Each list starts with one old entry. The description has buckets but neither tierings nor
  // links, so only the two bucket lists may change; an empty part of an answer does not clear what
  // the caller holds.
  std::list<uint32_t> bucket_ids = {1}, tiering_ids = {2};
  std::list<S3BucketCfg> buckets(1);
  std::list<S3TieringCfg> tierings(1);
  std::list<S3LinkCfg> links(1);
  ASSERT_TRUE(NodesTk::FetchS3Info(*mgr_, bucket_ids, buckets, tiering_ids, tierings, links, false));
  EXPECT_EQ(bucket_ids, (std::list<uint32_t>{4, 5}));
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets.back().bucket_name, "beta");
  EXPECT_EQ(tiering_ids, std::list<uint32_t>{2});
  EXPECT_EQ(tierings.size(), 1u);
  EXPECT_EQ(links.size(), 1u);
  auto requests = cluster_.Requests(1145);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->msg->feature_flags, 0x32);

  // Started after the successful download, so the one line found below can only come from the
  // failing one.
  LogCapture log(Log_WARN);
  cluster_.SetFault(1145, sim::SimFault::Close());
  EXPECT_FALSE(NodesTk::FetchS3Info(*mgr_, bucket_ids, buckets, tiering_ids, tierings, links, true));
  // Still the two ids of the first download: a closed connection changes nothing.
  EXPECT_EQ(bucket_ids.size(), 2u);
  EXPECT_EQ(log.Find("WARN", "Failed to fetchS3Info node = mgr.mgr1.1").size(), 1u);
}

TEST_F(NodesTkTest, RecycleBinsAreListedAndARefusalKeepsTheCallersMap) {
  sim::SimClusterDesc desc;
  recycle::Recycle bin;
  bin.id = 8;
  bin.path = "/trash";
  desc.recycle_bins = {bin};
  state_.Set(desc);
  // The entry under key 1 must vanish on success. The new map is keyed by the bin's own id, hence
  // at(8) below.
  std::map<uint32_t, recycle::Recycle> bins = {{1, recycle::Recycle{}}};
  ASSERT_TRUE(NodesTk::FetchRecycleInfo(*mgr_, bins));
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins.at(8).path, "/trash");
  auto requests = cluster_.Requests(1198);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->As<recycle::RecycleMsg>()->op, recycle::RecycleOp::kList);
  // A listing concerns no single bin, so the request carries id 0.
  EXPECT_EQ(requests[0]->As<recycle::RecycleMsg>()->recycle.id, 0u);

  LogCapture log(Log_WARN);
  cluster_.SetHandler(1198, [](const sim::SimRequest&) {
    auto resp = std::make_unique<recycle::RecycleRespMsg>();
    resp->op = recycle::RecycleOp::kList;
    // The answer arrives whole but carries an error, so the failure has to be read from the result
    // and not from the transport.
    resp->result = LormErr_InternalError;
    return resp;
  });
  EXPECT_FALSE(NodesTk::FetchRecycleInfo(*mgr_, bins));
  EXPECT_EQ(bins.size(), 1u);
  EXPECT_EQ(log.Find("WARN", "Failed to fetchRecycleInfo node = mgr.mgr1.1").size(), 1u);
}

// Whether the pools of listed nodes may use RDMA is decided by the local node's NICs. The listed
// nodes have the plain loopback NIC in both rounds, so only the local side differs.
TEST_F(NodesTkTest, LocalNicCapabilitiesDecideRdmaOfListedPools) {
  NicAddressList rdma = synctest::Loopback();
  rdma.front().type = NICADDRTYPE_RDMA;
  auto with_rdma = std::make_shared<Node>(env_, "local", 9, 0, 0, rdma, nullptr);
  auto without = std::make_shared<Node>(env_, "local", 9, 0, 0, synctest::Loopback(), nullptr);
  std::vector<std::shared_ptr<Node>> nodes = {synctest::MgrNode(env_, 1), synctest::MgrNode(env_, 2)};
  NodesTk::ApplyLocalNicCapsToList(*with_rdma, nodes);
  for (const auto& node : nodes) EXPECT_TRUE(node->conn_pool()->rdma_allowed());
  // Applied again to the same nodes: permission once given has to be withdrawn, not merely left
  // unset.
  NodesTk::ApplyLocalNicCapsToList(*without, nodes);
  for (const auto& node : nodes) EXPECT_FALSE(node->conn_pool()->rdma_allowed());
  // An empty list is accepted.
  NodesTk::ApplyLocalNicCapsToList(*with_rdma, {});
}

TEST_F(NodesTkTest, StatesGroupsAndMappings) {
  sim::SimClusterDesc desc;
  desc.osds = {{5, 21, 2, 0}, {6, 21, 1, 0}};
  desc.oss_groups = {{100, 5, 6}};
  desc.ec_group_ids = {300};
  desc.ec_groups = {ECGroup{2, 1, 5, {5, 6, 7}}};
  state_.Set(desc);
  std::list<uint16_t> groups, masters, slaves, ids;
  std::list<uint8_t> reach, consistency;
  // One call fills two sets of parallel lists: groups with their two members, and ids with their
  // states. The sets have different lengths, one group against two OSDs, so an index into one
  // means nothing in the other.
  ASSERT_TRUE(NodesTk::FetchSvrStatesAndGroupInfos(*mgr_, NODETYPE_Storage, &groups, &masters, &slaves, &ids, &reach,
                                                   &consistency, false, nullptr));
  EXPECT_EQ(groups, std::list<uint16_t>{100});
  EXPECT_EQ(ids, (std::list<uint16_t>{5, 6}));
  EXPECT_EQ(reach, (std::list<uint8_t>{2, 1}));
  std::list<uint16_t> osds;
  std::list<uint32_t> owners;
  ASSERT_TRUE(NodesTk::FetchOsdMappings(*mgr_, &osds, &owners, false));
  // Parallel to `osds`, not a list of distinct servers: OSDs 5 and 6 both belong to node 21, so it
  // appears twice.
  EXPECT_EQ(owners, (std::list<uint32_t>{21, 21}));
  std::list<uint16_t> ec_ids;
  std::list<ECGroup> ec;
  ASSERT_TRUE(NodesTk::FetchECGroups(*mgr_, &ec_ids, &ec, false, false));
  ASSERT_EQ(ec.size(), 1u);
  // Compared as a vector, so the order of the members within the group must survive the download.
  EXPECT_EQ(ec.front().osd_ids, (std::vector<uint16_t>{5, 6, 7}));
  std::vector<std::shared_ptr<Pool>> pools;
  // No pool is described, and an empty answer still counts as success.
  EXPECT_TRUE(NodesTk::FetchPool(*mgr_, pools, false));
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

TEST_F(NodesTkTest, DownloadedClientsMoveIntoTheStore) {
  sim::SimClusterDesc desc;
  desc.nodes = {Desc(3, 4, "c4"), Desc(3, 2, "c2")};
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  ASSERT_EQ(NodesTk::FetchClientNodesOffset(*mgr_, false, nodes, false, true, true), LormErr_OK);
  NodeStoreClients store(false);
  // Empties the vector, so a caller must not expect to find the nodes there afterwards.
  NodesTk::MoveNodesFromListToStore(nodes, &store);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(store.GetSize(), 2u);
  // The identity came with the downloaded record, and the store took it in on admission without
  // any further call.
  EXPECT_EQ(store.NodeId2ClientUuid(4), "uuid-c4");
}

}  // namespace
