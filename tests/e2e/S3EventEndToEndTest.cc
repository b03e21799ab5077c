// S3 event notifications posted with curl to the real daemon's receiver
// (from inside its network namespace), with the stand-in as management and
// metadata servers: the answers to bodies (nested past the JSON reader's
// limit too), the subscription test object's confirmation at the
// management server, an event that matches no link, and keys that name no
// file, which reach neither the cluster nor the store. The daemon runs no
// link loop here, so every event lists the links at the management server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/toolkit/StringTk.h"
#include "e2e/AgentApiTest.h"
#include "e2e/LinkLogFile.h"
#include "proto/acl.pb.h"
#include "proto/setloglevel.pb.h"
#include "support/MotoServer.h"
#include "support/ReceiverAnswers.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace s3_event_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCurlLimit(20000);
constexpr milliseconds kLogLimit(10000);
const std::string kEventUrl = "http://127.0.0.1:8001/";

const char kEventCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
bucket 1 alpha http://127.0.0.1:9000
entry dir /l1 11 link=1
link 1 /l1 1 - state=1
)";

// The cluster of the moto-backed test: the bucket (with moto's keys) and
// link 1, subscribed to Ceph events under "a/", are added by the setup.
const char kMotoCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /l1 11 link=1
)";
constexpr int kEventMotoPort = 9556;
const char kEventBucket[] = "sub-e2e";

// A Ceph notification of one event.
std::string CephBody(const std::string& name, const std::string& key, const std::string& bucket = "alpha") {
  return R"({"Records":[{"eventSource":"ceph:s3","eventName":")" + name + R"(","s3":{"bucket":{"name":")" + bucket +
         R"("},"object":{"key":")" + key + R"(","size":3}}}]})";
}

class S3EventEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& extra = {}) {
    link_log_ = agent_.Dir().File("links.txt");
    std::vector<std::string> sim = {"--link-log", link_log_};
    sim.insert(sim.end(), extra.begin(), extra.end());
    if (!StartAgent(kEventCluster, "Nodes added. added_node_count=1, node_type=mds", sim)) return false;
    return agent_.WaitForLog("webserver listen port:8001 ok.", kLogLimit);
  }

  // POSTs `body` (none when `with_body` is false) with curl in the agent's
  // namespaces, with the User-Agent `agent` when given; the answer as
  // received, or "" when curl failed.
  std::string Post(const std::string& body, bool with_body = true, const std::string& agent = "") {
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(agent_.Pid()), "--user", "--net",
                                     "--preserve-credentials", "curl", "-sS", "-i", "--http1.1", "-H", "Expect:",
                                     "--max-time", "15", "-X", "POST"};
    if (!agent.empty()) {
      argv.push_back("-A");
      argv.push_back(agent);
    }
    if (with_body) {
      argv.push_back("--data-binary");
      argv.push_back("@" + dir_.Write("body.json", body));
    }
    argv.push_back(kEventUrl);
    const std::string out = dir_.File("curl.out");
    pid_t pid = fork();
    if (pid == 0) {
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null_fd = open("/dev/null", O_WRONLY);
      if (out_fd < 0 || null_fd < 0) _exit(125);
      dup2(out_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      std::vector<char*> raw;
      for (std::string& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, kCurlLimit)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadWholeFile(out) : "";
  }

  // The stand-in's link log lines that hold `part`, waited for (bounded)
  // until there are `count`.
  std::vector<std::string> LinkLines(const std::string& part, size_t count) const {
    return WaitLinkLogLines(link_log_, {part}, count, kLogLimit, milliseconds(100));
  }

  // Starts moto_server in the namespace with the bucket and the objects
  // `keys` (5 bytes each), and adds the bucket and the link subscribed to
  // Ceph events of keys under `prefix` to the stand-in's cluster before it
  // starts. moto logs every request it serves. Every wait is bounded.
  bool StartWithMoto(const std::vector<std::string>& keys, const std::string& prefix = "a/") {
    const char* source = std::getenv("LORM_SOURCE_DIR");
    if (source == nullptr) {
      ADD_FAILURE() << "run the tests through ctest";
      return false;
    }
    const std::string support = std::string(source) + "/tests/support/";
    const std::string out = agent_.Dir().File("moto.out");
    const std::string err = moto_err_ = agent_.Dir().File("moto.err");
    const std::string key_file = agent_.Dir().File("keys.txt");
    const std::string cluster = agent_.Dir().File("cluster.txt");
    moto_pid_file_ = agent_.Dir().File("moto.pid");
    const std::string port = std::to_string(kEventMotoPort);
    std::string puts;
    for (const std::string& key : keys) puts += "c.put_object(Bucket='" + std::string(kEventBucket) + "',Key='" + key +
                                                "',Body=b'hello');";
    start_limit_ = kSetupStartLimit;
    agent_.WithSetup(
        "ip link set lo up && " + MotoLaunchCommands(source, kEventMotoPort, out, err, moto_pid_file_, 3) +
        " && timeout 60 python3 '" + support + "moto_stand.py' --port " + port + " --bucket " + kEventBucket + " >'" + key_file +
        "' && ak=$(sed -n 's/^access_key=//p' '" + key_file + "') && sk=$(sed -n 's/^secret_key=//p' '" + key_file +
        "') && timeout 60 python3 -c \"import boto3,sys; c=boto3.client('s3',endpoint_url='http://127.0.0.1:" + port +
        "',aws_access_key_id=sys.argv[1],aws_secret_access_key=sys.argv[2],region_name='us-east-1');" + puts +
        "\" \"$ak\" \"$sk\" && printf 'bucket 1 %s http://127.0.0.1:%s %s %s\\nlink 1 /l1 1 - state=1 " +
        "subscribe=3:" + prefix + "\\n' " + kEventBucket + " " + port + " \"$ak\" \"$sk\" >>'" + cluster + "'");
    link_log_ = agent_.Dir().File("links.txt");
    if (!StartAgent(kMotoCluster, "Nodes added. added_node_count=1, node_type=mds", {"--link-log", link_log_})) {
      return false;
    }
    return agent_.WaitForLog("webserver listen port:8001 ok.", kLogLimit);
  }

  void TearDown() override {
    const int moto = moto_pid_file_.empty() ? 0 : std::atoi(ReadWholeFile(moto_pid_file_).c_str());
    if (moto > 0) kill(moto, SIGTERM);
    AgentApiTest::TearDown();
  }

  // How many requests of `method` moto has served so far.
  size_t MotoRequests(const std::string& method) const {
    const std::string log = ReadWholeFile(moto_err_);
    const std::string mark = "\"" + method + " /";
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) count++;
    return count;
  }

  std::string link_log_;
  std::string moto_pid_file_;
  std::string moto_err_;
  TempDir dir_;
};

TEST_F(S3EventEndToEndTest, BodiesGetTheirAnswers) {
  if (!Start()) return;
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"Records":[]})", kBadRequest},
      {R"({"Event":"s3:TestEvent"})", kOkClose},
      {R"({"Event":"x"})", kBadRequest},
      {"abc", kBadRequest},
      {R"({"Records":[{"eventSource":"elsewhere"}]})", kBadRequest},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.body), c.answer) << c.body;
  EXPECT_EQ(Post("", false), kOkClose);
  EXPECT_EQ(agent_.LogCount("Failed to get s3 event source content={\"Records\":[]}"), 1u) << agent_.Log();
  EXPECT_EQ(agent_.LogCount("Unknow Events from elsewhere"), 1u);
}

TEST_F(S3EventEndToEndTest, AnEventOfNoLinkIsDoneAfterTheLinksWereListed) {
  if (!Start()) return;
  // Link 1 subscribes to nothing: the event matches no link.
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "a/x")), kOkClose);
  EXPECT_TRUE(agent_.WaitForLog("s3link map empty, check it from mgr again.", kLogLimit));
  EXPECT_EQ(agent_.LogCount("Received a put event"), 0u);
}

TEST_F(S3EventEndToEndTest, TheTestObjectConfirmsTheSubscription) {
  if (!Start()) return;
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "t/LORM_TEST_SUBSCRIBE")), kOkClose);
  std::vector<std::string> sent = LinkLines("link op=9 ", 1);
  ASSERT_EQ(sent.size(), 1u) << ReadWholeFile(link_log_);
  EXPECT_NE(sent[0].find("link op=9 sub=0 flags=0 id=0 "), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(" subscribe=2 type=3 bucket=alpha object=t/LORM_TEST_SUBSCRIBE"), std::string::npos)
      << sent[0];
  EXPECT_EQ(agent_.LogCount("bucketname=alpha objectname=t/LORM_TEST_SUBSCRIBE subscribe is confirmed."), 1u);
}

TEST_F(S3EventEndToEndTest, AnUnconfirmedSubscriptionIsAskedAgain) {
  // The management server refuses every confirmation (EIO).
  if (!Start({"--link-op-result", "9:5"})) return;
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "LORM_TEST_SUBSCRIBE")), kTooMany);
  EXPECT_EQ(agent_.LogCount("Failed to set bucketlink bucketname=alpha confirmed."), 1u) << agent_.Log();
}

TEST_F(S3EventEndToEndTest, APutOfAnObjectInTheBucketMakesItsStub) {
  if (!StartWithMoto({"a/x", "b/y"})) return;
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "a/x", kEventBucket)), kOkClose);
  EXPECT_TRUE(agent_.WaitForLog("Success to create file file_name=a/x file_size=5 etag=", kLogLimit)) << agent_.Log();
  EXPECT_EQ(agent_.LogCount("linkid=1"), 2u) << "the event's line and the creation's";
  // Outside the prefix: nothing.
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "b/y", kEventBucket)), kOkClose);
  EXPECT_EQ(agent_.LogCount("file_name=b/y"), 0u);
  // The object is still in the bucket: a delete leaves its file.
  EXPECT_EQ(Post(CephBody("ObjectRemoved:Delete", "a/x", kEventBucket)), kOkClose);
  EXPECT_EQ(agent_.LogCount("Successed to delete file=a/x"), 0u);
}

TEST_F(S3EventEndToEndTest, BodiesNestedBeyondTheReadersLimitAreAnswered400AndTheDaemonServesOn) {
  if (!Start()) return;
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  struct Case {
    const char* name;
    std::string body;
    std::string agent;
  };
  const Case cases[] = {
      {"plain", deep, ""},
      {"Records", R"({"Records":)" + deep + "}", ""},
      {"Base64 from Aliyun", StringTk::Base64Encode(R"({"events":)" + deep + "}"), "AliyunOSS/1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.body, true, c.agent), kBadRequest) << c.name;
  // Still serving: notifications, and the API through its workers.
  EXPECT_EQ(Post(R"({"Event":"s3:TestEvent"})"), kOkClose);
  auto level = ApiCall<PaskAgent::SetLogLevelResponse>("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level": "INFO"})");
  EXPECT_EQ(level.result().error_code(), 0u);
  auto acl = ApiCall<PaskAgent::ListAclResponse>("PaskAgent.Acl/ListAcl", R"({"path": "/l1"})");
  EXPECT_FALSE(acl.result().result().empty());
  const std::string log = agent_.Log();
  EXPECT_EQ(log.find("encountered an unrecoverable error"), std::string::npos) << log;
}

TEST_F(S3EventEndToEndTest, KeysThatNameNoFileAreDoneWithNothingSentToTheStore) {
  // The link follows every key of the bucket.
  if (!StartWithMoto({"a/x"}, "")) return;
  const std::string keys[] = {"", "a/../x", "../x", "a//x", "a/./x", "a/", "/a/x"};
  for (const std::string& key : keys) {
    EXPECT_EQ(Post(CephBody("ObjectCreated:Put", key, kEventBucket)), kOkClose) << key;
    EXPECT_EQ(Post(CephBody("ObjectRemoved:Delete", key, kEventBucket)), kOkClose) << key;
  }
  EXPECT_EQ(MotoRequests("HEAD"), 0u) << ReadWholeFile(moto_err_);
  EXPECT_EQ(agent_.LogCount("Ignore event of invalid object key bucketname=sub-e2e objectname="),
            2 * std::size(keys));
  // A key that names a file is asked about, as before.
  EXPECT_EQ(Post(CephBody("ObjectCreated:Put", "a/x", kEventBucket)), kOkClose);
  EXPECT_TRUE(agent_.WaitForLog("Success to create file file_name=a/x", kLogLimit)) << agent_.Log();
  EXPECT_GE(MotoRequests("HEAD"), 1u) << ReadWholeFile(moto_err_);
}

}  // namespace
}  // namespace s3_event_end_to_end_test
