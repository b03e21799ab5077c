// The bucket-link loop of the real daemon, end to end: the agent, the
// stand-in cluster and moto_server in the agent's namespaces, calls as
// agent-cli makes them. A link made on an empty directory imports a bucket
// seeded with boto3 (metadata and data: the stand-in's storage servers keep
// the chunks), then exports to a second bucket, from whose objects boto3
// reads back the seeded bytes; both runs are in the link's history. The
// stand-in assigns every link that starts a job to this agent (link-agent),
// and its link log shows the block-IO entries around each job and the
// agent's heartbeats. A stop ends the loop at once, and a running job
// with it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "e2e/NamespaceSocket.h"
#include "proto/bucketlink.pb.h"
#include "support/TempDir.h"

namespace link_loop_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr int kMotoPort = 9556;
// The daemon's address 10.9.2.3 gives it node id 2 * 255 + 3.
constexpr uint32_t kAgentNodeId = 513;
constexpr milliseconds kJobLimit(120000);
constexpr milliseconds kSeededStartLimit(90000);
constexpr milliseconds kLogLimit(20000);
constexpr milliseconds kStep(200);

// Seeds the buckets "src" and "dst" and the objects of "src", or lists a
// bucket; prints "<key> <size> <md5>" per object of the bucket, in key
// order.
const char kObjectsScript[] = R"(import hashlib, sys
import boto3
from botocore.config import Config
mode, port = sys.argv[1], sys.argv[2]
s3 = boto3.client("s3", endpoint_url="http://127.0.0.1:" + port, aws_access_key_id="ak",
                  aws_secret_access_key="sk", region_name="us-east-1",
                  config=Config(retries={"max_attempts": 3}, s3={"addressing_style": "path"}))
def data(seed, size):
    out, x = bytearray(), seed
    while len(out) < size:
        x = hashlib.sha256(x).digest()
        out += x
    return bytes(out[:size])
bucket = mode
if mode == "seed":
    for name in ("src", "dst"):
        s3.create_bucket(Bucket=name)
    objects = {"one.txt": b"hello link\n", "dir/two.bin": data(b"two", 3 << 20),
               "dir/sub/three.bin": data(b"three", 200 << 10)}
    for key, body in objects.items():
        s3.put_object(Bucket="src", Key=key, Body=body)
    bucket = "src"
for item in sorted(s3.list_objects(Bucket=bucket).get("Contents", []), key=lambda i: i["Key"]):
    body = s3.get_object(Bucket=bucket, Key=item["Key"])["Body"].read()
    print(item["Key"], len(body), hashlib.md5(body).hexdigest())
)";

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
osd 1 21 0 0
osd 2 21 0 0
bucket 1 src http://127.0.0.1:9556 ak sk
bucket 2 dst http://127.0.0.1:9556 ak sk
entry dir /imp 11 osds=1,2 count=2
link-agent 513
)";

struct LinkReply {
  uint32_t code = 0;
  std::string text;
};

class LinkLoopEndToEndTest : public AgentApiTest {
 protected:
  // Starts moto_server (seeded) and then the stand-in and the daemon.
  bool Start(const std::vector<std::string>& sim_extra = {}) {
    const char* source = std::getenv("LORM_SOURCE_DIR");
    if (!source) {
      ADD_FAILURE() << "run the tests through ctest";
      return false;
    }
    const std::string support = std::string(source) + "/tests/support/";
    script_ = agent_.Dir().Write("objects.py", kObjectsScript);
    seeded_ = agent_.Dir().File("seeded.txt");
    moto_pid_file_ = agent_.Dir().File("moto.pid");
    const std::string moto_out = agent_.Dir().File("moto.out");
    const std::string moto_err = agent_.Dir().File("moto.err");
    const std::string port = std::to_string(kMotoPort);
    // Every wait of the setup is bounded.
    agent_.WithSetup("ip link set lo up && (python3 '" + support + "moto_launch.py' -H 127.0.0.1 -p " + port +
                     " >'" + moto_out + "' 2>'" + moto_err + "' & echo $! >'" + moto_pid_file_ +
                     "') && i=0 && while ! grep -qs 'Running on' '" + moto_out + "' '" + moto_err +
                     "' && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done && timeout 60 python3 '" + script_ +
                     "' seed " + port + " >'" + seeded_ + "'");
    link_log_ = agent_.Dir().File("links.txt");
    std::vector<std::string> sim = {"--oss", "0", "--link-log", link_log_};
    sim.insert(sim.end(), sim_extra.begin(), sim_extra.end());
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) {
      [&] { GTEST_SKIP() << why; }();
      return false;
    }
    // Not StartAgent: the store starts and is seeded first, which takes
    // longer than the frame's start limit allows on a loaded machine.
    const std::vector<std::string> base = {"--mgr", "0", "--mgr-udp", "7000", "--mds", "0", "--cluster",
                                           agent_.Dir().Write("cluster.txt", kCluster)};
    sim.insert(sim.begin(), base.begin(), base.end());
    agent_.WithClusterSim(sim);
    agent_.Start(agent_.Args({"http_port=" + std::to_string(kApiPort)}));
    if (!agent_.WaitForLog("Grpc server start...", kSeededStartLimit) ||
        !agent_.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) {
      ADD_FAILURE() << "the daemon did not start\n" << ReadWholeFile(moto_err) << agent_.Stderr() << agent_.Log();
      return false;
    }
    const int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
    if (fd < 0) {
      ADD_FAILURE() << "could not connect to the API\n" << agent_.Log();
      return false;
    }
    channel_ = grpc::CreateInsecureChannelFromFd("agent", fd);
    EXPECT_EQ(agent_.LogCount("local_node_id=" + std::to_string(kAgentNodeId)), 1u);
    const std::string seeded = Seeded();
    EXPECT_EQ(std::count(seeded.begin(), seeded.end(), '\n'), 3) << seeded;
    return true;
  }

  void TearDown() override {
    AgentApiTest::TearDown();
    const int moto = std::atoi(ReadWholeFile(moto_pid_file_).c_str());
    if (moto > 0) kill(moto, SIGTERM);
  }

  std::string Seeded() const { return ReadWholeFile(seeded_); }
  // The objects of `bucket` as the script prints them, read in the
  // daemon's namespaces.
  std::string Objects(const std::string& bucket) const {
    const std::string out = agent_.Dir().File(bucket + ".txt");
    const std::string command = "timeout 60 nsenter --target " + std::to_string(agent_.Pid()) +
                                " --user --net --preserve-credentials python3 '" + script_ + "' " + bucket + " " +
                                std::to_string(kMotoPort) + " >'" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(out);
    return ReadWholeFile(out);
  }

  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    Response response;
    auto found = agentcli::FindApiMethod("PaskAgent.BucketLink/" + method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return response;
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << json;
    if (!request.Ok()) return response;
    std::string bytes;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**found), *request, kCallLimit, &bytes);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(response.ParseFromString(bytes));
    return response;
  }
  LinkReply Ask(const std::string& method, const std::string& json) {
    auto response = Call<PaskAgent::AddBucketLinkResponse>(method, json);
    return {response.result().error_code(), response.result().result()};
  }
  PaskAgent::StatBucketLinkResponse Stat(uint32_t id) {
    return Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", "{\"link_id\":" + std::to_string(id) + "}");
  }
  // Waits, bounded, until the link's state is `state`; the last stat.
  PaskAgent::StatBucketLinkResponse WaitState(uint32_t id, const std::string& state) {
    const auto end = std::chrono::steady_clock::now() + kJobLimit;
    PaskAgent::StatBucketLinkResponse stat = Stat(id);
    while (stat.state() != state && std::chrono::steady_clock::now() < end) {
      (void)agent_.WaitForLog("never logged", kStep);
      stat = Stat(id);
    }
    return stat;
  }

  std::vector<std::string> LinkLines(const std::string& part) const {
    std::vector<std::string> lines;
    std::istringstream text(ReadWholeFile(link_log_));
    for (std::string line; std::getline(text, line);)
      if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
  }
  // Waits, bounded, until `count` lines of the link log hold `part`.
  std::vector<std::string> WaitLinkLines(const std::string& part, size_t count) const {
    const auto end = std::chrono::steady_clock::now() + kLogLimit;
    std::vector<std::string> lines = LinkLines(part);
    while (lines.size() < count && std::chrono::steady_clock::now() < end) {
      (void)agent_.WaitForLog("never logged", kStep);
      lines = LinkLines(part);
    }
    return lines;
  }
  // The block-IO lines of the link log, in arrival order.
  std::vector<std::string> BlockIOs() const { return LinkLines("blockio "); }

  std::string script_;
  std::string seeded_;
  std::string moto_pid_file_;
  std::string link_log_;
};

TEST_F(LinkLoopEndToEndTest, ALinkImportsThenExportsThroughTheLoop) {
  if (!Start()) return;
  LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  PaskAgent::StatBucketLinkResponse fresh = Stat(1);
  ASSERT_EQ(fresh.state(), "New") << made.text << " / " << fresh.result().result() << agent_.Log();

  LinkReply import = Ask("ImportBucketLink",
                         R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META_DATA"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  PaskAgent::StatBucketLinkResponse imported = WaitState(1, "Imported");
  ASSERT_EQ(imported.state(), "Imported") << agent_.Log();
  EXPECT_EQ(imported.import_progress().import_total(), 3u);
  EXPECT_EQ(imported.import_progress().meta_finished(), 3u);
  EXPECT_EQ(imported.import_progress().data_finished(), 3u);
  // The delete follows the job's last update.
  EXPECT_EQ(WaitLinkLines("blockio ", 2),
            (std::vector<std::string>{"blockio op=0 type=0 id=1", "blockio op=1 type=0 id=1"}));

  LinkReply export_started =
      Ask("ExportBucketLink", R"({"link_id":1,"export_config":{"bucket_id":2,"scope":"EXPORT_ALL"}})");
  ASSERT_EQ(export_started.code, 0u) << export_started.text;
  PaskAgent::StatBucketLinkResponse exported = WaitState(1, "Exported");
  ASSERT_EQ(exported.state(), "Exported") << agent_.Log();
  EXPECT_EQ(exported.export_progress().export_total(), 3u);
  EXPECT_EQ(WaitLinkLines("blockio ", 4),
            (std::vector<std::string>{"blockio op=0 type=0 id=1", "blockio op=1 type=0 id=1",
                                      "blockio op=0 type=1 id=1", "blockio op=1 type=1 id=1"}));
  // The stand-in's chunks went back out as whole objects.
  EXPECT_EQ(Objects("dst"), Seeded());

  auto imports = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory",
                                                                R"({"link_id":1,"show_type":"IMPORT"})");
  auto exports = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory",
                                                                R"({"link_id":1,"show_type":"EXPORT"})");
  // The stand-in lists an ended run among the past runs at once, and the
  // last run is also the link's current one: one export, shown twice.
  ASSERT_EQ(imports.import_history_info_size(), 1);
  EXPECT_EQ(imports.import_history_info(0).state(), "Imported");
  EXPECT_EQ(imports.import_history_info(0).work_agent(), kAgentNodeId);
  ASSERT_GE(exports.export_history_info_size(), 1);
  for (const PaskAgent::ExportHistoryInfo& run : exports.export_history_info()) {
    EXPECT_EQ(run.state(), "Exported");
    EXPECT_EQ(run.start_time(), exports.export_history_info(0).start_time());
    EXPECT_EQ(run.work_agent(), kAgentNodeId);
  }
}

TEST_F(LinkLoopEndToEndTest, HeartbeatsNameThisAgentAndAStopDuringTheWaitIsAtOnce) {
  if (!Start()) return;
  std::vector<std::string> beats = WaitLinkLines("link op=7 sub=1 ", 2);
  ASSERT_EQ(beats.size(), 2u) << agent_.Log();
  for (const std::string& beat : beats) {
    EXPECT_NE(beat.find(" id=0 "), std::string::npos) << beat;
    EXPECT_NE(beat.find(" agent=" + std::to_string(kAgentNodeId) + " "), std::string::npos) << beat;
  }
  channel_.reset();
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit));
  EXPECT_EQ(agent_.ExitCode(), 0);
  EXPECT_EQ(agent_.LogCount("Waiting for module=s3link"), 0u) << agent_.Log();
  EXPECT_TRUE(BlockIOs().empty());
}

TEST_F(LinkLoopEndToEndTest, AStopEndsARunningImport) {
  // The storage servers never answer a chunk request: the import's data
  // step waits until the stop aborts it.
  if (!Start({"--fault", "2187:no-answer"})) return;
  LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  LinkReply import = Ask("ImportBucketLink",
                         R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META_DATA"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  ASSERT_EQ(WaitLinkLines("blockio op=0 type=0 id=1", 1).size(), 1u) << agent_.Log();
  ASSERT_EQ(WaitState(1, "Importing").state(), "Importing");
  channel_.reset();
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit)) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  EXPECT_EQ(agent_.LogCount("All modules stopped. Exiting now!"), 1u) << agent_.Log();
}

}  // namespace
}  // namespace link_loop_end_to_end_test
