// The application's access-rule peer: the lookup of a rule's directory in the
// stand-in's namespace, the privilege check over the process's ids, the
// bounded master lookup, and the three rule exchanges with a stand-in master.
#include "app/AppAccessPeer.h"

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimAccessRules.h"
#include "cluster-sim/SimNamespace.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using std::chrono::milliseconds;

// The master lookup and the cluster-map refresh have no defaults: deps
// without either do not compile.
template <typename D>
concept WithoutRefMaster = requires { D{.refresh_cluster_map = [] {}}; };
template <typename D>
concept WithoutRefreshClusterMap = requires { D{.ref_master = [](milliseconds) { return NodeRef(); }}; };
// The control for the two concepts above: with both members named, the same form of initialiser
// compiles. Without it, the negative assertions would also hold if Deps could not be built this
// way at all, for instance after a member was renamed.
template <typename D>
concept WithBoth = requires { D{.ref_master = [](milliseconds) { return NodeRef(); }, .refresh_cluster_map = [] {}}; };
static_assert(!WithoutRefMaster<AppAccessPeer::Deps>);
static_assert(!WithoutRefreshClusterMap<AppAccessPeer::Deps>);
static_assert(WithBoth<AppAccessPeer::Deps>);

// A peer whose identity, metadata store and master lookup a test sets; it
// has no cluster map to refresh.
struct PeerFixture {
  uid_t uid = 1000;
  gid_t gid = 1000;
  NodeRef master;
  // One entry for each master lookup, in call order, holding the limit the peer passed in.
  std::vector<milliseconds> waits;
  // Declared before the store that is built with it, since members are initialised in the order of
  // their declaration.
  LoopbackNodeEnv env;
  NodeStoreServers meta{NODETYPE_Meta, env};
  MirrorMapper meta_mirror;

  // The callbacks capture this and the stores are passed by address, so the fixture has to outlive
  // the peer and must not be moved or copied while a peer uses it.
  AppAccessPeer::Deps Deps() {
    AppAccessPeer::Deps deps{.ref_master =
                                 [this](milliseconds limit) {
                                   waits.push_back(limit);
                                   return master;
                                 },
                             .refresh_cluster_map = [] {}};
    deps.master_wait = milliseconds(250);
    // The ids are read when the callback runs, so a test may set uid and gid after construction,
    // as long as it does so before the check.
    deps.identity.effective_uid = [this] { return uid; };
    deps.identity.effective_gid = [this] { return gid; };
    deps.meta_nodes = &meta;
    deps.meta_mirror = &meta_mirror;
    return deps;
  }
};

// One id of zero is enough: user 0 with group 1000 counts as root, and so does user 1000 with
// group 0. Only the pair without a zero is refused.
TEST(AppAccessPeerTest, RootMeansEitherEffectiveIdZero) {
  struct Case {
    uid_t uid;
    gid_t gid;
    bool root;
  };
  for (const Case& c : {Case{0, 0, true}, Case{0, 1000, true}, Case{1000, 0, true}, Case{1000, 1000, false}}) {
    PeerFixture fixture;
    fixture.uid = c.uid;
    fixture.gid = c.gid;
    AppAccessPeer peer(fixture.Deps());
    EXPECT_EQ(peer.HasRootPrivileges(), c.root) << c.uid << " " << c.gid;
  }
}

TEST(AppAccessPeerTest, WithoutAMasterEveryExchangeFailsAfterTheBoundedWait) {
  PeerFixture fixture;
  AppAccessPeer peer(fixture.Deps());
  EXPECT_FALSE(peer.HasMasterMgr());
  EXPECT_FALSE(peer.AddClientAccess("/d", "10.0.0.1", "", "rw"));
  EXPECT_FALSE(peer.DeleteClientAccess("/d", "10.0.0.1", ""));
  EXPECT_FALSE(peer.ListClientAccess("/d"));
  // Four calls were made, HasMasterMgr among them, so four lookups are expected, each with the 250
  // ms from the fixture. An extra retry or a call that skipped the lookup would change the length.
  EXPECT_EQ(fixture.waits, std::vector<milliseconds>(4, milliseconds(250)));
}

TEST(AppAccessPeerTest, LooksUpARulesDirectoryInTheStandInsNamespace) {
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimNamespace names(state);
  names.Install(cluster);
  const uint16_t port = cluster.Listen(sim::SimRole::kMds);
  sim::SimClusterDesc desc;
  desc.nodes.push_back(synctest::Desc(1, 5, "mds5", port));
  desc.entries = {{"/d", 1, 5}, {"/d/f", 2, 5}};
  state.Set(desc);
  PeerFixture fixture;
  // The real Node carries the id and port that the simulated cluster describes. It has to be in
  // the store and be named root there, so that a lookup starting at the root finds a server to
  // ask.
  auto mds = std::make_shared<Node>(env, "mds5", 5, 0, port, synctest::Loopback(), nullptr);
  mds->node_type = NODETYPE_Meta;
  ASSERT_TRUE(fixture.meta.AddNode(mds));
  ASSERT_TRUE(fixture.meta.SetRootNodeID(5, false, false));
  AppAccessPeer peer(fixture.Deps());

  EntryInfo entry;
  ASSERT_EQ(peer.LookupEntry("/d", entry), LormErr_OK);
  EXPECT_EQ(entry.entry_type, EntryInfo::kTypeDirectory);
  ASSERT_EQ(peer.LookupEntry("/d/f", entry), LormErr_OK);
  EXPECT_EQ(entry.entry_type, EntryInfo::kTypeRegular);
  EXPECT_EQ(peer.LookupEntry("/e", entry), LormErr_DontExist);
  // The root is not among the entries set above, yet it resolves, while the equally unlisted "/e"
  // does not.
  ASSERT_EQ(peer.LookupEntry("/", entry), LormErr_OK);
  EXPECT_EQ(entry.entry_id, "pask");
}

TEST(AppAccessPeerTest, ExchangesWithTheStandInMaster) {
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimAccessRules rules;
  rules.Install(cluster);
  PeerFixture fixture;
  fixture.master = synctest::MgrNode(env, cluster.Listen(sim::SimRole::kMgr));
  AppAccessPeer peer(fixture.Deps());

  EXPECT_TRUE(peer.HasMasterMgr());
  EXPECT_EQ(peer.AddClientAccess("/d", "10.0.0.1", "", "ro"), 0);
  EXPECT_EQ(peer.AddClientAccess("/d", "", "client-a", "rw"), 0);
  auto sent = cluster.WaitForRequest(AddClientAccessMsg::kType, milliseconds(5000));
  ASSERT_TRUE(sent);
  const auto* add = sent->As<AddClientAccessMsg>();
  ASSERT_TRUE(add);
  // The first of the two adds is the one compared. The empty field between the last two bars is
  // the client id, which a rule by address leaves blank.
  EXPECT_EQ(add->path + "|" + add->ip + "|" + add->id + "|" + add->mode, "/d|10.0.0.1||ro");

  std::optional<ClientAccessMap> listed = peer.ListClientAccess("/d");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->count("/d"), 1u);
  EXPECT_EQ(listed->at("/d").at(0).rules.begin()->words[0], 0x0A000001u);
  EXPECT_EQ(listed->at("/d").at(3).rules.begin()->client_id, "client-a");

  EXPECT_EQ(peer.DeleteClientAccess("/d", "", "client-a"), 0);
  // The rule is already gone, so the same request now brings back a nonzero code. The exchange
  // itself still succeeds, unlike the one after the master stops.
  EXPECT_EQ(peer.DeleteClientAccess("/d", "", "client-a"), 28);

  cluster.Stop();
  EXPECT_FALSE(peer.ListClientAccess("/d"));
}

}  // namespace
