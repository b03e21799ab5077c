// The Qos and GetQosSla services of the real daemon against the stand-in
// cluster, both in their own namespaces, called over gRPC from this process:
// limits checked, added, listed and deleted at the stand-in's master; the
// master's refusals and a dropped exchange; the service-level figures it
// reports. Every answer has status OK. The retry counts are the in-process
// tests' (tests/api), which inject the clock.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/getqossla.grpc.pb.h"
#include "proto/qos.grpc.pb.h"

namespace qos_end_to_end_test {
namespace {

// One metadata server holding directories /a, /a/b, /ab and /gone and a
// file, with sixteen and seventeen levels below /d1.
std::string Cluster(bool with_gone) {
  // One "node" line per server, then one "entry" line per path; the 11 closing each entry is the
  // id given to the mds node in the second line.
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n";
  for (const char* dir : {"/a", "/a/b", "/ab"}) text += std::string("entry dir ") + dir + " 11\n";
  text += "entry file /a/f 11\n";
  // `deep` grows by one component per pass, so each directory is written after its parent: "/d1",
  // then "/d1/d2", down to seventeen components. The last one exists, so its refusal in the test
  // comes from the depth check and not from a missing path.
  std::string deep;
  for (int i = 1; i <= 17; i++) {
    deep += "/d" + std::to_string(i);
    text += "entry dir " + deep + " 11\n";
  }
  if (with_gone) text += "entry dir /gone 11\nentry dir /gone/x 11\n";
  return text;
}

// Must spell the names exactly as Cluster() does: Deep(2) is "/d1/d2". Only depths 1 to 17 exist
// in the cluster.
std::string Deep(int depth) {
  std::string path;
  for (int i = 1; i <= depth; i++) path += "/d" + std::to_string(i);
  return path;
}

// The zero defaults let a case name only the limits it is about; Add sends the others as 0. All
// seven at 0 is itself a refused request.
struct Limits {
  uint64_t rbps = 0, wbps = 0, tbps = 0, riops = 0, wiops = 0, tiops = 0, mops = 0;
};

// Fixture with one stub per service on the agent's channel. The call helpers check only that the
// gRPC status is OK; a refusal arrives inside the reply, so each test has to look at its error
// code and text.
class QosEndToEndTest : public AgentApiTest {
 protected:
  // False when the test was skipped or failed; the test returns then.
  bool Start(const std::vector<std::string>& extra_sim_args = {}) {
    // The namespace starts with /gone in it, so that limits can be set there before the first test
    // rewrites the cluster file without it.
    if (!StartAgent(Cluster(true), "Nodes added. added_node_count=1, node_type=mds", extra_sim_args)) return false;
    qos_ = PaskAgent::Qos::NewStub(channel_);
    sla_ = PaskAgent::GetQosSla::NewStub(channel_);
    return true;
  }

  void TearDown() override {
    // The stubs share ownership of the channel, so they go before the base class tears down. After
    // a failed Start they are still null, which reset() accepts.
    qos_.reset();
    sla_.reset();
    AgentApiTest::TearDown();
  }

  // A failed call is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
  // function that returns a value. The helper then still returns whatever the response holds, so
  // look at the status failure first when a later check fails too.
  PaskAgent::ResMes Add(const std::string& path, const Limits& l) {
    PaskAgent::AddQosRequest request;
    request.set_path(path);
    request.set_rbps(l.rbps);
    request.set_wbps(l.wbps);
    request.set_tbps(l.tbps);
    request.set_riops(l.riops);
    request.set_wiops(l.wiops);
    request.set_tiops(l.tiops);
    request.set_mops(l.mops);
    PaskAgent::AddQosResponse response;
    grpc::Status status = qos_->AddQos(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }
  PaskAgent::ResMes Delete(const std::string& path, bool recursive, bool force) {
    PaskAgent::DeleteQosRequest request;
    request.set_path(path);
    request.set_recursive(recursive);
    request.set_force(force);
    PaskAgent::DeleteQosResponse response;
    grpc::Status status = qos_->DeleteQos(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }
  PaskAgent::ListQosResponse List(const std::string& path, bool prefix) {
    PaskAgent::ListQosRequest request;
    request.set_path(path);
    request.set_prefix(prefix);
    PaskAgent::ListQosResponse response;
    grpc::Status status = qos_->ListQos(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }
  // Paths keep the order of the reply, so comparing with a vector also pins that order. The error
  // code is dropped here: a refused listing looks like an empty one.
  std::vector<std::string> Listed(const std::string& path, bool prefix) {
    std::vector<std::string> paths;
    const PaskAgent::ListQosResponse response = List(path, prefix);
    for (const auto& info : response.qos_info_list()) paths.push_back(info.path());
    return paths;
  }
  PaskAgent::GetQosSlaResponse Sla(const std::string& path) {
    PaskAgent::GetQosSlaRequest request;
    request.set_path(path);
    PaskAgent::GetQosSlaResponse response;
    grpc::Status status = sla_->GetQosSla(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  std::unique_ptr<PaskAgent::Qos::Stub> qos_;
  std::unique_ptr<PaskAgent::GetQosSla::Stub> sla_;
};

TEST_F(QosEndToEndTest, AddChecksThenListAndDeleteAtTheMaster) {
  if (!Start()) return;
  const std::string both = "Invalid configuration. rbps and wbps can't be set when tbps is specified, same with tiops";
  struct Case {
    std::string path;
    Limits limits;
    uint32_t code;
    std::string text;
  };
  // The rows build on each other, and the six with code 0 leave exactly the limits listed below.
  // Both maxima are inclusive despite the "less than" in the messages: 536870912000 (500 * 2^30)
  // passes and one more is refused, as with 10000000 and 10000001. Sixteen levels pass, seventeen
  // do not. "a//b" and "gone" show that paths are normalized to a leading and a trailing slash.
  const std::vector<Case> cases = {
      {"/ab",
       {.rbps = 536870912000},
       0,
       "Add qos successfully. path=/ab/, rbps=536870912000, wbps=0, tbps=0, riops=0, wiops=0, tiops=0, mops=0"},
      {"/ab",
       {.rbps = 536870912001},
       20,
       "Invalid configuration. The argument bps must be less than the max bps. max_bps=536870912000, "
       "rbps=536870912001, wbps=0, tbps=0"},
      {"/ab",
       {.mops = 10000001},
       20,
       "Invalid configuration. The argument iops must be less than the max iops. max_iops=10000000, riops=0, "
       "wiops=0, tiops=0, mops=10000001"},
      {"/a",
       {.mops = 10000000},
       0,
       "Add qos successfully. path=/a/, rbps=0, wbps=0, tbps=0, riops=0, wiops=0, tiops=0, mops=10000000"},
      {"/a", {.wbps = 5, .tbps = 100}, 20, both},
      {"/a", {}, 20, "Invalid configuration, qos cannot all be set to 0"},
      {Deep(17), {.tbps = 1}, 20, "Limit(dir_len < 1024, dir_layer <= 16) to add qos path. path=" + Deep(17) + "/"},
      {Deep(16),
       {.tbps = 1},
       0,
       "Add qos successfully. path=" + Deep(16) + "/, rbps=0, wbps=0, tbps=1, riops=0, wiops=0, tiops=0, mops=0"},
      {"a//b",
       {.tbps = 100},
       0,
       "Add qos successfully. path=/a/b/, rbps=0, wbps=0, tbps=100, riops=0, wiops=0, tiops=0, mops=0"},
      {"/a/f", {.rbps = 1}, 20, "The path is not a directory. path=/a/f/"},
      {"gone",
       {.riops = 1},
       0,
       "Add qos successfully. path=/gone/, rbps=0, wbps=0, tbps=0, riops=1, wiops=0, tiops=0, mops=0"},
      {"/gone/x",
       {.riops = 2},
       0,
       "Add qos successfully. path=/gone/x/, rbps=0, wbps=0, tbps=0, riops=2, wiops=0, tiops=0, mops=0"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Add(c.path, c.limits);
    EXPECT_EQ(result.error_code(), c.code) << c.path;
    EXPECT_EQ(result.result(), c.text) << c.path;
  }

  // The prefix matches whole path components: "a" brings /a/ and /a/b/ but not /ab/. An empty path
  // lists everything.
  EXPECT_EQ(Listed("a", true), (std::vector<std::string>{"/a/", "/a/b/"}));
  EXPECT_EQ(Listed("", false),
            (std::vector<std::string>{"/a/", "/a/b/", "/ab/", Deep(16) + "/", "/gone/", "/gone/x/"}));
  PaskAgent::ListQosResponse one = List("/ab", false);
  EXPECT_EQ(one.result().result(), "List qos successfully. path=/ab/");
  ASSERT_EQ(one.qos_info_list_size(), 1);
  // Still the value of the first row: the two refused adds on /ab after it changed nothing.
  EXPECT_EQ(one.qos_info_list(0).rbps(), 536870912000u);
  EXPECT_EQ(one.qos_info_list(0).eid().size(), 13u);

  // Unlike in a listing, an empty path does not stand for everything here, not even with both
  // flags set.
  PaskAgent::ResMes no_path = Delete("", true, true);
  EXPECT_EQ(no_path.error_code(), 20u);
  EXPECT_EQ(no_path.result(), "No path specified");

  // Once /gone has left the namespace only the forced deletes, which never
  // ask the metadata servers, still find its limits.
  agent_.Dir().Write("cluster.txt", Cluster(false));
  // The rewritten cluster file takes effect with a delay, so the listing is repeated until it
  // fails or the time is up. The loop stops at any error, which is why the text is checked after
  // it.
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  PaskAgent::ListQosResponse gone;
  do {
    gone = List("/gone", false);
  } while (gone.result().error_code() == 0 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(gone.result().result(), "Failed to convert path to eid. path=/gone/");
  PaskAgent::ResMes unforced = Delete("/gone/x", false, false);
  EXPECT_EQ(unforced.error_code(), 20u);
  EXPECT_EQ(unforced.result(), "Failed to convert path to eid. path=/gone/x/");
  EXPECT_EQ(Delete("/gone/x", false, true).result(), "Delete qos successfully. path=/gone/x/");
  EXPECT_EQ(Delete("/gone", true, true).result(), "Delete qos successfully. path=/gone/");
  // Recursive alone resolves /a and removes its subtree.
  EXPECT_EQ(Delete("/a", true, false).result(), "Delete qos successfully. path=/a/");
  // /ab/ survives the recursive delete of /a, as it only shares the leading characters.
  EXPECT_EQ(Listed("", false), (std::vector<std::string>{"/ab/", Deep(16) + "/"}));
  // /a still exists in the namespace, so the path resolves and the delete fails for want of a
  // limit: code 1, where an unresolved path gives 20.
  PaskAgent::ResMes absent = Delete("/a", false, false);
  EXPECT_EQ(absent.error_code(), 1u);
  EXPECT_EQ(absent.result(), "Failed to delete qos. path=/a/");
  EXPECT_EQ(Delete("/ab", false, false).error_code(), 0u);
  // The stand-in numbers entries level by level: without /gone the deeper
  // ones have new ids, and only the path finds the old record.
  EXPECT_EQ(Delete(Deep(16), false, false).error_code(), 1u);
  EXPECT_EQ(Delete(Deep(16), false, true).error_code(), 0u);

  PaskAgent::ListQosResponse empty = List("", false);
  EXPECT_EQ(empty.result().error_code(), 0u);
  EXPECT_EQ(empty.qos_info_list_size(), 0);
}

TEST_F(QosEndToEndTest, TheMastersRefusalsAndADroppedExchange) {
  // All three faults are in place from the start; each of Add, Sla and List below runs into its
  // own.
  if (!Start({"--qos-result", "2129:37", "--qos-result", "6009:8", "--fault", "2127:close"})) return;
  PaskAgent::ResMes full = Add("/a", {.rbps = 1});
  EXPECT_EQ(full.error_code(), 1u);
  EXPECT_EQ(full.result(), "Failed to add qos for path. path=/a/");
  // The reply names only the path; the reason for the refusal shows in the daemon's log alone.
  EXPECT_TRUE(agent_.WaitForLog("Failed to add qos. Exceed the max num for qos. max_num=5120", kCallLimit));

  PaskAgent::GetQosSlaResponse refused = Sla("/a");
  EXPECT_EQ(refused.result().error_code(), 8u);
  EXPECT_EQ(refused.result().result(), "Failed to get sla info, plz check qos path.");
  EXPECT_EQ(refused.qos_sla_size(), 0);
  // A path that does not resolve has its own code, 3, distinct from the refusal's 8 for the
  // existing /a.
  PaskAgent::GetQosSlaResponse unresolved = Sla("/nope");
  EXPECT_EQ(unresolved.result().error_code(), 3u);
  EXPECT_EQ(unresolved.result().result(), "Failed to get entry info from path.");

  // Last: a dropped exchange leaves the master marked as lost.
  PaskAgent::ListQosResponse lost = List("/a", true);
  EXPECT_EQ(lost.result().error_code(), 1u);
  EXPECT_EQ(lost.result().result(), "Failed to list qos. path=/a/");
}

TEST_F(QosEndToEndTest, ServiceLevelFiguresOfTheMaster) {
  // The figures are chosen to tell a sum from a given total. For /a the first two add up to 5 and
  // are reported, not the 99; for /ab both are 0 and the 42 is reported. The next three work
  // alike: /a has 0 and 0 and reports 7, /ab reports 2 + 3 = 5 and not 100. The seventh is
  // mds_ops.
  if (!Start({"--qos-sla", "/a:5,0,99,0,0,7,4", "--qos-sla", "/ab:0,0,42,2,3,100,0"})) return;
  PaskAgent::GetQosSlaResponse all = Sla("");
  EXPECT_EQ(all.result().error_code(), 0u);
  EXPECT_EQ(all.result().result(), "Get client sla successfully.");
  ASSERT_EQ(all.qos_sla_size(), 2);
  EXPECT_EQ(all.qos_sla(0).path(), "/a");
  EXPECT_EQ(all.qos_sla(0).value().total_bytes_ps(), 5u);
  EXPECT_EQ(all.qos_sla(0).value().total_times_ps(), 7u);
  EXPECT_EQ(all.qos_sla(0).value().mds_ops(), 4u);
  EXPECT_EQ(all.qos_sla(1).value().total_bytes_ps(), 42u);
  EXPECT_EQ(all.qos_sla(1).value().total_times_ps(), 5u);

  PaskAgent::GetQosSlaResponse one = Sla("/ab");
  EXPECT_EQ(one.result().error_code(), 0u);
  ASSERT_EQ(one.qos_sla_size(), 1);
  EXPECT_EQ(one.qos_sla(0).path(), "/ab");
  // Asking for one path must give the same entry as the full listing, where /ab comes second.
  EXPECT_EQ(one.qos_sla(0).entry_info(), all.qos_sla(1).entry_info());
  // /a/b exists but has no figures of its own, and those of its parent /a are not used in their
  // place.
  EXPECT_EQ(Sla("/a/b").result().error_code(), 8u);
}

}  // namespace
}  // namespace qos_end_to_end_test
