// The application's access-rule peer: the directory check on a client mount
// found in a mount table, the privilege check over the process's ids, the
// bounded master lookup, and the three rule exchanges with a stand-in master.
#include "app/AppAccessPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimAccessRules.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;

TEST(ClientMountIsDirectoryTest, FindsTheClientMountAndStatsThere) {
  TempDir dir;
  std::string mnt = dir.File("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((mnt + "/data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((mnt + "/sub").c_str(), 0700), 0);
  dir.Write("mnt/data/file", "x");
  // Links inside the mount: one to a directory outside it, one inside.
  ASSERT_EQ(symlink(dir.Path().c_str(), (mnt + "/out").c_str()), 0);
  ASSERT_EQ(symlink((mnt + "/data").c_str(), (mnt + "/in").c_str()), 0);
  std::string whole = dir.Write("whole", "proc /proc proc rw 0 0\nlorm,mnt_src_path=/,mnt_dest_path=" + mnt + " " +
                                             mnt + " tmpfs rw 0 0\n");
  // Only /sub of the file system is mounted, named in the options.
  std::string part = dir.Write("part", "lorm " + mnt + " lorm rw,mnt_src_path=/sub,cfg=x,mnt_dest_path=" + mnt +
                                           " 0 0\n");
  std::string none = dir.Write("none", "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n");
  struct Case {
    const char* what;
    std::string mounts;
    std::string path;
    bool dir;
  };
  const Case cases[] = {
      {"the root", whole, "/", true},
      {"a directory", whole, "/data", true},
      {"runs of slashes", whole, "//data//", true},
      {"a file", whole, "/data/file", false},
      {"missing", whole, "/missing", false},
      {"a link to a directory inside", whole, "/in", true},
      {"a link leading out of the mount", whole, "/out", false},
      {"a parent step out of the mount", whole, "/..", false},
      {"parent steps below a link out", whole, "/out/../..", false},
      {"below the mounted part", part, "/sub/data", true},
      {"the mounted part itself", part, "/sub", true},
      {"outside the mounted part", part, "/data", false},
      {"a name that only begins like it", part, "/subdata", false},
      {"no client mount", none, "/data", false},
      {"no mount table", dir.File("absent"), "/data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientMountIsDirectory(c.path, c.mounts), c.dir) << c.what;
}

// A peer whose platform and master lookup a test sets.
struct PeerFixture {
  uid_t uid = 1000;
  gid_t gid = 1000;
  NodeRef master;
  std::vector<milliseconds> waits;

  AppAccessPeer::Deps Deps() {
    AppAccessPeer::Deps deps;
    deps.ref_master = [this](milliseconds limit) {
      waits.push_back(limit);
      return master;
    };
    deps.master_wait = milliseconds(250);
    deps.platform.effective_uid = [this] { return uid; };
    deps.platform.effective_gid = [this] { return gid; };
    deps.platform.is_directory = [](const std::string& path) { return path == "/d"; };
    return deps;
  }
};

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
  EXPECT_EQ(fixture.waits, std::vector<milliseconds>(4, milliseconds(250)));
  EXPECT_TRUE(peer.IsDirectory("/d"));
  EXPECT_FALSE(peer.IsDirectory("/e"));
}

TEST(AppAccessPeerTest, ExchangesWithTheStandInMaster) {
  synctest::LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimAccessRules rules;
  rules.Install(cluster);
  PeerFixture fixture;
  fixture.master = synctest::MgrNode(cluster.Listen(sim::SimRole::kMgr));
  AppAccessPeer peer(fixture.Deps());

  EXPECT_TRUE(peer.HasMasterMgr());
  EXPECT_EQ(peer.AddClientAccess("/d", "10.0.0.1", "", "ro"), 0);
  EXPECT_EQ(peer.AddClientAccess("/d", "", "client-a", "rw"), 0);
  auto sent = cluster.WaitForRequest(AddClientAccessMsg::kType, milliseconds(5000));
  ASSERT_TRUE(sent);
  const auto* add = sent->As<AddClientAccessMsg>();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->path + "|" + add->ip + "|" + add->id + "|" + add->mode, "/d|10.0.0.1||ro");

  std::optional<ClientAccessMap> listed = peer.ListClientAccess("/d");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->count("/d"), 1u);
  EXPECT_EQ(listed->at("/d").at(0).rules.begin()->words[0], 0x0A000001u);
  EXPECT_EQ(listed->at("/d").at(3).rules.begin()->client_id, "client-a");

  EXPECT_EQ(peer.DeleteClientAccess("/d", "", "client-a"), 0);
  EXPECT_EQ(peer.DeleteClientAccess("/d", "", "client-a"), 28);

  cluster.Stop();
  EXPECT_FALSE(peer.ListClientAccess("/d"));
}

}  // namespace
