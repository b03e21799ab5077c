// A flood of connections to the real daemon's S3 event receiver, from
// inside its network namespace, with the daemon's open-files limits lowered
// for its process alone: the soft limit raised to the hard one at start,
// connections beyond the receiver's bounds (in all and per address)
// answered 429 while the API and the notifications of other senders are
// served, the receiver's CPU and its log small.
//
// A process really out of descriptors is left to the receiver's own tests
// (a failing accept): the sanitizers' type check needs a pipe, so the
// sanitized daemon would end at its next such check.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/create_channel_posix.h>

#include "e2e/AgentApiTest.h"
#include "e2e/NamespaceSocket.h"
#include "proto/acl.pb.h"
#include "proto/setloglevel.pb.h"
#include "support/ReceiverAnswers.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace receiver_flood_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kReceiverPort = 8001;
constexpr milliseconds kLogLimit(20000);
constexpr milliseconds kAnswerLimit(20000);

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /l1 11
)";

const std::string kTestEvent = R"({"Event":"s3:TestEvent"})";
const std::string kNotification =
    "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kTestEvent.size()) + "\r\n\r\n" + kTestEvent;

// What `fd` receives until the peer closes, at most `limit`.
std::string ReadToEnd(int fd, milliseconds limit = kAnswerLimit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return got;
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// The open-files limits of `pid` as its /proc file shows them.
std::pair<std::string, std::string> OpenFilesLimits(pid_t pid) {
  std::istringstream lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// CPU time (user and system, in clock ticks) of the thread of `pid` named
// `name`; -1 when there is none.
long ThreadCpuTicks(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  long ticks = -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::string comm = ReadWholeFile(task + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    // Fields after the name in parentheses: state is the 3rd, utime the
    // 14th and stime the 15th of the line.
    const std::string stat = ReadWholeFile(task + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    ticks = utime + stime;
  }
  closedir(dir);
  return ticks;
}

class ReceiverFloodEndToEndTest : public AgentApiTest {
 protected:
  bool Start() {
    if (!StartAgent(kCluster, "Nodes added. added_node_count=1, node_type=mds")) return false;
    if (!agent_.WaitForLog("webserver listen port:8001 ok.", kLogLimit)) {
      ADD_FAILURE() << agent_.Log();
      return false;
    }
    return true;
  }

  // A test notification on a new connection from the loopback address
  // `source`; the answer as received.
  std::string Notify(const char* source) {
    std::vector<int> fds = ConnectManyInNamespace(agent_.Pid(), kReceiverPort, source, 1);
    if (fds.size() != 1) return "no connection";
    std::string answer;
    if (send(fds[0], kNotification.data(), kNotification.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(kNotification.size())) {
      answer = ReadToEnd(fds[0]);
    }
    close(fds[0]);
    return answer;
  }

  // The API over a connection made now.
  void ExpectApiServes() {
    int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
    ASSERT_GE(fd, 0) << "the API took no connection";
    channel_ = grpc::CreateInsecureChannelFromFd("agent", fd);
    auto level = ApiCall<PaskAgent::SetLogLevelResponse>("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level": "INFO"})");
    EXPECT_EQ(level.result().error_code(), 0u);
    // Through a worker and the management server.
    auto acl = ApiCall<PaskAgent::ListAclResponse>("PaskAgent.Acl/ListAcl", R"({"path": "/l1"})");
    EXPECT_FALSE(acl.result().result().empty());
  }

  ~ReceiverFloodEndToEndTest() override {
    for (int fd : open_) close(fd);
  }

  // Keeps `fds` open until the test ends.
  std::vector<int>& Keep(std::vector<int> fds) {
    held_.push_back(fds);
    open_.insert(open_.end(), fds.begin(), fds.end());
    return held_.back();
  }

  // The end of the log, for failure texts: an out-of-descriptors run can
  // write a lot of it.
  std::string LogTail() const {
    const std::string log = agent_.Log();
    return (log.size() > 8192 ? log.substr(log.size() - 8192) : log) + agent_.Stderr();
  }

  // A deque: the groups Keep answers stay where they are.
  std::deque<std::vector<int>> held_;
  std::vector<int> open_;
};

TEST_F(ReceiverFloodEndToEndTest, ConnectionsBeyondTheReceiversBoundsAreRefusedWhileOthersAreServed) {
  // The daemon may have 256 descriptors: it keeps 128 receiver connections,
  // 32 from one address.
  agent_.WithOpenFilesLimit(128, 256);
  if (!Start()) return;
  EXPECT_EQ(OpenFilesLimits(agent_.Pid()), (std::pair<std::string, std::string>{"256", "256"}));
  EXPECT_EQ(agent_.LogCount("Raised rlimit_nofile to the hard limit old=128 new=256"), 1u) << agent_.Log();
  const auto flood_start = std::chrono::steady_clock::now();
  const long cpu_before = ThreadCpuTicks(agent_.Pid(), "webserver");
  ASSERT_GE(cpu_before, 0) << "no webserver thread";

  // One address opens far more than its share.
  std::vector<int> flood = ConnectManyInNamespace(agent_.Pid(), kReceiverPort, "127.0.0.2", 100);
  Keep(flood);
  ASSERT_EQ(flood.size(), 100u);
  // Another address is served; its connection came after the flood's, so
  // the flood's were all judged before it was answered.
  EXPECT_EQ(Notify("127.0.0.1"), kOkClose);
  size_t kept = 0;
  size_t refused = 0;
  for (int fd : flood) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) == 0) {
      kept++;
    } else {
      refused += ReadToEnd(fd) == kTooMany;
    }
  }
  EXPECT_EQ(kept, 32u);
  EXPECT_EQ(refused, 68u) << "connections answered 429";
  ExpectApiServes();

  // Three more addresses take the rest: the receiver is full, the API is
  // not.
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    ASSERT_EQ(Keep(ConnectManyInNamespace(agent_.Pid(), kReceiverPort, source, 32)).size(), 32u) << source;
  }
  EXPECT_EQ(Notify("127.0.0.1"), kTooMany);
  ExpectApiServes();

  // Closed connections free their places.
  for (int& fd : held_[1]) {
    close(fd);
    std::erase(open_, fd);
  }
  std::string answer;
  EXPECT_TRUE(WaitUntil(
      [&] {
        answer = Notify("127.0.0.1");
        return answer == kOkClose;
      },
      kCallLimit, std::chrono::milliseconds(20)));
  EXPECT_EQ(answer, kOkClose);

  // A few lines per second, not one per refused connection, and a receiver
  // that never spun on a failure (it would have used about all the time).
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  const double cpu_seconds = static_cast<double>(ThreadCpuTicks(agent_.Pid(), "webserver") - cpu_before) /
                             static_cast<double>(sysconf(_SC_CLK_TCK));
  const size_t lines = agent_.LogCount("Refused a connection over the receiver's bounds");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 5 * (static_cast<size_t>(seconds) + 2)) << seconds << " s";
  EXPECT_EQ(agent_.LogCount("accept error"), 0u) << LogTail();
  EXPECT_LT(cpu_seconds, 0.25 * seconds + 0.1) << cpu_seconds << " s of CPU in " << seconds << " s";
}

}  // namespace
}  // namespace receiver_flood_end_to_end_test
