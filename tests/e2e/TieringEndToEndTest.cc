// The Tiering service's add, update and delete on the real daemon against
// the stand-in cluster, both in their own namespaces, called with agent-cli's
// JSON forms: refusals that send nothing to the cluster, the master's
// refusals (its own answers, or scripted ones), the directory marks the
// metadata role receives (read back from the stand-in's log of them), and
// the failures of the second step that leave the first in place. The wait
// for unreachable metadata servers is counted in process (tests/api), where
// the clock is injected.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "proto/tiering.pb.h"
#include "support/WaitUntil.h"

namespace tiering_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(10000);
constexpr milliseconds kLogStep(100);

// Directories /t, /t3 and /full (holding a file), /marked already tiered,
// a file /file and seventeen levels below /d1; buckets 1 and 2; tierings 3
// (no backup bucket), 4 on /full (backup 2), 6 on a directory that is gone
// and 7 on the file.
std::string TieringCluster() {
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n";
  for (const char* dir : {"/t", "/t3", "/full"}) text += std::string("entry dir ") + dir + " 11\n";
  text += "entry dir /marked 11 tiering=5\nentry file /full/x 11\nentry file /file 11\n";
  std::string deep;
  for (int i = 1; i <= 17; i++) {
    deep += "/d" + std::to_string(i);
    text += "entry dir " + deep + " 11\n";
  }
  text += "bucket 1 b1 http://127.0.0.1:9\nbucket 2 b2 http://127.0.0.1:9\n";
  text += "tiering 3 /t3 1 - 600 01:00 -\ntiering 4 /full 1 2 600 01:00 -\n";
  text += "tiering 6 /gone 1 - 600 01:00 -\ntiering 7 /file 1 - 600 01:00 -\n";
  return text;
}

std::string TieringDeep(int layers) {
  std::string path;
  for (int i = 1; i <= layers; i++) path += "d" + std::to_string(i) + "/";
  return path;
}

std::string TieringAdd(const std::string& path, const std::string& extra = "", const std::string& timer = "01:00",
                       uint64_t cold = 600) {
  return R"({"tiering_basic_info":{"path":")" + path + R"(","bucket_id":1,"cold_time":)" + std::to_string(cold) +
         R"(,"flush_timer":")" + timer + "\"}" + extra + "}";
}

struct TieringReply {
  uint32_t code = 0;
  std::string text;
};

class TieringEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& extra = {}) {
    requests_ = agent_.Dir().File("requests.txt");
    marks_ = agent_.Dir().File("marks.txt");
    std::vector<std::string> sim = {"--request-log", requests_, "--dir-tiering-log", marks_};
    sim.insert(sim.end(), extra.begin(), extra.end());
    return StartAgent(TieringCluster(), "Nodes added. added_node_count=1, node_type=mds", sim);
  }

  // One call as agent-cli makes it; every answer of these methods is its
  // ResMes alone, with status OK.
  TieringReply Call(const std::string& method, const std::string& json) {
    TieringReply reply;
    auto response = ApiCall<PaskAgent::AddTieringResponse>("PaskAgent.Tiering/" + method, json);
    reply.code = response.result().error_code();
    reply.text = response.result().result();
    return reply;
  }

  size_t CountLogged(unsigned type) const { return LoggedRequests(requests_, type); }
  // Waits until the request log holds `count` requests of `type`; bounded.
  // The stand-in writes its logs every tenth of a second.
  bool WaitForLogged(unsigned type, size_t count) const {
    return WaitUntil([&] { return CountLogged(type) >= count; }, kLogLimit, kLogStep);
  }
  // The directory marks received, one line each, after a bounded wait for
  // `count` of them.
  std::vector<std::string> Marks(size_t count) const {
    EXPECT_TRUE(WaitForLogged(1155, count)) << ReadWholeFile(requests_);
    std::vector<std::string> lines;
    (void)WaitUntil(
        [&] {
          lines.clear();
          std::istringstream text(ReadWholeFile(marks_));
          for (std::string line; std::getline(text, line);) lines.push_back(line.substr(0, line.find(" eid=")));
          return lines.size() >= count;
        },
        kLogLimit, kLogStep);
    return lines;
  }

  std::string requests_;
  std::string marks_;
};

TEST_F(TieringEndToEndTest, AddRefusalsSendNothingToTheCluster) {
  if (!Start()) return;
  struct Case {
    std::string json;
    const char* text;
  };
  const Case cases[] = {
      {"{}", "Path must be specified."},
      {TieringAdd("/"), "Not support tieirng with root"},
      {TieringAdd(TieringDeep(17)), "Limit(dir_len < 1024, dir_layer <= 16) to set tiering path"},
      {TieringAdd(std::string(1023, 'n')), "Limit(dir_len < 1024, dir_layer <= 16) to set tiering path"},
      {TieringAdd("t", "", "01:00", 315360001), "cold time must be smaller than max cold time=315360000"},
      {TieringAdd("t", "", ""), "Timer must be specified"},
      {TieringAdd("t", "", ","), "Invalid flush timer, must be [1, 24]"},
      {TieringAdd("t", R"(,"put_thread_num":4097)"), "Failed to set put thread num, must be 1 to 4096"},
      {TieringAdd("t", R"(,"use_absolute_path":true)"), "Only support relative path"},
  };
  for (const Case& c : cases) {
    TieringReply reply = Call("AddTiering", c.json);
    EXPECT_EQ(reply.code, 20u) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  // The lines name the request's functions, not the helpers that write them.
  EXPECT_EQ(LoggedBy("INFO", "Process", "Incoming rpc request add tiering, path=t"), 5u) << agent_.Log();
  EXPECT_EQ(LoggedBy("WARN", "CheckAddTieringConfig", "Not support tieirng with root"), 1u);
  EXPECT_EQ(LoggedBy("WARN", "CheckAddTieringConfig", "Failed: limit(dir_len < 1024, dir_layer <= 16)"), 2u);
  EXPECT_EQ(LoggedBy("WARN", "CheckAddTieringConfig", "Only support relative path"), 1u);
  // A request that does reach the cluster closes the log: before its
  // listing, no tiering, lookup or mark request arrived.
  EXPECT_EQ(Call("DeleteTiering", R"({"tiering_id":99})").text, "Tiering id does not exist.");
  ASSERT_TRUE(WaitForLogged(1153, 1)) << ReadWholeFile(requests_);
  EXPECT_EQ(CountLogged(1153), 1u);
  for (unsigned type : {1155u, 2035u, 2045u, 2029u}) EXPECT_EQ(CountLogged(type), 0u) << type;
}

TEST_F(TieringEndToEndTest, AddAtTheMasterAndTheMetadataServer) {
  if (!Start()) return;
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      // The stand-in master's own refusals: an id too large, a bucket it
      // does not hold.
      {TieringAdd("t", R"(,"tiering_id":8000)"), 14, "Tiering id should be smaller than 8000"},
      {R"({"tiering_basic_info":{"path":"t","bucket_id":9,"cold_time":600,"flush_timer":"01:00"}})", 7,
       "Bucket id does not exist"},
      {TieringAdd("marked"), 1, "The path has already configured to tiering/bucketlink"},
      {TieringAdd("t", R"(,"policy":"1M:100")"), 0, "Add tiering successfully, tiering id=1"},
  };
  for (const Case& c : cases) {
    TieringReply reply = Call("AddTiering", c.json);
    EXPECT_EQ(reply.code, c.code) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  EXPECT_EQ(LoggedBy("WARN", "AddTieringToMgr", "Tiering id should be smaller than 8000"), 1u) << agent_.Log();
  EXPECT_EQ(LoggedBy("WARN", "AddTieringToMgr", "The path has already configured to tiering/bucketlink"), 1u);
  EXPECT_EQ(Marks(1), std::vector<std::string>{"tiering_id=1 link=0 mode=1 flags=0"});
}

TEST_F(TieringEndToEndTest, AnUnreachableMarkKeepsTheRegistration) {
  if (!Start({"--fault", "1155:close"})) return;
  TieringReply reply = Call("AddTiering", TieringAdd("t"));
  EXPECT_EQ(reply.code, 3u);
  EXPECT_EQ(reply.text, "Failed to connect to mds master.");
  EXPECT_EQ(LoggedBy("WARN", "SetTieringToMds", "Failed to connect to mds master"), 1u) << agent_.Log();
  // The configuration stays at the master: the same path is refused there.
  TieringReply again = Call("AddTiering", TieringAdd("t"));
  EXPECT_EQ(again.code, 7u);
  EXPECT_EQ(again.text, "Tiering id already exist, or path already set, please check");
}

TEST_F(TieringEndToEndTest, Update) {
  if (!Start()) return;
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {R"({"tiering_id":0})", 20, "Tiering id must be specifed."},
      {R"({"tiering_id":99})", 20, "Tiering id does not exist."},
      {R"({"tiering_id":3,"state_type":1})", 20, "No need to set local bucket state as public bucket not configured."},
      {R"({"tiering_id":4,"state_type":4})", 20, "Failed to update tiering, invalid bucket state."},
      {R"({"tiering_id":4,"flush_timer":"1:0x"})", 20, "Invalid flush timer configuration."},
      {R"({"tiering_id":4,"put_thread_num":4294967297})", 20, "Failed to set put thread num, must be 1 to 4096"},
      {R"({"tiering_id":4,"state_type":1,"cold_time":60,"put_thread_num":4096})", 0, "Update tiering successfully."},
  };
  for (const Case& c : cases) {
    TieringReply reply = Call("UpdateTiering", c.json);
    EXPECT_EQ(reply.code, c.code) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  EXPECT_EQ(LoggedBy("INFO", "Process", "Incoming rpc request update tiering, id=4"), 4u) << agent_.Log();
  EXPECT_EQ(LoggedBy("WARN", "CheckUpdateTieringConfig", "Failed to update tiering, invalid tiering id"), 1u);
  EXPECT_EQ(LoggedBy("WARN", "CheckUpdateTieringConfig", "Invalid flush timer configuration"), 1u);
}

TEST_F(TieringEndToEndTest, UpdateRefusedByTheMaster) {
  if (!Start({"--tiering-result", "3:28"})) return;
  TieringReply reply = Call("UpdateTiering", R"({"tiering_id":4,"cold_time":60})");
  EXPECT_EQ(reply.code, 28u);
  EXPECT_EQ(reply.text, "Failed to update tiering to mgr, plz check log.");
  EXPECT_EQ(LoggedBy("WARN", "UpdateTieringToMgr", "Failed to update tiering to mgr"), 1u) << agent_.Log();
}

TEST_F(TieringEndToEndTest, Delete) {
  if (!Start()) return;
  struct Case {
    uint32_t tid;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {4, 20, "Faield to delete tiering, path is not empty."},
      {7, 1, "Faield to delete tiering, path is not a directory."},
      // Deleted at the master, then the mark cannot be cleared.
      {6, 1, "Faield to set tiering to mds."},
      {3, 0, "Delete tiering successfully."},
  };
  for (const Case& c : cases) {
    TieringReply reply = Call("DeleteTiering", R"({"tiering_id":)" + std::to_string(c.tid) + "}");
    EXPECT_EQ(reply.code, c.code) << c.tid;
    EXPECT_EQ(reply.text, c.text) << c.tid;
  }
  // 6 and 3 are gone at the master; 4 and 7 stay.
  for (uint32_t tid : {6u, 3u})
    EXPECT_EQ(Call("DeleteTiering", R"({"tiering_id":)" + std::to_string(tid) + "}").text,
              "Tiering id does not exist.")
        << tid;
  EXPECT_EQ(Call("UpdateTiering", R"({"tiering_id":7})").text, "Update tiering successfully.");
  EXPECT_EQ(Marks(1), std::vector<std::string>{"tiering_id=0 link=0 mode=1 flags=1"});
}

}  // namespace
}  // namespace tiering_end_to_end_test
