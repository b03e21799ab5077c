// The work-less statistics services: ClientStats answers from the client
// statistics store of its node type, GetQuotaSla from the SLA map of the last
// complete cycle, both through the command-line client's calls.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestServer.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"
#include "proto/clientstats.pb.h"
#include "proto/getquotasla.pb.h"
#include "stats/SlaDataRequestor.h"
#include "stats/StatsOperator.h"

namespace stats_services_test {
namespace {

using PaskAgent::ClientStatsResponse;
using PaskAgent::GetQuotaSlaResponse;

// Without a store there are no statistics (code 1); a store that has
// published nothing yet answers success with no entries.
TEST(StatsServicesTest, ClientStatsWithoutAStoreAnswerNotFoundAndAnEmptyStoreSuccess) {
  LoopbackNodeEnv env;
  ApiTestServer api;
  NodeStoreServers mgr(NODETYPE_Mgmt, env);
  StatsOperator stats(10, false, DataRequestorStats::Deps{});
  struct Case {
    const char* what;
    StatsOperator* op;
    uint32_t code;
    const char* mds_text;
    const char* oss_text;
  };
  // The two rows separate a missing operator from one whose stores are still empty: both give no
  // entries, but only the first is an error.
  const Case cases[] = {
      {"no operator", nullptr, 1, "No mds stats found", "No oss stats found"},
      {"stores with nothing published", &stats, 0, "Client mds stats successfully", "Client oss stats successfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server is built once, so each round swaps the operator it answers from before calling.
    api.stats_operator = c.op;
    auto mds = api.Call("PaskAgent.ClientStats/MdsStats", "{}").As<ClientStatsResponse>();
    EXPECT_EQ(mds.result().error_code(), c.code);
    EXPECT_EQ(mds.result().result(), c.mds_text);
    EXPECT_EQ(mds.value_size(), 0);
    auto oss = api.Call("PaskAgent.ClientStats/OssStats", "{}").As<ClientStatsResponse>();
    EXPECT_EQ(oss.result().error_code(), c.code);
    EXPECT_EQ(oss.result().result(), c.oss_text);
    EXPECT_EQ(oss.value_size(), 0);
  }
}

TEST(StatsServicesTest, ClientStatsAnswersFromTheStoreOfItsType) {
  LoopbackNodeEnv env;
  ApiTestServer api;
  NodeStoreServers mgr(NODETYPE_Mgmt, env);
  NodeStoreClients clients(false);
  auto client = std::make_shared<Node>(env, "c1", 7, 0, 8000, synctest::Loopback(), nullptr);
  client->node_type = NODETYPE_Client;
  ASSERT_TRUE(clients.AddNode(client));
  // The dependencies are plain pointers to locals declared before the operator, so those outlive
  // it.
  DataRequestorStats::Deps deps;
  deps.mgr_nodes = &mgr;
  deps.client_nodes = &clients;
  StatsOperator stats(10, false, deps);
  api.stats_operator = &stats;
  // Store 2 (storage servers): 30 operations over 10 s.
  stats.ForEachRequestor([](DataRequestorStats& requestor) {
    // Only the storage requestor is filled. The metadata one stays untouched, which the last call
    // of this test relies on.
    if (requestor.id() != NODETYPE_Storage) return;
    ClientStats& store = *requestor.stats();
    const std::vector<std::string> ip{"127.0.0.1"}, cidr{"net"};
    // A rate needs two samples. The first round stores 0, the second moves that to the old side
    // and stores 30, and the difference is 30.
    for (uint64_t count : {0, 30}) {
      store.CurrentToOld();
      store.ParseNodeToClientStats("1", {1, 0, 1, 0, 0, 0, 0, 0, count}, ip, cidr, ip);
      store.SetFirstPage();
      store.CalcStatsDiff();
    }
    // The difference of 30 divided by 10 seconds gives the 3 expected in opcounters(0).
    store.SetElapsedSeconds(10);
  });
  auto oss = api.Call("PaskAgent.ClientStats/OssStats", "{}").As<ClientStatsResponse>();
  EXPECT_EQ(oss.result().error_code(), 0u);
  EXPECT_EQ(oss.result().result(), "Client oss stats successfully");
  // One client address gives two entries: the sum under "total" comes first, then the address
  // itself with the same numbers.
  ASSERT_EQ(oss.value_size(), 2);
  EXPECT_EQ(oss.value(0).ip(), "total");
  EXPECT_EQ(oss.value(0).opcounters(0), 3u);
  EXPECT_EQ(oss.value(1).ip(), "127.0.0.1");
  EXPECT_EQ(oss.value(1).opcounters(0), 3u);
  // The metadata store published nothing: success without entries.
  auto mds = api.Call("PaskAgent.ClientStats/MdsStats", "{}").As<ClientStatsResponse>();
  EXPECT_EQ(mds.result().error_code(), 0u);
  EXPECT_EQ(mds.result().result(), "Client mds stats successfully");
  EXPECT_EQ(mds.value_size(), 0);
}

// Builds one server's report for a path. Writes are set to twice the bytes, so a mix-up of the two
// counters would show in the sums.
SlaData Record(const std::string& path, uint64_t total_rb, uint32_t first = 0, uint32_t second = 0,
               uint32_t third = 0) {
  SlaData data;
  data.path = path;
  data.total_rb = total_rb;
  data.wiops = total_rb * 2;
  data.entry_id_first = first;
  // The second number goes to the last part of the entry id and the third to the middle part, so
  // the argument order differs from the order in the id's text.
  data.entry_id_last = second;
  data.entry_id_middle = third;
  return data;
}

TEST(StatsServicesTest, QuotaSlaServesTheLastCompleteCycle) {
  ApiTestServer api;
  // The send callback does nothing, because the test drives the cycle by hand through
  // updateSlaDataMap and prehandleSlaDataMap.
  SlaDataRequestor sla(5, SlaDataRequestor::Deps{.send_to_clients = [](const auto&, GetSlaInfoMsg&) {}});
  api.sla_requestor = &sla;
  auto empty = api.Call("PaskAgent.GetQuotaSla/QuotaSla", "{}").As<GetQuotaSlaResponse>();
  EXPECT_EQ(empty.result().error_code(), 0u);
  EXPECT_EQ(empty.result().result(), "List sla info successfully");
  EXPECT_EQ(empty.quota_sla_size(), 0);

  // "/a//b/" here and "/a/b" in the second report have to meet under one key, "/a/b/". Their entry
  // ids differ, so the answer reveals whose id was kept.
  std::list<SlaData> a{Record("/a//b/", 10, 1, 10, 2), Record("/", 4), Record("/c", 1)};
  std::list<SlaData> b{Record("/a/b", 5, 7, 7, 7)};
  sla.updateSlaDataMap(a);
  sla.updateSlaDataMap(b);
  // Reported, not yet served: the cycle has not ended.
  EXPECT_EQ(api.Call("PaskAgent.GetQuotaSla/QuotaSla", "{}").As<GetQuotaSlaResponse>().quota_sla_size(), 0);
  // Ends the cycle: what was gathered so far becomes the map that calls are answered from.
  sla.prehandleSlaDataMap();

  struct Case {
    std::string json;
    uint32_t code;
    std::vector<std::string> paths;
  };
  // The root shows up only with with_root, even when asked for by name. A trailing slash in the
  // asked path is optional, but doubled slashes are not folded as they are in reports: "/a//b" is
  // not found.
  const Case cases[] = {
      {"{}", 0, {"/a/b/", "/c/"}},
      {R"({"with_root":true})", 0, {"/", "/a/b/", "/c/"}},
      {R"({"path":"/a/b"})", 0, {"/a/b/"}},
      {R"({"path":"/a/b/"})", 0, {"/a/b/"}},
      {R"({"path":"/"})", 8, {}},
      {R"({"path":"/","with_root":true})", 0, {"/"}},
      {R"({"path":"a/b"})", 8, {}},
      {R"({"path":"/a//b"})", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = api.Call("PaskAgent.GetQuotaSla/QuotaSla", c.json).As<GetQuotaSlaResponse>();
    EXPECT_EQ(r.result().error_code(), c.code);
    EXPECT_EQ(r.result().result(), c.code == 0 ? "List sla info successfully" : "Path is not exist in quota map");
    std::vector<std::string> paths;
    for (const auto& q : r.quota_sla()) paths.push_back(q.path());
    EXPECT_EQ(paths, c.paths);
  }
  auto ab = api.Call("PaskAgent.GetQuotaSla/QuotaSla", R"({"path":"/a/b"})").As<GetQuotaSlaResponse>();
  ASSERT_EQ(ab.quota_sla_size(), 1);
  // Both reports summed; the first one's entry id kept.
  EXPECT_EQ(ab.quota_sla(0).entry_id(), "10002A");
  EXPECT_EQ(ab.quota_sla(0).value().total_rb(), 15u);
  EXPECT_EQ(ab.quota_sla(0).value().wiops(), 30u);
}

// The text is the first, middle and last number in upper-case hex, with the middle one padded to
// at least four digits: 1, 2 and 10 give "1" + "0002" + "A". The middle part shows at most five
// digits, so 0xFFFFF and 0xFFFFFFFF yield the same text.
TEST(StatsServicesTest, EntryIdTextJoinsTheThreeNumbers) {
  struct Case {
    uint32_t first, second, third;
    const char* text;
  };
  for (const Case& c : {Case{1, 10, 2, "10002A"}, Case{0, 0, 0, "000000"}, Case{0xAB, 0x5F, 0xFFFFF, "ABFFFFF5F"},
                        Case{0xAB, 0x5F, 0xFFFFFFFF, "ABFFFFF5F"}}) {
    SlaData data = Record("/", 0, c.first, c.second, c.third);
    EXPECT_EQ(SlaDataRequestor::EntryIdText(data), c.text);
  }
}

}  // namespace
}  // namespace stats_services_test
