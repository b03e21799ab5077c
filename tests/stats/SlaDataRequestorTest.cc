// The SLA data requestor: the cycle (copy aside, project-quota list,
// cleanup, request to the clients), the sums of the clients' answers, the
// bound of the map, and the wait before each cycle.
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StatsTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimStatsTable.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "stats/SlaDataRequestor.h"

namespace sla_data_requestor_test {
namespace {

// Drives SlaDataRequestor with a Cluster whose lambdas answer for the master, the client list and
// the quota list; one test asks a simulated master for that list instead. Several tests run a
// cycle by calling getSlaInfoForNext themselves, feed clients' answers through updateSlaDataMap
// and compare copies of the current and the previous map. A cycle copies before it cleans up, so
// figures fed in before one call are looked for in the previous map after it. The tests of the
// waiting start the requestor's thread.
ProjectQuotaData Quota(const std::string& path, uint32_t cnt) {
  ProjectQuotaData q;
  q.path = path;
  q.cnt = cnt;
  q.time = 1;
  q.nid = 2;
  return q;
}

// Derives the figures from total_rb so that sums can be worked out by hand, while the constants 1
// and 2 in the tables grow with the number of reports. Reports of 10 and 5 for one directory must
// give {15, 2} in table1[0] and {4, 15} in table4[8].
SlaData Report(const std::string& path, uint64_t total_rb, uint32_t first = 9) {
  SlaData d;
  d.path = path;
  d.entry_id_first = first;
  d.total_rb = total_rb;
  d.rbps = total_rb;
  d.table1[0] = {total_rb, 1};
  d.table4[8] = {2, total_rb};
  return d;
}

// Where the requests to the clients go has no default: deps without it do
// not compile.
template <typename D>
concept WithoutSendToClients = requires { D{.ref_master = [] { return std::shared_ptr<Node>(); }}; };
// The positive counterpart of the concept above. Without it the first assertion would also hold if
// Deps could not be initialized by field name at all.
template <typename D>
concept WithSendToClients = requires { D{.send_to_clients = [](const auto&, GetSlaInfoMsg&) {}}; };
static_assert(!WithoutSendToClients<SlaDataRequestor::Deps>);
static_assert(WithSendToClients<SlaDataRequestor::Deps>);

// A master, two clients and a project-quota list the test sets.
struct Cluster {
  LoopbackNodeEnv env;
  std::shared_ptr<Node> master = statstest::ServerNode(env, NODETYPE_Mgmt, 1, 1);
  bool have_master = true;
  LormErr fetch_result = LormErr_OK;
  bool list_ok = true;
  std::list<ProjectQuotaData> quotas;
  std::vector<std::string> sent_to;
  uint32_t sent_flag = 0;

  // The lambdas hold this and read the fields at call time, so a test can change have_master,
  // fetch_result, list_ok or quotas between two cycles. The Cluster must therefore stay in place
  // and outlive the requestor that gets the result.
  SlaDataRequestor::Deps Deps() {
    SlaDataRequestor::Deps deps{.send_to_clients = [this](const std::vector<std::shared_ptr<Node>>& clients,
                                                          GetSlaInfoMsg& msg) {
      // Names are appended and not cleared between cycles, so one successful cycle leaves 2 names
      // and two leave 4.
      for (const auto& c : clients) sent_to.push_back(c->name);
      sent_flag = msg.whole_list;
    }};
    deps.ref_master = [this] { return have_master ? master : nullptr; };
    deps.fetch_clients = [this](Node&, std::vector<std::shared_ptr<Node>>& clients) {
      clients = {statstest::ServerNode(env, NODETYPE_Client, 5, 5), statstest::ServerNode(env, NODETYPE_Client, 6, 6)};
      return fetch_result;
    };
    deps.list_quota_dirs = [this](Node&, std::list<ProjectQuotaData>& dirs) {
      dirs = quotas;
      return list_ok;
    };
    return deps;
  }
};

std::vector<std::string> Keys(const std::map<std::string, SlaData>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(SlaDataRequestorTest, DirectoryKeysCollapseSlashes) {
  for (const auto& [path, key] : std::vector<std::pair<std::string, std::string>>{
           {"/a//b/", "/a/b/"}, {"/a/b", "/a/b/"}, {"/", "/"}, {"", "/"}, {"//x///", "/x/"}}) {
    EXPECT_EQ(SlaDataRequestor::DirKey(path), key) << path;
  }
}

TEST(SlaDataRequestorTest, ClientsAnswersAreSummedAndServedOneCycleLater) {
  Cluster cluster;
  cluster.quotas = {Quota("/q", 3)};
  SlaDataRequestor sla(5, cluster.Deps());
  sla.getSlaInfoForNext();
  EXPECT_EQ(cluster.sent_to, (std::vector<std::string>{"oss5", "oss6"}));
  EXPECT_EQ(cluster.sent_flag, 1u);
  // Two clients answer: one directory the list confirmed, one it does not
  // know, reported by both as /a//b/ and /a/b.
  std::list<SlaData> one{Report("/q", 10), Report("/a//b/", 1, 4)};
  std::list<SlaData> two{Report("/q/", 5), Report("/a/b", 2, 8)};
  sla.updateSlaDataMap(one);
  sla.updateSlaDataMap(two);
  EXPECT_TRUE(sla.CopyPreviousMap().empty() || sla.CopyPreviousMap().at("/q/").total_rb == 0);

  // The next cycle copies the sums aside first: 10 + 5 for /q/ and 1 + 2 for /a/b/ become the
  // served figures.
  sla.getSlaInfoForNext();
  auto served = sla.CopyPreviousMap();
  ASSERT_EQ(Keys(served), (std::vector<std::string>{"/a/b/", "/q/"}));
  const SlaData& q = served.at("/q/");
  EXPECT_EQ(q.total_rb, 15u);
  EXPECT_EQ(q.rbps, 15u);
  EXPECT_EQ(q.table1[0], (SlaData::Counters{15, 2}));
  EXPECT_EQ(q.table4[8], (SlaData::Counters{4, 15}));
  // Confirmed by the list: its entry id, no path.
  EXPECT_EQ(q.entry_id_first, 3u);
  EXPECT_EQ(q.path, "");
  const SlaData& ab = served.at("/a/b/");
  EXPECT_EQ(ab.total_rb, 3u);
  // For a directory the list does not name, the first report decides: id 4 and its uncollapsed
  // path stay, although the second report brought 8 and /a/b.
  EXPECT_EQ(ab.entry_id_first, 4u);
  EXPECT_EQ(ab.path, "/a//b/");

  // The unlisted directory got no figures this cycle: erased now, and gone
  // from what is served one cycle later.
  auto current = sla.CopyCurrentMap();
  EXPECT_EQ(current.count("/a/b/"), 0u);
  EXPECT_TRUE(current.at("/q/").cycle_flag);
  cluster.quotas.clear();
  sla.getSlaInfoForNext();
  EXPECT_EQ(Keys(sla.CopyPreviousMap()), (std::vector<std::string>{"/q/"}));
  EXPECT_TRUE(sla.CopyCurrentMap().empty());
  sla.getSlaInfoForNext();
  EXPECT_TRUE(sla.CopyPreviousMap().empty());

  // An answer between cycles re-creates an erased directory from itself.
  std::list<SlaData> late{Report("/q", 7, 1)};
  sla.updateSlaDataMap(late);
  EXPECT_EQ(sla.CopyCurrentMap().at("/q/").data.total_rb, 7u);
}

TEST(SlaDataRequestorTest, MissingMasterOrClientListSkipsTheCycle) {
  struct Case {
    const char* name;
    bool master;
    LormErr fetch;
    const char* warn;
  };
  for (const Case& c :
       {Case{"no master", false, LormErr_OK, "Failed to reference master mgr during requesting sla"},
        Case{"no clients", true, LormErr_RpcSendFailed, "Failed to download client list from mgr daemon"}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Cluster cluster;
    SlaDataRequestor sla(5, cluster.Deps());
    std::list<SlaData> one{Report("/d", 10)};
    sla.updateSlaDataMap(one);
    // A full cycle moves /d/ with its 10 into the previous map, sends two requests and erases /d/
    // from the current map. If the failing cycle below still copied, the previous map would lose
    // /d/ and at() would throw.
    sla.getSlaInfoForNext();
    cluster.have_master = c.master;
    cluster.fetch_result = c.fetch;
    sla.getSlaInfoForNext();
    // The last copy stays served, nothing sent.
    EXPECT_EQ(sla.CopyPreviousMap().at("/d/").total_rb, 10u);
    EXPECT_EQ(cluster.sent_to.size(), 2u);
    EXPECT_EQ(log.Find("WARN", c.warn).size(), 1u);
  }
}

TEST(SlaDataRequestorTest, QuotaListThatCannotBeHadErasesEntriesWithoutFigures) {
  Cluster cluster;
  cluster.quotas = {Quota("/q", 3)};
  SlaDataRequestor sla(5, cluster.Deps());
  sla.getSlaInfoForNext();
  // The lambda still fills in /q while it answers false, so the entry goes because of the failed
  // answer and not because the list came back empty. The copy is made before the cleanup, which
  // keeps /q/ in the served map.
  cluster.list_ok = false;
  sla.getSlaInfoForNext();
  EXPECT_EQ(Keys(sla.CopyPreviousMap()), (std::vector<std::string>{"/q/"}));
  EXPECT_TRUE(sla.CopyCurrentMap().empty());
}

TEST(SlaDataRequestorTest, MapHoldsAtMostTheAdmittedDirectories) {
  LogCapture log;
  Cluster cluster;
  SlaDataRequestor sla(5, cluster.Deps());
  std::list<SlaData> many;
  // Three directories beyond the bound yield a single WARN. Admission goes in order of arrival, so
  // the first one refused has the index kMaxDirectories.
  for (size_t i = 0; i < SlaDataRequestor::kMaxDirectories + 3; ++i)
    many.push_back(Report("/d" + std::to_string(i), 1));
  sla.updateSlaDataMap(many);
  auto current = sla.CopyCurrentMap();
  EXPECT_EQ(current.size(), SlaDataRequestor::kMaxDirectories);
  EXPECT_EQ(current.count("/d" + std::to_string(SlaDataRequestor::kMaxDirectories) + "/"), 0u);
  EXPECT_EQ(log.Find("WARN", "Too many sla directories").size(), 1u);
  // A known directory is still summed when the map is full.
  std::list<SlaData> again{Report("/d0", 4)};
  sla.updateSlaDataMap(again);
  EXPECT_EQ(sla.CopyCurrentMap().at("/d0/").data.total_rb, 5u);
  // One WARN per cycle: the cycle's cleanup empties the map, which fills
  // up again.
  sla.getSlaInfoForNext();
  EXPECT_TRUE(sla.CopyCurrentMap().empty());
  sla.updateSlaDataMap(many);
  // By now the admitted directories are known and only summed, and the three others are refused
  // again without a further WARN: one before the cycle and one after it make 2.
  sla.updateSlaDataMap(many);
  EXPECT_EQ(log.Find("WARN", "Too many sla directories").size(), 2u);
}

TEST(SlaDataRequestorTest, EachCycleFollowsAWaitOfTheInterval) {
  Cluster cluster;
  SlaDataRequestor::Deps deps = cluster.Deps();
  std::mutex mutex;
  std::vector<std::string> events;
  int waits = 0;
  deps.wait = [&](std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex);
    events.push_back("wait " + std::to_string(ms.count()));
    // Answering true ends the thread's loop. The third wait does so, which leaves three waits
    // around two cycles.
    return ++waits > 2;
  };
  auto fetch = deps.fetch_clients;
  deps.fetch_clients = [&](Node& master, std::vector<std::shared_ptr<Node>>& clients) {
    std::lock_guard lock(mutex);
    events.push_back("cycle");
    return fetch(master, clients);
  };
  SlaDataRequestor sla(5, deps);
  sla.Start();
  // The events are read below without the mutex, so the thread must have ended first; hence ASSERT
  // and not EXPECT.
  ASSERT_TRUE(sla.TimedJoin(10000));
  EXPECT_EQ(events, (std::vector<std::string>{"wait 5000", "cycle", "wait 5000", "cycle", "wait 5000"}));
}

TEST(SlaDataRequestorTest, QuotaDirectoriesComeFromTheMaster) {
  LoopbackNodeEnv env;
  sim::SimClusterState state;
  sim::ClusterSim mgr;
  state.Install(mgr);
  sim::SimStatsTable::InstallQuotaDirs(mgr, state);
  auto master = statstest::ServerNode(env, NODETYPE_Mgmt, 1, mgr.Listen(sim::SimRole::kMgr));
  sim::SimClusterDesc desc;
  desc.quota_dirs = {{"/q//a/", 5}, {"/r", 6}};
  state.Set(desc);
  // Only the field without a default is set, so the quota list is fetched by the default function
  // from the simulated master.
  SlaDataRequestor sla(5, SlaDataRequestor::Deps{.send_to_clients = [](const auto&, GetSlaInfoMsg&) {}});
  sla.updateDirInfo(*master);
  auto current = sla.CopyCurrentMap();
  ASSERT_EQ(current.size(), 2u);
  EXPECT_TRUE(current.at("/q/a/").cycle_flag);
  EXPECT_EQ(current.at("/q/a/").data.entry_id_first, 5u);
  EXPECT_EQ(current.at("/r/").data.entry_id_first, 6u);
  EXPECT_EQ(mgr.Requests(ListProjectQuotaInfoMsg::kType).size(), 1u);
}

TEST(SlaDataRequestorTest, StopEndsTheIntervalWait) {
  Cluster cluster;
  // An hour's interval stands against a join limit of 10 seconds, so the join can succeed only if
  // the stop cuts the wait short. An empty sent_to shows that no request went out on the way.
  SlaDataRequestor sla(3600, cluster.Deps());
  sla.Start();
  sla.TerminateSelf();
  EXPECT_TRUE(sla.TimedJoin(10000));
  EXPECT_TRUE(cluster.sent_to.empty());
}

}  // namespace
}  // namespace sla_data_requestor_test
