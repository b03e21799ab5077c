// S3 event notifications posted with curl to the real daemon's receiver
// (from inside its network namespace), with the stand-in as management and
// metadata servers: the answers to bodies, the subscription test object's
// confirmation at the management server, and an event that matches no
// link. The daemon runs no link loop here, so every event lists the links
// at the management server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/AgentApiTest.h"
#include "support/ReceiverAnswers.h"
#include "support/TempDir.h"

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

// A Ceph notification of one event.
std::string CephBody(const std::string& name, const std::string& key) {
  return R"({"Records":[{"eventSource":"ceph:s3","eventName":")" + name +
         R"(","s3":{"bucket":{"name":"alpha"},"object":{"key":")" + key + R"(","size":3}}}]})";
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
  // namespaces; the answer as received, or "" when curl failed.
  std::string Post(const std::string& body, bool with_body = true) {
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(agent_.Pid()), "--user", "--net",
                                     "--preserve-credentials", "curl", "-sS", "-i", "--http1.1", "-H", "Expect:",
                                     "--max-time", "15", "-X", "POST"};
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
    const auto deadline = std::chrono::steady_clock::now() + kCurlLimit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "";
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadWholeFile(out) : "";
  }

  // The stand-in's link log lines that hold `part`, waited for (bounded)
  // until there are `count`.
  std::vector<std::string> LinkLines(const std::string& part, size_t count) const {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + kLogLimit;
    for (;;) {
      lines.clear();
      std::istringstream text(ReadWholeFile(link_log_));
      for (std::string line; std::getline(text, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() >= end) return lines;
      (void)agent_.WaitForLog("never logged", milliseconds(100));
    }
  }

  std::string link_log_;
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

}  // namespace
}  // namespace s3_event_end_to_end_test
