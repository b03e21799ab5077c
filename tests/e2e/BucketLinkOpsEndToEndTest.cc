// The BucketLink methods that change links, on the real daemon against the
// stand-in cluster, both in their own namespaces, called as agent-cli calls
// them: creation with its refusals, the chunk-size raise and the marks of
// the root directory; deletion; the import and export requests with the
// updates they send; subscription and cleanup refusals; and that a
// creation the master answered with id 0, or that failed at a mark, leaves
// no link behind. What the stand-in received is read back from its log of
// link requests and directory marks.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "e2e/LinkLogFile.h"
#include "proto/bucketlink.pb.h"
#include "support/TempDir.h"

namespace bucket_link_ops_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(10000);
constexpr milliseconds kLogStep(100);

// Links 1 (New), 2 (Exporting), 3 (Exported) on marked roots, 4 (Imported)
// on a directory that holds a file; /a/b, /small and /exact are empty.
const char kLinkOpsCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
bucket 1 alpha http://127.0.0.1:9000
entry dir /a 11
entry dir /a/b 11
entry dir /small 11 chunk=5242879
entry dir /exact 11 chunk=5242880
entry dir /full 11 link=4
entry file /full/x 11
entry dir /l1 11 link=1
entry dir /l2 11 link=2
entry dir /l3 11 link=3
link 1 /l1 1 1 state=1
link 2 /l2 1 1 state=5
link 3 /l3 1 1 state=6
link 4 /full 1 1 state=3
)";

struct LinkReply {
  uint32_t code = 0;
  std::string text;
};

class BucketLinkOpsEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& extra = {}) {
    link_log_ = agent_.Dir().File("links.txt");
    std::vector<std::string> sim = {"--link-log", link_log_};
    sim.insert(sim.end(), extra.begin(), extra.end());
    return StartAgent(kLinkOpsCluster, "Nodes added. added_node_count=1, node_type=mds", sim);
  }

  // One call as agent-cli makes it, the answer decoded into `Response`.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.BucketLink/" + method, json);
  }
  // The methods whose answer is their ResMes alone.
  LinkReply Ask(const std::string& method, const std::string& json) {
    auto response = Call<PaskAgent::AddBucketLinkResponse>(method, json);
    return {response.result().error_code(), response.result().result()};
  }
  PaskAgent::BucketLinkInfo Listed(uint32_t id) {
    auto listed = Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", "{\"id\":" + std::to_string(id) + "}");
    EXPECT_EQ(listed.bucket_link_info_size(), 1) << id;
    return listed.bucket_link_info_size() == 1 ? listed.bucket_link_info(0) : PaskAgent::BucketLinkInfo();
  }
  size_t LinkCount() {
    return Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", "{}").bucket_link_info_size();
  }

  // The lines of the stand-in's link log that hold every one of `parts`.
  std::vector<std::string> LinkLines(const std::vector<std::string>& parts) const {
    return LinkLogLines(link_log_, parts);
  }
  // Waits until `count` lines hold `parts`; bounded.
  std::vector<std::string> WaitLinkLines(const std::vector<std::string>& parts, size_t count) const {
    return WaitLinkLogLines(link_log_, parts, count, kLogLimit, kLogStep);
  }

  std::string link_log_;
};

TEST_F(BucketLinkOpsEndToEndTest, AddChecksThenCreatesAndMarks) {
  if (!Start()) return;
  struct Case {
    const char* json;
    uint32_t code;
    std::string text;
  };
  const Case refused[] = {
      {R"({"link_root_dir":"/a/b","bucket_id":0})", 20, "Failed to add bucket link for invalid dir or bucket id"},
      {R"({"link_root_dir":"/a/../b","bucket_id":1})", 20, "Failed to add bucket link for invalid dir or bucket id"},
      {R"({"link_root_dir":"/a/b","bucket_id":9})", 20, "Failed to add bucketlink, bucket bucket id=9 not exist"},
      {R"({"link_root_dir":"/full","bucket_id":1})", 20,
       "Failed to add bucket link, root dir has tiering or bucketlink"},
      {R"({"link_root_dir":"/","bucket_id":1})", 20, "Failed to add bucket link"},
  };
  for (const Case& c : refused) {
    LinkReply reply = Ask("AddBucketLink", c.json);
    EXPECT_EQ(reply.code, c.code) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  EXPECT_EQ(agent_.LogCount("root dir cant be link dir"), 1u);
  // The request's lines name its Process, not the helpers that write them.
  EXPECT_EQ(LoggedBy("WARN", "Process", "Failed to add bucketlink root dir=/a/b bucket id =0"), 1u) << agent_.Log();
  EXPECT_EQ(LoggedBy("WARN", "Process", "Failed to add bucket link, root dir has tiering or bucketlink"), 1u);

  LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/a//b/","bucket_id":1})");
  EXPECT_EQ(made.code, 0u);
  EXPECT_EQ(made.text, "Add bucket link successfully id=5");
  EXPECT_EQ(Listed(5).root_dir(), "/a//b/") << "sent as written";
  EXPECT_EQ(WaitLinkLines({"dentry link=5 name=b "}, 1).size(), 1u);
  EXPECT_EQ(WaitLinkLines({"dir tiering_id=0 link=5 flags=0"}, 1).size(), 1u);

  EXPECT_EQ(Ask("AddBucketLink", R"({"link_root_dir":"/small","bucket_id":1})").code, 0u);
  // The second raise: /a/b had the default 512 KiB chunks.
  EXPECT_EQ(WaitLinkLines({"pattern chunk=67108864"}, 2).size(), 2u);
  EXPECT_EQ(agent_.LogCount("Set linkroot=/small old_strip=5242879 new_strip=67108864"), 1u);
  EXPECT_EQ(Ask("AddBucketLink", R"({"link_root_dir":"/exact","bucket_id":1})").code, 0u);
  // The creations are in the log once the last one's marks are.
  EXPECT_EQ(WaitLinkLines({"dir tiering_id=0 link=7"}, 1).size(), 1u);
  EXPECT_EQ(LinkLines({"link op=1 "}).size(), 3u) << "only the three creations reached the master";
  EXPECT_EQ(LinkLines({"pattern "}).size(), 2u) << "5242880 is kept";
}

TEST_F(BucketLinkOpsEndToEndTest, AddOnANonEmptyDirectoryAndDelete) {
  // The file's directory carries no link of its own here: the creation
  // itself refuses it.
  if (!Start()) return;
  LinkReply busy = Ask("AddBucketLink", R"({"link_root_dir":"/a","bucket_id":1})");
  EXPECT_EQ(busy.code, 13u);
  EXPECT_EQ(busy.text, "Failed to add bucket link");
  EXPECT_EQ(agent_.LogCount("Cant create link on nonempty dir"), 1u);

  struct Case {
    const char* json;
    uint32_t code;
    const char* text;
  };
  const Case deletes[] = {
      {R"({"link_id":0})", 20, "Failed to delete bucket link for invalid link id."},
      {R"({"link_id":9})", 8, "Failed to delete bucket link."},
      {R"({"link_id":4,"force_delete":true})", 0, "Delete bucket link successfully, id=4"},
  };
  for (const Case& c : deletes) {
    LinkReply reply = Ask("DelBucketLink", c.json);
    EXPECT_EQ(reply.code, c.code) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  EXPECT_EQ(WaitLinkLines({"link op=2 sub=0 flags=1 id=4"}, 1).size(), 1u);

  ASSERT_EQ(Ask("AddBucketLink", R"({"link_root_dir":"/a/b","bucket_id":1})").code, 0u);
  EXPECT_EQ(Ask("DelBucketLink", R"({"link_id":5})").text, "Delete bucket link successfully, id=5");
  EXPECT_EQ(WaitLinkLines({"link op=2 sub=0 flags=0 id=5"}, 1).size(), 1u);
  // The directory's mark is cleared with the clear flag, not set to link 0.
  EXPECT_EQ(WaitLinkLines({"dir tiering_id=0 link=0 flags=1"}, 1).size(), 1u) << "the empty root's marks are cleared";
  EXPECT_TRUE(LinkLines({"dir tiering_id=0 link=0 flags=0"}).empty());
  EXPECT_EQ(LinkLines({"dentry link=0 name=b "}).size(), 1u);
  EXPECT_TRUE(LinkLines({"name=full"}).empty()) << "a root holding files keeps its marks";
  EXPECT_EQ(LinkCount(), 3u);
}

TEST_F(BucketLinkOpsEndToEndTest, ImportAndExportStoreTheConfigurationThenTheState) {
  if (!Start()) return;
  LinkReply exporting = Ask("ImportBucketLink", R"({"link_id":2})");
  EXPECT_EQ(exporting.code, 20u);
  EXPECT_EQ(exporting.text, "Failed to import link for link is Exporting.");
  EXPECT_EQ(Ask("ImportBucketLink", R"({"link_id":0})").text, "Failed to import bucket link for invalid config.");

  LinkReply later =
      Ask("ImportBucketLink",
          R"({"link_id":1,"import_later":true,"import_config":{"scope":"IMPORT_PREFIX_MATCH","prefix":"data/"}})");
  EXPECT_EQ(later.code, 0u);
  EXPECT_EQ(later.text, "Update bucket link import config successfully.");
  EXPECT_EQ(Listed(1).state(), "New");
  EXPECT_EQ(Listed(1).import_config().prefix(), "data/");

  LinkReply started = Ask("ImportBucketLink", R"({"link_id":1})");
  EXPECT_EQ(started.code, 0u);
  EXPECT_EQ(started.text, "Import bucket link successfully.");
  EXPECT_EQ(Listed(1).state(), "Importing");
  std::vector<std::string> updates = WaitLinkLines({"link op=7 ", " id=1 "}, 3);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_NE(updates[0].find("sub=5 "), std::string::npos) << updates[0];
  EXPECT_NE(updates[1].find("sub=5 "), std::string::npos) << updates[1];
  EXPECT_NE(updates[2].find("sub=2 flags=0 id=1 root=/l1 state=2 owned=1"), std::string::npos) << updates[2];

  LinkReply importing = Ask("ExportBucketLink", R"({"link_id":1})");
  EXPECT_EQ(importing.code, 20u);
  EXPECT_EQ(importing.text, "Failed to export link for link is Importing.");
  EXPECT_EQ(Ask("ExportBucketLink", R"({"link_id":3,"export_later":true})").text,
            "Update bucket link export config successfully.");
  EXPECT_EQ(Listed(3).state(), "Exported");
  EXPECT_EQ(Ask("ExportBucketLink", R"({"link_id":3})").text, "Export bucket link successfully.");
  EXPECT_EQ(Listed(3).state(), "Exporting");
  EXPECT_EQ(Ask("ExportBucketLink", R"({"link_id":3})").text, "Failed to export link that is exporting.");
}

TEST_F(BucketLinkOpsEndToEndTest, SubscribeAndCleanupRefusals) {
  if (!Start()) return;
  for (const char* type : {"UNSET", "TQSX"}) {
    LinkReply reply =
        Ask("BucketLinkSubscribeOps", std::string(R"({"link_id":1,"sub_config":{"s3_type":")") + type + "\"}}");
    EXPECT_EQ(reply.code, 20u) << type;
    EXPECT_EQ(reply.text, "Failed to subscribe for server is set wrong type") << type;
  }
  ASSERT_EQ(Ask("ImportBucketLink", R"({"link_id":1,"import_later":true,"import_config":{"prefix":"data/"}})").code,
            0u);
  LinkReply outside =
      Ask("BucketLinkSubscribeOps", R"({"link_id":1,"sub_config":{"s3_type":"ALI","prefix":"other/"}})");
  EXPECT_EQ(outside.code, 20u);
  EXPECT_EQ(outside.text, "Failed to subscribe, invalid prefix=other/");
  EXPECT_EQ(Ask("BucketLinkSubscribeOps", R"({"link_id":1,"sub_config":{"s3_type":"ALI","prefix":"data/x"}})").text,
            "Bucket link subscribe successfully");
  EXPECT_EQ(Listed(1).sub_config().prefix(), "data/x");

  std::string many;
  for (int i = 0; i < 25; ++i) {
    const int hour = i % 24;
    many += (i ? "," : "") + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + (i < 24 ? ":00" : ":30");
  }
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"link_id":1,"cold_time":31536001,"cleanup_timer":"01:00"})", 20,
       "Failed to update cleanup rules, cold time must be 0 to 31536000"},
      {R"({"link_id":1,"cold_time":60,"cleanup_timer":")" + many + "\"}", 20,
       "Failed to update cleanup rules, timer must be [0, 24]."},
      {R"({"link_id":1,"cold_time":0,"cleanup_timer":"01:00"})", 20, "Both coldtime and timer are needed."},
      {R"({"link_id":1,"cleanup_op":"TRIGGER_CLEANUP"})", 20, "Failed to cleanup link, link=1 cleanup rule is not set"},
      {R"({"link_id":1,"cold_time":60,"cleanup_timer":"08:00,,07:30"})", 0, "Updated hot layer rules."},
      {R"({"link_id":1,"cleanup_op":"TRIGGER_CLEANUP"})", 0, "Trigger hot layer cleanup successfully."},
  };
  for (const Case& c : cases) {
    LinkReply reply = Ask("HotLayerCleanupOps", c.json);
    EXPECT_EQ(reply.code, c.code) << c.json;
    EXPECT_EQ(reply.text, c.text) << c.json;
  }
  EXPECT_EQ(Listed(1).hot_layer_cleanup_info().cleanup_timer(), "07:30,08:00");
  EXPECT_EQ(WaitLinkLines({"link op=14 "}, 1).size(), 1u);
}

// The master answered the creation without an id: which link it made
// cannot be known, so nothing is marked.
TEST_F(BucketLinkOpsEndToEndTest, ACreationAnsweredWithIdZeroMarksNothing) {
  if (!Start({"--link-op-result", "1:0"})) return;
  LinkReply reply = Ask("AddBucketLink", R"({"link_root_dir":"/a/b","bucket_id":1})");
  EXPECT_EQ(reply.code, 1u);
  EXPECT_EQ(reply.text, "Failed to add bucket link");
  EXPECT_EQ(LinkCount(), 4u);
  // The listing is logged after whatever the creation sent.
  ASSERT_FALSE(WaitLinkLines({"link op=4 "}, 1).empty());
  EXPECT_EQ(LinkLines({"link op=1 "}).size(), 1u);
  EXPECT_TRUE(LinkLines({"dentry "}).empty());
  EXPECT_TRUE(LinkLines({"dir "}).empty());
}

TEST_F(BucketLinkOpsEndToEndTest, ACreationFailingAtTheDentryLeavesNoLink) {
  if (!Start({"--link-result", "2049:20"})) return;
  LinkReply reply = Ask("AddBucketLink", R"({"link_root_dir":"/a/b","bucket_id":1})");
  EXPECT_EQ(reply.code, 20u);
  EXPECT_EQ(reply.text, "Failed to add bucket link");
  EXPECT_EQ(LinkCount(), 4u) << "the new link was deleted again";
  EXPECT_EQ(WaitLinkLines({"link op=2 sub=0 flags=1 id=5"}, 1).size(), 1u);
}

}  // namespace
}  // namespace bucket_link_ops_end_to_end_test
