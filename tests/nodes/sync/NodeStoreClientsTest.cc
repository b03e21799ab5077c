/*
 * Exercises the store of client nodes, which admits them singly or by syncing with a downloaded
 * list and gives them out in ascending id order. Besides the nodes it keeps each client's UUID,
 * which has to follow every admission, refresh and removal. Nodes are shared references, so a
 * holder can keep using one the store has dropped. The last test puts the store to use: the
 * handler of SLA answers asks it whether a sender's address belongs to a client.
 */
#include "nodes/sync/NodeStoreClients.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <list>
#include <vector>

#include "common/toolkit/LogCapture.h"
#include "net/sock/SocketTk.h"
#include "nodes/Node.h"
#include "nodes/NodesTestSupport.h"
#include "stats/GetSlaInfoRespMsgEx.h"

namespace {

using nodestest::FakeNodeEnv;
using nodestest::MakeNode;

// Without a uuid argument one is derived from the name, so "c5" gets "uuid-c5" and clients of
// different names do not collide.
NodeRef Client(NodeEnv& env, const std::string& name, uint32_t id, const std::string& uuid = "") {
  NodeRef node = MakeNode(env, name, id);
  node->node_type = NODETYPE_Client;
  node->SetClientIdentity({0, uuid.empty() ? "uuid-" + name : uuid});
  return node;
}

std::vector<uint32_t> Ids(NodeStoreClients& store) {
  std::vector<uint32_t> ids;
  for (const NodeRef& n : store.RefAllNodes()) ids.push_back(n->num_id);
  return ids;
}

TEST(NodeStoreClientsTest, SyncNodesFollowsTheDownloadedList) {
  FakeNodeEnv env;
  using V = std::vector<uint32_t>;
  struct Case {
    const char* what;
    V held, listed, added, removed;
  };
  // Added ids come in the order of the download: with 3 held and {9, 3, 4} listed they are {9, 4},
  // although the store itself then lists 3, 4, 9.
  const Case cases[] = {
      {"unchanged", {1, 2}, {1, 2}, {}, {}},
      {"one new, one gone", {1, 2}, {2, 5}, {5}, {1}},
      {"unsorted download", {3}, {9, 3, 4}, {9, 4}, {}},
      {"empty download empties the store", {1, 4}, {}, {}, {1, 4}},
  };
  for (const Case& c : cases) {
    NodeStoreClients store(false);
    for (uint32_t id : c.held) store.AddNode(Client(env, "c" + std::to_string(id), id));
    std::vector<NodeRef> list;
    // Fresh Node objects even for ids already held, as a download would produce them.
    for (uint32_t id : c.listed) list.push_back(Client(env, "c" + std::to_string(id), id));
    std::list<uint32_t> added, removed;
    store.SyncNodes(list, &added, &removed, true, nullptr);
    EXPECT_EQ(V(added.begin(), added.end()), c.added) << c.what;
    EXPECT_EQ(V(removed.begin(), removed.end()), c.removed) << c.what;
    V want = c.listed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Ids(store), want) << c.what;
    // The UUID goes with the node; an id the store does not know gives an empty string.
    for (uint32_t id : c.removed) EXPECT_EQ(store.NodeId2ClientUuid(id), "") << c.what;
  }
}

TEST(NodeStoreClientsTest, AdmissionRefreshAndRefusal) {
  FakeNodeEnv env;
  NodeStoreClients store(false);
  NodeRef first = Client(env, "alpha", 7, "u-1");
  // No node here has id 99, so finding it afterwards means the call did not write to `out`.
  uint32_t out = 99;
  EXPECT_TRUE(store.AddNodeEx(first, &out));
  EXPECT_EQ(out, 7u);
  EXPECT_FALSE(first->conn_pool()->direct_channel()) << "connections to clients make their channel indirect";

  // The same client again: refreshed in place, not replaced.
  NodeRef again = Client(env, "alpha", 7, "u-2");
  // Replaces the identity set by Client, so that its number changes along with the UUID and both
  // can be seen to reach the held node.
  again->SetClientIdentity({12, "u-2"});
  again->SetVersion(3, "v3");
  EXPECT_FALSE(store.AddNodeEx(again, &out));
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(store.RefNode(7), first);
  EXPECT_EQ(store.NodeId2ClientUuid(7), "u-2");
  EXPECT_EQ(first->client_identity(), (Node::ClientIdentity{12, "u-2"}));
  EXPECT_EQ(first->version_text(), "v3");
  EXPECT_TRUE(store.IsNodeActive(std::string("u-2")));
  // The old UUID must stop counting as active, or one client would be known under two.
  EXPECT_FALSE(store.IsNodeActive(std::string("u-1")));

  // Another name under a held id, and a client without an id.
  EXPECT_FALSE(store.AddNodeEx(Client(env, "beta", 7), &out));
  // A held id under another name is refused with 0 written to `out`. A client without an id,
  // below, is refused with `out` left as it was.
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(store.RefNode(7)->name, "alpha");
  out = 99;
  EXPECT_FALSE(store.AddNodeEx(Client(env, "gamma", 0), &out));
  EXPECT_EQ(out, 99u);
  EXPECT_EQ(store.GetSize(), 1u);
}

TEST(NodeStoreClientsTest, WalkAndPagesGoByIdAndSurviveRemoval) {
  FakeNodeEnv env;
  NodeStoreClients store(false);
  for (uint32_t id : {40u, 10u, 30u, 20u}) store.AddNode(Client(env, "c" + std::to_string(id), id));
  EXPECT_EQ(store.RefFirstNode()->num_id, 10u);
  EXPECT_EQ(store.RefLastNode()->num_id, 40u);

  // Taken before the removal, so this reference keeps the node alive.
  NodeRef at = store.RefNode(20);
  ASSERT_TRUE(store.DelNode(20));
  EXPECT_FALSE(store.DelNode(20));
  ASSERT_TRUE(store.RefNextNode(at));
  // The walk goes on from the id of `at`, not from its place in the store, so it finds 30 although
  // 20 is no longer there.
  EXPECT_EQ(store.RefNextNode(at)->num_id, 30u);
  EXPECT_EQ(at->num_id, 20u) << "a removed node stays valid for its holder";

  // The offset is an id and is itself excluded. The store now holds 10, 30 and 40, so one node
  // past 10 is 30, and with 40 still to come the end is not reached.
  auto [page, end] = store.RefNodesOffset(10, 1);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]->num_id, 30u);
  EXPECT_FALSE(end);
  // Past 30 only 40 is left: one node although five were allowed, and the end is reported.
  auto [rest, rest_end] = store.RefNodesOffset(30, 5);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest_end);
}

// The store tells the SLA answer handler which senders are clients: an
// answer from a client's address reaches the receiver, one from any other
// address is refused with a WARN naming the sender. The agent's UDP socket
// is IPv6, so senders arrive IPv4-mapped.
class RecordingSlaReceiver : public SlaDataReceiver {
 public:
  // Keeps only the size of each batch, which is enough to tell which answer came through.
  void updateSlaDataMap(std::list<SlaData>& records) override { received.push_back(records.size()); }
  std::vector<size_t> received;
};

TEST(NodeStoreClientsTest, SlaAnswersReachTheReceiverOnlyFromClients) {
  FakeNodeEnv env;
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 2);
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName("lo");
  NodeStoreClients store(false);
  NodeRef client = MakeNode(env, "c31", 31, 0, NicAddressList{nic});
  client->node_type = NODETYPE_Client;
  client->SetClientIdentity({0, "uuid-c31"});
  ASSERT_TRUE(store.AddNode(client));
  RecordingSlaReceiver receiver;

  auto from = [](uint8_t last) {
    IpAddr v4 = IpAddr::V4(127, 0, 0, last);
    IpAddr mapped = SocketTk::Ipv4ToMappedIpv6(&v4);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    std::memcpy(addr.sin6_addr.s6_addr, mapped.addr, 16);
    addr.sin6_port = htons(7004);
    return addr;
  };
  GetSlaInfoRespMsgEx msg(receiver, store);
  msg.records.resize(2);
  LogCapture capture(Log_DBG);
  for (uint8_t last : {2, 3}) {
    // Needs to live until Process returns, because ctx holds only a pointer to it.
    sockaddr_in6 addr = from(last);
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&addr);
    // True for the refused sender as well; the refusal shows only in the log and in the receiver
    // getting nothing.
    EXPECT_TRUE(msg.Process(ctx));
  }
  EXPECT_EQ(receiver.received, std::vector<size_t>{2}) << "only the client's answer";
  EXPECT_EQ(capture.Find("DBG", "Received a get sla ack msg. from=127.0.0.").size(), 2u);
  auto refused = capture.Find("WARN", "Refused a get sla ack msg");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("from=127.0.0.3"), std::string::npos) << refused[0];
}

}  // namespace
