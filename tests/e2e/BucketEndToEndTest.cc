// The Bucket service of the real daemon, end to end: the agent, the
// stand-in cluster and a local S3 store (moto_server, signatures checked)
// in the agent's namespace, called with agent-cli's JSON forms. Buckets are
// tested against the store, added at the stand-in master, listed back by
// the schema's enum names with their keys masked, and deleted; bad fields
// are refused in the check's order; a listing without the master ends
// CANCELLED.
#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentLimits.h"
#include "e2e/NamespaceSocket.h"
#include "support/AgentProcess.h"
#include "support/MotoServer.h"

namespace bucket_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// A call may wait on the S3 store, which answers slowly under load.
constexpr milliseconds kStoreCallLimit(60000);
constexpr uint16_t kApiPort = 8000;
constexpr int kMotoPort = 9555;
const char kBucket[] = "lorm-e2e";

// Bucket 5 is held with one endpoint of two reported down.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
bucket 5 held http://10.0.0.1:80,10.0.0.2:80
bucket-down 5 10.0.0.2:80,10.0.0.1:80
)";

struct Reply {
  grpc::Status status;
  std::string json;
};

// The value of the line "name=value" of `text`.
std::string ValueOf(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

class BucketEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
    const char* source = std::getenv("LORM_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run the tests through ctest";
    const std::string support = std::string(source) + "/tests/support/";
    const std::string moto_out = agent_.Dir().File("moto.out");
    const std::string moto_err = agent_.Dir().File("moto.err");
    keys_file_ = agent_.Dir().File("keys.txt");
    moto_pid_file_ = agent_.Dir().File("moto.pid");
    const std::string port = std::to_string(kMotoPort);
    // The store runs in the namespace, so the agent reaches it on loopback;
    // its first three requests go unchecked, and moto_stand.py spends them
    // on a key pair and the bucket. Every wait is bounded.
    agent_.WithSetup("ip link set lo up && " +
                     MotoLaunchCommands(source, kMotoPort, moto_out, moto_err, moto_pid_file_, 3) +
                     " && timeout 60 python3 '" + support + "moto_stand.py' --port " + port + " --bucket " + kBucket +
                     " >'" + keys_file_ + "'");
    agent_.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--mds", "0", "--config", "log_level=" + log_level_,
                           "--cluster", agent_.Dir().Write("cluster.txt", kCluster)});
    agent_.Start(agent_.Args({"http_port=" + std::to_string(kApiPort), "log_level=" + log_level_}));
    ASSERT_TRUE(agent_.WaitForLog("Grpc server start...", kSetupStartLimit)) << agent_.Stderr() << agent_.Log();
    ASSERT_TRUE(agent_.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) << agent_.Log();
    const std::string keys = ReadWholeFile(keys_file_);
    access_ = ValueOf(keys, "access_key");
    secret_ = ValueOf(keys, "secret_key");
    ASSERT_FALSE(secret_.empty()) << keys << ReadWholeFile(moto_err);
    int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
    ASSERT_GE(fd, 0);
    channel_ = grpc::CreateInsecureChannelFromFd("agent", fd);
  }

  void TearDown() override {
    const int moto = std::atoi(ReadWholeFile(moto_pid_file_).c_str());
    if (moto > 0) kill(moto, SIGTERM);
    if (agent_.Pid() <= 0 || agent_.ExitCode() >= 0) return;
    channel_.reset();
    agent_.Signal(SIGTERM);
    EXPECT_TRUE(agent_.Wait(kExitLimit));
  }

  // One call as agent-cli makes it: JSON in, JSON out.
  Reply Call(const std::string& method, const std::string& json) {
    auto found = agentcli::FindApiMethod(method);
    EXPECT_TRUE(found.Ok()) << method;
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << json;
    Reply reply;
    std::string bytes;
    reply.status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**found), *request, kStoreCallLimit, &bytes);
    if (reply.status.ok()) {
      auto printed = agentcli::ResponseToJson(**found, bytes);
      EXPECT_TRUE(printed.Ok());
      reply.json = *printed;
    }
    return reply;
  }

  std::string Config(const std::string& host, const std::string& secret, const std::string& name = kBucket) const {
    return R"({"host_name":")" + host + R"(","bucket_name":")" + name +
           R"(","protocol":"HTTP","uri_style":"PATH","lib_type":"AWS","access_key":")" + access_ +
           R"(","secret_access_key":")" + secret + R"(","token":""})";
  }
  std::string Store() const { return "127.0.0.1:" + std::to_string(kMotoPort); }

  std::string log_level_ = "3";
  AgentProcess agent_;
  std::shared_ptr<grpc::Channel> channel_;
  std::string keys_file_;
  std::string moto_pid_file_;
  std::string access_;
  std::string secret_;
};

// The ResMes of an answer printed as JSON.
std::string Result(const Reply& reply) {
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
  const size_t at = reply.json.find("\"result\":{");
  return at == std::string::npos ? reply.json : reply.json.substr(at, reply.json.find('}', at) - at + 1);
}

std::string ResMes(int code, const std::string& text) {
  return R"("result":{"error_code":)" + std::to_string(code) + R"(,"result":")" + text + "\"}";
}

TEST_F(BucketEndToEndTest, TestAddListAndDelete) {
  const char* kAdd = "PaskAgent.Bucket/AddOrTestBucket";
  EXPECT_EQ(Result(Call(kAdd, R"({"op":"TEST_BUCKET","bucket_config":)" + Config(Store(), secret_) + "}")),
            ResMes(0, "Test bucket successfully."))
      << agent_.Log();
  EXPECT_EQ(Result(Call(kAdd, R"({"op":"TEST_BUCKET","bucket_config":)" + Config(Store(), "wrong") + "}")),
            ResMes(20, std::string("Failed to test bucket, bucket name=") + kBucket));
  // Skipping the test sends no S3 request: nothing listens on port 1.
  EXPECT_EQ(Result(Call(kAdd, R"({"op":"TEST_BUCKET","add_without_test":true,"bucket_config":)" +
                                  Config("127.0.0.1:1", "wrong") + "}")),
            ResMes(0, "Test bucket successfully."));

  EXPECT_EQ(Result(Call(kAdd, R"({"op":"ADD_BUCKET","bucket_config":)" + Config(Store(), secret_) + "}")),
            ResMes(0, "Add bucket successfully, bucket id=6"));

  Reply list = Call("PaskAgent.Bucket/ListBuckets", "{}");
  ASSERT_TRUE(list.status.ok()) << list.status.error_message();
  EXPECT_NE(list.json.find(R"("result":"List bucket successfully.")"), std::string::npos) << list.json;
  for (const std::string& field :
       {std::string(R"("bucket_id":6)"), std::string(R"("lib_type":"AWS")"), std::string(R"("uri_style":"PATH")"),
        std::string(R"("protocol":"HTTP")"), std::string(R"("secret_access_key":"********")"),
        std::string(R"("token":"***")"), R"("access_key":")" + access_ + "\""})
    EXPECT_NE(list.json.find(field), std::string::npos) << field << " in " << list.json;
  EXPECT_EQ(list.json.find(secret_), std::string::npos);

  // A bucket with a dead endpoint next to the store: added untested, then
  // updated, which one answering endpoint passes.
  EXPECT_EQ(Result(Call(kAdd, R"({"op":"ADD_BUCKET","add_without_test":true,"bucket_config":)" +
                                  Config("127.0.0.1:1," + Store(), secret_) + "}")),
            ResMes(0, "Add bucket successfully, bucket id=7"));
  const char* kUpdate = "PaskAgent.Bucket/UpdateBucket";
  EXPECT_EQ(Result(Call(kUpdate, R"({"bucket_id":7,"secret_access_key":")" + secret_ + "\"}")),
            ResMes(0, "Update bucket config successfully."));
  EXPECT_EQ(Result(Call(kUpdate, R"({"bucket_id":9})")), ResMes(8, "Failed to update bucket, bucket id not exist."));
  EXPECT_EQ(Result(Call(kUpdate, R"({"bucket_id":0})")),
            ResMes(20, "Failed to update bucket, bucket id must be specified."));

  const char* kDelete = "PaskAgent.Bucket/DeleteBucket";
  EXPECT_EQ(Result(Call(kDelete, R"({"bucket_id":0})")),
            ResMes(20, "Failed to delete bucket, bucket id must be specified"));
  EXPECT_EQ(Result(Call(kDelete, R"({"bucket_id":6})")), ResMes(0, "Delete bucket config successfully"));
  Reply after = Call("PaskAgent.Bucket/ListBuckets", "{}");
  EXPECT_EQ(after.json.find(R"("bucket_id":6)"), std::string::npos) << after.json;
  EXPECT_NE(after.json.find(R"("bucket_id":5)"), std::string::npos) << after.json;

  Reply states = Call("PaskAgent.Bucket/ListBucketState", R"({"bucket_id":0})");
  EXPECT_EQ(Result(states), ResMes(0, "List bucket state successfully."));
  EXPECT_NE(states.json.find(R"("bucket_state":[{"bucket_id":5,"down_node_ip":["10.0.0.1:80","10.0.0.2:80"]}])"),
            std::string::npos)
      << states.json;

  // Secrets never reach the log.
  EXPECT_EQ(agent_.Log().find(secret_), std::string::npos);
}

TEST_F(BucketEndToEndTest, FieldChecksInOrder) {
  struct Case {
    std::string config;
    std::string op;
    std::string text;
  };
  const Case cases[] = {
      {R"({})", "ADD_BUCKET", "Host name must be specified."},
      {R"({"host_name":"h/x"})", "ADD_BUCKET", "Failed to check bucket config for invalid host."},
      {R"({"host_name":"h"})", "ADD_BUCKET", "Bucket name must be specified."},
      {R"({"host_name":"h","bucket_name":"a/b"})", "ADD_BUCKET",
       "Failed to check bucket config for invalid bucket name."},
      {R"({"host_name":"h","bucket_name":"b","protocol":5})", "ADD_BUCKET",
       "Failed to check bucket config for invalid protocol."},
      {R"({"host_name":"h","bucket_name":"b","uri_style":5})", "ADD_BUCKET",
       "Failed to check bucket config for uri style."},
      {R"({"host_name":"h","bucket_name":"b","lib_type":"LIBS3"})", "TEST_BUCKET",
       "Failed to check bucket config for invalid s3 type."},
      {Config("h", "s"), "7", "Invalid operation type."},
  };
  for (const Case& c : cases) {
    const std::string op = c.op == "7" ? c.op : "\"" + c.op + "\"";
    EXPECT_EQ(Result(Call("PaskAgent.Bucket/AddOrTestBucket", R"({"op":)" + op + R"(,"bucket_config":)" + c.config + "}")),
              ResMes(20, c.text));
  }
}

TEST_F(BucketEndToEndTest, ListingWithoutTheMasterEndsCancelled) {
  ASSERT_GT(agent_.SimPid(), 0);
  kill(agent_.SimPid(), SIGTERM);
  // While it stops, the stand-in still answers on the connections it holds
  // (on a loaded machine for many calls); once it has exited, the master
  // cannot be reached and the first listing fails.
  ASSERT_TRUE(agent_.WaitForSimExit(kExitLimit));
  const grpc::Status status = Call("PaskAgent.Bucket/ListBuckets", "{}").status;
  EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(status.error_message(), "Failed to RequestBucket.");
}

// With the store's configurations in the log.
class BucketSyncEndToEndTest : public BucketEndToEndTest {
 protected:
  BucketSyncEndToEndTest() { log_level_ = "5"; }
};

TEST_F(BucketSyncEndToEndTest, TheStoreTakesAnAddedBucketAtItsNextSync) {
  EXPECT_EQ(Result(Call("PaskAgent.Bucket/AddOrTestBucket",
                        R"({"op":"ADD_BUCKET","bucket_config":)" + Config(Store(), secret_) + "}")),
            ResMes(0, "Add bucket successfully, bucket id=6"));
  // The S3 configuration download runs a minute after the start, then every
  // minute; each stored configuration is logged with its keys masked.
  const std::string line = "bcfg=(host=" + Store() + " bucket=6." + kBucket + " protocol=1 uri=1 access=" + access_ +
                           " secret=*** token=*** region= type=2 state=3 ver=0)";
  EXPECT_TRUE(agent_.WaitForLog(line, milliseconds(150000))) << agent_.Log().substr(0, 4000);
  EXPECT_EQ(agent_.Log().find(secret_), std::string::npos);
}

}  // namespace
}  // namespace bucket_end_to_end_test
