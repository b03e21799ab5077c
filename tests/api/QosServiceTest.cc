// The Qos and GetQosSla services in process: a real API server and queue,
// the works' environment over the stand-in cluster (a metadata server with a
// namespace, the master with its QoS table) and a clock that records the
// pauses, so that retries are counted without waiting them out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "admin/qos/QosDecisions.h"
#include "api/ApiTestServer.h"
#include "cluster-sim/SimQosTable.h"
#include "namespace/FakeClientMountPort.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/messages/stats/SlaMsgs.h"
#include "proto/getqossla.pb.h"
#include "proto/qos.pb.h"

namespace qos_service_test {
namespace {

// Sends JSON requests to an API server wired to simulated metadata and master servers, then checks
// both the reply and the messages the master received. The fixture builds the directory tree,
// installs the QoS table and passes the resulting environment to the server; small wrappers turn
// each call into its result message. Request history, recorded pauses and walk steps pile up
// during a test, so checks compare with an earlier count where needed. Dropped exchanges and a
// removed master are not undone within a test, which is why those cases come last.
constexpr uint32_t kMds = 11;

// `depth` nested directories /d1/d2/...
std::string Nested(int depth) {
  // Has no trailing slash: a depth of 2 gives /d1/d2.
  std::string path;
  for (int i = 1; i <= depth; i++) path += "/d" + std::to_string(i);
  return path;
}

class QosServiceTest : public testing::Test {
 protected:
  // The tree is declared first, parents before children, and applied before the QoS table is
  // installed on the cluster and its names.
  void SetUp() override {
    ns.AddMds(kMds);
    // /ab is the neighbour that shares its first letters with /a without lying under it, which the
    // prefix filter has to tell apart.
    for (const char* dir : {"/a", "/a/b", "/ab"}) ns.Dir(dir, kMds);
    ns.File("/a/f", kMds);
    // Goes one level past the 16 allowed, so the refusal at depth 17 comes from the bound and not
    // from a missing directory.
    for (int depth = 1; depth <= 17; depth++) ns.Dir(Nested(depth), kMds);
    ns.Apply();
    qos.Install(ns.cluster, &ns.names);
    // Replaces the works as a whole, so the mount port must be set after it or it would be lost.
    api.works = ns.Env();
    api.works.client_mount.port = &mount;
  }

  // Gives the three id parts that the namespace holds for a path. An unknown path marks the test
  // as failed and returns a default id, so the helper never dereferences a missing entry.
  EntryIdInfo IdOf(const std::string& path) {
    auto entry = ns.names.Entry(path);
    EXPECT_TRUE(entry) << path;
    auto id = SplitQosEntryId(entry ? entry->entry_id : "");
    EXPECT_TRUE(id) << path;
    return id.value_or(EntryIdInfo{});
  }
  // Makes a table record as the service would have added it: the real directory id, and the path
  // with a trailing slash. Callers pass the path without one, so "/a" is stored as "/a/".
  QosData Record(const std::string& path, uint64_t rbps) {
    EntryIdInfo id = IdOf(path);
    QosData record;
    record.cnt = id.cnt;
    record.time = id.time;
    record.nid = id.nid;
    record.rbps = rbps;
    record.path = path + "/";
    return record;
  }

  // Expects the RPC to succeed even when the request is refused, because refusals travel as a code
  // and text inside the response.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    ApiReply reply = api.Call(method, json);
    EXPECT_TRUE(reply.status.ok()) << method << " " << json << ": " << reply.status.error_message();
    return reply.As<Response>();
  }
  PaskAgent::ResMes Add(const std::string& json) {
    return Call<PaskAgent::AddQosResponse>("PaskAgent.Qos/AddQos", json).result();
  }
  PaskAgent::ResMes Delete(const std::string& json) {
    return Call<PaskAgent::DeleteQosResponse>("PaskAgent.Qos/DeleteQos", json).result();
  }
  PaskAgent::ListQosResponse List(const std::string& json) {
    return Call<PaskAgent::ListQosResponse>("PaskAgent.Qos/ListQos", json);
  }
  PaskAgent::GetQosSlaResponse Sla(const std::string& json) {
    return Call<PaskAgent::GetQosSlaResponse>("PaskAgent.GetQosSla/GetQosSla", json);
  }
  // Grows when a path is resolved through the metadata server, so comparing it before and after a
  // call shows whether a walk took place.
  size_t Walks() const { return ns.Steps().size(); }

  nstest::NamespaceCluster ns;
  sim::SimQosTable qos;
  FakeClientMountPort mount;
  // Declared last and therefore destroyed first, while the mount port its works point to still
  // exists.
  ApiTestServer api;
};

// Spells out the success text. All seven limits appear in it, those not requested as 0, and the
// path must be given in its final form with the trailing slash.
std::string Added(const std::string& path, uint64_t rbps, uint64_t wbps, uint64_t tbps, uint64_t riops,
                  uint64_t wiops, uint64_t tiops, uint64_t mops) {
  return fmt::format(
      "Add qos successfully. path={}, rbps={}, wbps={}, tbps={}, riops={}, wiops={}, tiops={}, mops={}", path, rbps,
      wbps, tbps, riops, wiops, tiops, mops);
}

TEST_F(QosServiceTest, AddQosChecksInOrderAndSendsTheCollapsedPath) {
  // A template with one open placeholder, filled in by the case that needs it; fmt::runtime is
  // required there because this string is not a compile-time constant.
  const std::string bps_refusal =
      "Invalid configuration. The argument bps must be less than the max bps. max_bps=536870912000, rbps={}, "
      "wbps=0, tbps=0";
  // Shared by two cases, since a conflict among the iops limits is answered with the same text as
  // one among the bps limits.
  const std::string both = "Invalid configuration. rbps and wbps can't be set when tbps is specified, same with tiops";
  struct Case {
    std::string json;
    uint32_t code;
    std::string text;
  };
  // Both maxima are inclusive: 536870912000 and 10000000 are accepted, and one more is refused.
  // Refusals before sending carry code 20. A relative path with doubled slashes is normalised, so
  // a//b becomes /a/b/. The row with 17 layers also breaks the bps limit, and the text it gets
  // shows which check runs first.
  const std::vector<Case> cases = {
      {R"({"path":"/a","rbps":"536870912000"})", 0, Added("/a/", 536870912000, 0, 0, 0, 0, 0, 0)},
      {R"({"path":"/a","rbps":"536870912001"})", 20, fmt::format(fmt::runtime(bps_refusal), 536870912001)},
      {R"({"path":"/a","mops":"10000000"})", 0, Added("/a/", 0, 0, 0, 0, 0, 0, 10000000)},
      {R"({"path":"/a","mops":"10000001"})", 20,
       "Invalid configuration. The argument iops must be less than the max iops. max_iops=10000000, riops=0, "
       "wiops=0, tiops=0, mops=10000001"},
      {R"({"path":"/a","tbps":"100","wbps":"5"})", 20, both},
      {R"({"path":"/a","tiops":"100","riops":"1"})", 20, both},
      {R"({"path":"/a","tbps":"100"})", 0, Added("/a/", 0, 0, 100, 0, 0, 0, 0)},
      {R"({"path":"/a"})", 20, "Invalid configuration, qos cannot all be set to 0"},
      {R"({"rbps":"1"})", 20, "Failed to add qos for path not specified"},
      // Path bounds come before the limits.
      {R"({"path":")" + Nested(17) + R"(","rbps":"536870912001"})", 20,
       "Limit(dir_len < 1024, dir_layer <= 16) to add qos path. path=" + Nested(17) + "/"},
      {R"({"path":")" + Nested(16) + R"(","wiops":"3"})", 0, Added(Nested(16) + "/", 0, 0, 0, 0, 3, 0, 0)},
      {R"({"path":"a//b","riops":"2"})", 0, Added("/a/b/", 0, 0, 0, 2, 0, 0, 0)},
      {R"({"path":"/a/f","rbps":"1"})", 20, "The path is not a directory. path=/a/f/"},
      {R"({"path":"/nope","rbps":"1"})", 20, "Failed to convert path to eid. path=/nope/"},
      // The root passes the bounds as "/"; its id is too short for a QoS id.
      {R"({"path":"/","rbps":"1"})", 20, "Invalid eid for the path. eid=pask, path=/"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Add(c.json);
    EXPECT_EQ(result.error_code(), c.code) << c.json;
    EXPECT_EQ(result.result(), c.text) << c.json;
  }
  EXPECT_NE(api.Log().find("Failed to add qos. err=InvalidArgument"), std::string::npos);

  // What the master got for a//b: the id parts of /a/b and the collapsed path.
  std::vector<sim::SimRequestPtr> sent = ns.cluster.Requests(AddQosInfoMsg::kType);
  // Five of the cases are accepted, and just those reach the master. The a//b case is the last of
  // them, hence index 4 below.
  ASSERT_EQ(sent.size(), 5u);
  const AddQosInfoMsg* ab = sent[4]->As<AddQosInfoMsg>();
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->feature_flags, 0);
  EXPECT_EQ(ab->qos.path, "/a/b/");
  // The id has to be that of the nested directory, which shows that the walk used the normalised
  // path and not the text as typed.
  EXPECT_EQ((EntryIdInfo{ab->qos.cnt, ab->qos.time, ab->qos.nid}), IdOf("/a/b"));
  EXPECT_EQ(ab->qos.riops, 2u);
}

// Separates an answer from the master, which is final even when it is a refusal, from a lost
// exchange, which is sent again. Both end in code 1 with the same text, so the numbers of requests
// and pauses are what tell them apart.
TEST_F(QosServiceTest, AddQosRetriesOnlyFailedSends) {
  // A full table answers 37 once: no retry.
  std::vector<QosData> full(sim::SimQosTable::kMaxRecords);
  // A distinct cnt gives every record an id of its own, so the table is filled with separate
  // entries instead of repeats of one.
  for (size_t i = 0; i < full.size(); i++) full[i].cnt = static_cast<uint32_t>(i + 1000000);
  qos.Seed(full);
  PaskAgent::ResMes refused = Add(R"({"path":"/a","rbps":"1"})");
  EXPECT_EQ(refused.error_code(), 1u);
  EXPECT_EQ(refused.result(), "Failed to add qos for path. path=/a/");
  EXPECT_EQ(ns.cluster.Requests(AddQosInfoMsg::kType).size(), 1u);
  // The reply does not say that the table is full; that reason is found in the log alone.
  EXPECT_NE(api.Log().find("Failed to add qos. Exceed the max num for qos. max_num=5120"), std::string::npos);
  EXPECT_TRUE(ns.clock.Pauses().empty());

  // Another refusal of the master is final as well.
  qos.script().Set(AddQosInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InvalidArgument, 1);
  EXPECT_EQ(Add(R"({"path":"/a","rbps":"1"})").error_code(), 1u);
  EXPECT_TRUE(ns.clock.Pauses().empty());

  // Every exchange dropped: 61 sends, 60 pauses of a second, then code 1.
  ns.cluster.SetFault(AddQosInfoMsg::kType, sim::SimFault::Close());
  PaskAgent::ResMes lost = Add(R"({"path":"/ab","rbps":"1"})");
  EXPECT_EQ(lost.error_code(), 1u);
  EXPECT_EQ(lost.result(), "Failed to add qos for path. path=/ab/");
  // Sixty elements of value 1; with braces in place of the parentheses it would be a list of the
  // two numbers 60 and 1. No earlier step of this test paused, so the whole record belongs to this
  // call.
  EXPECT_EQ(ns.clock.Pauses(), std::vector<int>(60, 1));

  // Without a master the work ends at once.
  ns.masters.master = nullptr;
  PaskAgent::ResMes no_master = Add(R"({"path":"/a","rbps":"1"})");
  EXPECT_EQ(no_master.error_code(), 3u);
  EXPECT_EQ(no_master.result(), "Failed to reference master mgr");
  // Still the 60 from the lost exchanges: a missing master is not waited for.
  EXPECT_EQ(ns.clock.Pauses().size(), 60u);
}

// The two flags act separately. Recursive sets mode 1 whether or not force is given; otherwise
// force sets mode 2, and neither gives 0. Force alone decides whether the path is resolved first.
TEST_F(QosServiceTest, DeleteQosQueryTypesAndWhereThePathIsResolved) {
  struct Case {
    bool recursive;
    bool force;
    int32_t mode;
    bool resolved;
  };
  for (const Case& c : std::vector<Case>{{false, false, 0, true},
                                         {true, false, 1, true},
                                         {false, true, 2, false},
                                         {true, true, 1, false}}) {
    SCOPED_TRACE(fmt::format("recursive={} force={}", c.recursive, c.force));
    // Seeded again for each row, because a successful delete leaves the table empty.
    qos.Seed({Record("/a", 1)});
    // Both counts are taken before the call, since steps and requests of earlier rows are still on
    // record.
    const size_t walks = Walks();
    const size_t sent = ns.cluster.Requests(DeleteQosInfoMsg::kType).size();
    // Doubled braces come out as single ones in fmt, and its true and false are valid JSON as they
    // stand.
    PaskAgent::ResMes result =
        Delete(fmt::format(R"({{"path":"a","recursive":{},"force":{}}})", c.recursive, c.force));
    EXPECT_EQ(result.error_code(), 0u);
    EXPECT_EQ(result.result(), "Delete qos successfully. path=/a/");
    EXPECT_EQ(Walks() > walks, c.resolved);
    auto requests = ns.cluster.Requests(DeleteQosInfoMsg::kType);
    ASSERT_EQ(requests.size(), sent + 1);
    const auto* msg = requests.back()->As<DeleteQosInfoMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->mode, c.mode);
    EXPECT_EQ(msg->path, "/a/");
    // A forced delete sends the path with a default id, because nothing was resolved; the other
    // rows carry the id of /a.
    EXPECT_EQ((EntryIdInfo{msg->cnt, msg->time, msg->nid}), c.resolved ? IdOf("/a") : EntryIdInfo{});
    EXPECT_TRUE(qos.Records().empty());
  }

  const size_t sent = ns.cluster.Requests(DeleteQosInfoMsg::kType).size();
  PaskAgent::ResMes empty = Delete(R"({"recursive":true})");
  EXPECT_EQ(empty.error_code(), 20u);
  EXPECT_EQ(empty.result(), "No path specified");
  PaskAgent::ResMes missing = Delete(R"({"path":"/nope"})");
  EXPECT_EQ(missing.error_code(), 20u);
  EXPECT_EQ(missing.result(), "Failed to convert path to eid. path=/nope/");
  // Neither a missing path nor an unresolvable one gets as far as the master.
  EXPECT_EQ(ns.cluster.Requests(DeleteQosInfoMsg::kType).size(), sent);

  // Nothing held: the master's refusal, once.
  PaskAgent::ResMes absent = Delete(R"({"path":"/a"})");
  // The last row of the loop emptied the table, so the directory exists but has no record.
  // Deleting it is an error, whereas listing such a directory succeeds with no entries.
  EXPECT_EQ(absent.error_code(), 1u);
  EXPECT_EQ(absent.result(), "Failed to delete qos. path=/a/");
  ns.cluster.SetFault(DeleteQosInfoMsg::kType, sim::SimFault::Close());
  EXPECT_EQ(Delete(R"({"path":"/a","force":true})").result(), "Failed to delete qos. path=/a/");
  // Covers the dropped exchange as well: a delete is not repeated after a failed send, unlike an
  // add.
  EXPECT_TRUE(ns.clock.Pauses().empty());
  ns.masters.master = nullptr;
  PaskAgent::ResMes no_master = Delete(R"({"path":"/a","force":true})");
  EXPECT_EQ(no_master.error_code(), 3u);
  EXPECT_EQ(no_master.result(), "Failed to reference master mgr");
}

// Keeps the order of the reply, so comparing the result checks the sequence along with the
// content.
std::vector<std::string> Paths(const PaskAgent::ListQosResponse& response) {
  std::vector<std::string> paths;
  for (const auto& info : response.qos_info_list()) paths.push_back(info.path());
  return paths;
}

// Three forms are covered: no path lists everything, a path with prefix filters by path, and a
// path alone asks for one directory by its id.
TEST_F(QosServiceTest, ListQosFormsAndPrefixFilter) {
  PaskAgent::ListQosResponse none = List("{}");
  EXPECT_EQ(none.result().error_code(), 0u);
  EXPECT_EQ(none.result().result(), "List qos successfully. path=");
  EXPECT_EQ(none.qos_info_list_size(), 0);
  // An existing directory without a record is not an error: the code is 0 and the list is empty.
  PaskAgent::ListQosResponse unset = List(R"({"path":"/a"})");
  EXPECT_EQ(unset.result().error_code(), 0u);
  EXPECT_EQ(unset.qos_info_list_size(), 0);

  qos.Seed({Record("/a", 1), Record("/a/b", 2), Record("/ab", 3)});
  PaskAgent::ListQosResponse prefixed = List(R"({"path":"a","prefix":true})");
  EXPECT_EQ(prefixed.result().result(), "List qos successfully. path=/a/");
  // The filter compares with "/a/", slash included, so "/a/b/" matches and "/ab/" does not.
  EXPECT_EQ(Paths(prefixed), (std::vector<std::string>{"/a/", "/a/b/"}));
  EXPECT_EQ(Paths(List("{}")), (std::vector<std::string>{"/a/", "/a/b/", "/ab/"}));

  PaskAgent::ListQosResponse one = List(R"({"path":"/a/b"})");
  ASSERT_EQ(one.qos_info_list_size(), 1);
  const PaskAgent::QosInfo& info = one.qos_info_list(0);
  EXPECT_EQ(info.path(), "/a/b/");
  EXPECT_EQ(info.rbps(), 2u);
  // The reply joins the id back into one string, although the record holds it as the separate
  // parts cnt, time and nid.
  EXPECT_EQ(info.eid(), ns.names.Entry("/a/b")->entry_id);
  const auto* asked = ns.cluster.Requests(ListQosInfoMsg::kType).back()->As<ListQosInfoMsg>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->query_type, 0u);
  // A path alone is looked up by id, so the directory must be resolved before the request goes
  // out.
  EXPECT_EQ((EntryIdInfo{asked->cnt, asked->time, asked->nid}), IdOf("/a/b"));

  PaskAgent::ListQosResponse missing = List(R"({"path":"/nope"})");
  EXPECT_EQ(missing.result().error_code(), 20u);
  EXPECT_EQ(missing.result().result(), "Failed to convert path to eid. path=/nope/");

  ns.cluster.SetFault(ListQosInfoMsg::kType, sim::SimFault::Close());
  PaskAgent::ListQosResponse lost = List(R"({"path":"/a","prefix":true})");
  EXPECT_EQ(lost.result().error_code(), 1u);
  EXPECT_EQ(lost.result().result(), "Failed to list qos. path=/a/");
  EXPECT_EQ(lost.qos_info_list_size(), 0);
  // The reply says just that listing failed; the failed send is named in the log.
  EXPECT_NE(api.Log().find("Failed to list qos info. err=RpcSendFailed"), std::string::npos);
  ns.masters.master = nullptr;
  EXPECT_EQ(List("{}").result().result(), "Failed to reference master mgr");
}

// Checks how totals are formed, what is sent for all directories or for one, and which failures
// are repeated.
TEST_F(QosServiceTest, GetQosSlaTotalsAndWhatIsAsked) {
  // The seven figures are read, write and total bytes, then read, write and total operations, then
  // mds operations. The given totals disagree with their parts on purpose, to show which of them
  // the service uses.
  ASSERT_TRUE(qos.SeedSla("/a:5,0,99,0,0,7,4"));
  ASSERT_TRUE(qos.SeedSla("/ab:0,0,42,2,3,100,0"));

  // Every directory: no walk, no mount, flag 0x1 and no entry id.
  PaskAgent::GetQosSlaResponse all = Sla(R"({"use_absolute_path":true})");
  EXPECT_EQ(all.result().error_code(), 0u);
  EXPECT_EQ(all.result().result(), "Get client sla successfully.");
  ASSERT_EQ(all.qos_sla_size(), 2);
  // Building the namespace records no steps, so zero here means the call resolved nothing.
  EXPECT_EQ(Walks(), 0u);
  EXPECT_TRUE(mount.calls.empty());
  const auto* asked = ns.cluster.Requests(GetSlaDataMsg::kType).back()->As<GetSlaDataMsg>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->feature_flags, GetSlaDataMsg::kAllDirs);
  EXPECT_EQ(asked->entry_id, "");
  const PaskAgent::QosSlaValue& a = all.qos_sla(0).value();
  EXPECT_EQ(all.qos_sla(0).path(), "/a");
  EXPECT_EQ(all.qos_sla(0).entry_info(), ns.names.Entry("/a")->entry_id);
  EXPECT_EQ(a.read_bytes_ps(), 5u);
  EXPECT_EQ(a.write_bytes_ps(), 0u);
  // Read plus write wins over the given total when either is set: 5 + 0 = 5, not 99. With both at
  // 0 the given total stands, as in the 7 operations below.
  EXPECT_EQ(a.total_bytes_ps(), 5u);
  EXPECT_EQ(a.total_times_ps(), 7u);
  EXPECT_EQ(a.mds_ops(), 4u);
  const PaskAgent::QosSlaValue& ab = all.qos_sla(1).value();
  // The other way round for this directory: no read or write bytes, so the given 42 is kept, while
  // the operations 2 + 3 = 5 replace the given 100.
  EXPECT_EQ(ab.total_bytes_ps(), 42u);
  EXPECT_EQ(ab.read_times_ps(), 2u);
  EXPECT_EQ(ab.write_times_ps(), 3u);
  EXPECT_EQ(ab.total_times_ps(), 5u);

  // One directory: resolved by the walk, its id sent without flags.
  PaskAgent::GetQosSlaResponse one = Sla(R"({"path":"/ab"})");
  ASSERT_EQ(one.qos_sla_size(), 1);
  EXPECT_EQ(one.qos_sla(0).path(), "/ab");
  asked = ns.cluster.Requests(GetSlaDataMsg::kType).back()->As<GetSlaDataMsg>();
  EXPECT_EQ(asked->feature_flags, 0);
  EXPECT_EQ(asked->entry_id, ns.names.Entry("/ab")->entry_id);

  // The master's refusal travels as it is, once.
  const size_t sent = ns.cluster.Requests(GetSlaDataMsg::kType).size();
  // /a/b exists but has no figures, so it is resolved, sent and refused by the master with code 8.
  // An unknown path fails earlier, with code 3 and no request.
  PaskAgent::GetQosSlaResponse refused = Sla(R"({"path":"/a/b"})");
  EXPECT_EQ(refused.result().error_code(), 8u);
  EXPECT_EQ(refused.result().result(), "Failed to get sla info, plz check qos path.");
  EXPECT_EQ(refused.qos_sla_size(), 0);
  EXPECT_EQ(ns.cluster.Requests(GetSlaDataMsg::kType).size(), sent + 1);

  PaskAgent::GetQosSlaResponse unresolved = Sla(R"({"path":"/nope"})");
  EXPECT_EQ(unresolved.result().error_code(), 3u);
  EXPECT_EQ(unresolved.result().result(), "Failed to get entry info from path.");
  EXPECT_EQ(ns.cluster.Requests(GetSlaDataMsg::kType).size(), sent + 1);
  // Needed for the next check as well, which takes the whole list of pauses as belonging to the
  // lost exchange.
  EXPECT_TRUE(ns.clock.Pauses().empty());

  // Every exchange dropped: ten exchanges, nine pauses of a second.
  ns.cluster.SetFault(GetSlaDataMsg::kType, sim::SimFault::Close());
  PaskAgent::GetQosSlaResponse lost = Sla("{}");
  EXPECT_EQ(lost.result().error_code(), 3u);
  EXPECT_EQ(lost.result().result(), "Failed to comm with mgr.");
  EXPECT_EQ(lost.qos_sla_size(), 0);
  // Ten attempts need nine pauses, since none follows the last one. The limit is the service's own
  // and much lower than the 61 sends of an add.
  EXPECT_EQ(ns.clock.Pauses(), std::vector<int>(9, 1));

  ns.masters.master = nullptr;
  PaskAgent::GetQosSlaResponse no_master = Sla("{}");
  // Shares code 3 with the lost exchange and the unresolved path, so the text is what tells these
  // failures apart.
  EXPECT_EQ(no_master.result().error_code(), 3u);
  EXPECT_EQ(no_master.result().result(), "Failed to ref mgr");
}

}  // namespace
}  // namespace qos_service_test
