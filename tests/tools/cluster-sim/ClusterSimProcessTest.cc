// The lorm-cluster-sim executable: started as a child process, it prints its
// ports, serves requests on them and stops cleanly on SIGTERM and SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimClient.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/channel/ChannelMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// POSIX leaves it to the program to declare this variable. The child is started with it and so
// inherits the test's environment.
extern char** environ;

namespace {

using simtest::Answer;
using simtest::SimClient;

// Without LORM_BUILD_DIR the path is relative to the current directory, so the test must then run
// from the build directory.
std::string SimBinary() {
  const char* build = std::getenv("LORM_BUILD_DIR");
  return std::string(build ? build : ".") + "/tools/cluster-sim/main/lorm-cluster-sim";
}

// A running lorm-cluster-sim with its stdout on a pipe. The destructor kills
// and reaps a child that is still running.
class SimProcess {
 public:
  // Starts the child with its stdout on the pipe's write end. If the pipe or the start fails, pid_
  // stays or becomes -1 and started() returns false, so tests check that first.
  explicit SimProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child has no use for the read end; only the parent reads.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string bin = SimBinary();
    // The program's own path goes in as argv[0]. This has to happen before the pointers are
    // collected, since inserting can move the strings.
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of -1, and pid_ has no defined value after a
    // failure, hence the reset.
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end, or reading would not reach the end of
    // output after the child has exited.
    close(fds[1]);
    out_ = fds[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows comes to an end.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The next line of stdout, waiting at most `timeout_ms` in all; "" at the
  // end of output or after the wait.
  std::string ReadLine(int timeout_ms = 10000) {
    // Fixed once, so that output arriving in small pieces cannot stretch the total wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // One read may bring several lines. Those left over from an earlier call are served from
    // pending_ without touching the pipe.
    while (pending_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[256];
      ssize_t n = read(out_, buf, sizeof(buf));
      // Zero means the child closed its output. An unfinished last line stays in pending_ and is
      // not returned.
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
    size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // The exit status once the child ended within `timeout_ms`, else -1.
  int WaitExit(int timeout_ms = 10000) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has been reaped, so
    // this polls every 20 ms.
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                 std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(20));
    if (!ended) return -1;
    // The pid is free for reuse after reaping, so the destructor must not signal it any more.
    pid_ = -1;
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
    // That keeps it apart from a normal exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Call this only for a child that started and has not been reaped: kill takes a pid of -1 to
  // mean every process it may signal.
  void Signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Bytes read from the pipe but not yet returned as lines.
  std::string pending_;
};

// "mds 40123" -> {"mds", 40123}.
std::pair<std::string, uint16_t> ParsePortLine(const std::string& line) {
  // An empty or malformed line gives port 0, which the callers' checks on the role or port then
  // catch.
  std::istringstream in(line);
  std::string role;
  unsigned port = 0;
  in >> role >> port;
  return {role, static_cast<uint16_t>(port)};
}

TEST(ClusterSimProcessTest, PrintsItsPortsServesAndStopsOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    SimProcess proc({"--mds", "0", "--oss", "0"});
    ASSERT_TRUE(proc.started());
    std::map<std::string, uint16_t> ports;
    // Collected in a map because the test does not depend on the order of the lines. Two lines for
    // the same role would leave a single entry and fail the size check.
    for (int i = 0; i < 2; ++i) ports.insert(ParsePortLine(proc.ReadLine()));
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_NE(ports["mds"], 0);
    ASSERT_NE(ports["oss"], 0);

    for (const auto& [role, port] : ports) {
      SCOPED_TRACE(role);
      SimClient client(port);
      // Opens the connection with the two set-up messages, which get no answer, so the first frame
      // received belongs to the request sent after them.
      AuthenticateChannelMsg auth(99);
      SetChannelDirectMsg indirect(0);
      client.Send(auth);
      client.Send(indirect);
      // The process has no handlers: any request gets the unhandled answer.
      SimpleMsg request(2001);
      client.Send(request, 12);
      Answer answer = client.Receive();
      ASSERT_NE(answer.As<SpecialRespMsg>(), nullptr);
      // The answer must carry the number the request was sent with, even when no handler exists.
      EXPECT_EQ(answer.msg->sequence, 12u);
    }

    proc.Signal(sig);
    // Exit code 0 shows that the process handled the signal and shut down; dying from it would
    // give 143 or 130.
    EXPECT_EQ(proc.WaitExit(), 0);
  }
}

// The tables answer from the description's bucket, tiering and link lines
// in the process as they do in-process.
TEST(ClusterSimProcessTest, AnswersFromTheDescribedTables) {
  TempDir dir;
  // Each line describes one object by its number: buckets 1 and 2, tiering 4 and link 6. The
  // checks below look for exactly these.
  std::string cluster = dir.Write("cluster.txt", R"(bucket 1 alpha http://127.0.0.1:9000
bucket 2 beta http://127.0.0.1:9001
tiering 4 /data/hot 1 2 3600 01:00 -
link 6 /data/link 2 -
)");
  SimProcess proc({"--mgr", "0", "--cluster", cluster});
  ASSERT_TRUE(proc.started());
  auto [role, port] = ParsePortLine(proc.ReadLine());
  ASSERT_EQ(role, "mgr");
  // The environment is declared before the node made from it, so it is destroyed after it.
  LoopbackNodeEnv env;
  std::shared_ptr<Node> mgr = synctest::MgrNode(env, port);
  const RpcTimeoutCfg timeout{5000, false, true};

  GetS3InfoMsg info;
  info.feature_flags = GetS3InfoMsg::kRequestFlags;
  MsgLib::RpcCtx s3 = MsgLib::SendReq(*mgr, &info, GetS3InfoRespMsg::kType, timeout);
  const auto* s3_info = dynamic_cast<const GetS3InfoRespMsg*>(s3.resp_msg);
  ASSERT_NE(s3_info, nullptr);
  EXPECT_EQ(s3_info->bucket_ids, (std::list<uint32_t>{1, 2}));
  EXPECT_EQ(s3_info->tiering_ids, std::list<uint32_t>{4});
  ASSERT_EQ(s3_info->link_cfgs.size(), 1u);
  EXPECT_EQ(s3_info->link_cfgs.front().link_id, 6u);

  S3TieringInfoMsg list;
  list.op = S3TieringInfoMsg::kOpList;
  MsgLib::RpcCtx listed = MsgLib::SendReq(*mgr, &list, S3TieringInfoRespMsg::kType, timeout);
  const auto* tierings = dynamic_cast<const S3TieringInfoRespMsg*>(listed.resp_msg);
  ASSERT_NE(tierings, nullptr);
  ASSERT_EQ(tierings->tiering_cfgs.size(), 1u);
  EXPECT_EQ(tierings->tiering_cfgs.front().path, "/data/hot");
  S3TieringCfg add;
  add.path = "/data/other";
  // The description has no bucket 3, so the add must be refused with result 28, although the
  // request itself is well formed.
  add.buckets.bucket_id = 3;
  S3TieringInfoMsg unknown_bucket;
  unknown_bucket.op = S3TieringInfoMsg::kOpAdd;
  // The message only points to the local configuration, which therefore has to live until SendReq
  // has returned.
  unknown_bucket.tcfg.ref = &add;
  MsgLib::RpcCtx refused = MsgLib::SendReq(*mgr, &unknown_bucket, S3TieringInfoRespMsg::kType, timeout);
  ASSERT_NE(dynamic_cast<const S3TieringInfoRespMsg*>(refused.resp_msg), nullptr);
  EXPECT_EQ(dynamic_cast<const S3TieringInfoRespMsg*>(refused.resp_msg)->result, 28);

  s3link::BucketLinkOpMsg stat;
  stat.op = s3link::BucketLinkOp{s3link::BucketLinkOp::kStatLink, 0};
  stat.link.link_id = 6;
  MsgLib::RpcCtx link = MsgLib::SendReq(*mgr, &stat, s3link::BucketLinkOpRespMsg::kType, timeout);
  const auto* links = dynamic_cast<const s3link::BucketLinkOpRespMsg*>(link.resp_msg);
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->result, 0);
  // Makes sure that link 6 is there, since at() on the next line throws for a missing key.
  ASSERT_EQ(links->links.count(6), 1u);
  EXPECT_EQ(links->links.at(6).root_dir, "/data/link");

  proc.Signal(SIGTERM);
  EXPECT_EQ(proc.WaitExit(), 0);
}

// Scripted tiering results replace the answers of their op only; every
// directory mark received is logged with its fields and header flags.
TEST(ClusterSimProcessTest, ScriptsTieringResultsAndLogsDirectoryMarks) {
  TempDir dir;
  std::string cluster = dir.Write("cluster.txt", R"(bucket 1 alpha http://127.0.0.1:9000
tiering 4 /data/hot 1 - 3600 01:00 -
)");
  const std::string marks = dir.File("marks.txt");
  // The option reads op:result, so 2:28 makes op 2 answer 28. The loop below expects that for the
  // delete, while the list still gets its regular 0.
  SimProcess proc({"--mgr", "0", "--cluster", cluster, "--tiering-result", "2:28", "--dir-tiering-log", marks});
  ASSERT_TRUE(proc.started());
  auto [role, port] = ParsePortLine(proc.ReadLine());
  ASSERT_EQ(role, "mgr");
  LoopbackNodeEnv env;
  std::shared_ptr<Node> mgr = synctest::MgrNode(env, port);
  const RpcTimeoutCfg timeout{5000, false, true};

  struct Case {
    int32_t op;
    int32_t result;
  };
  for (const Case& c : {Case{S3TieringInfoMsg::kOpDelete, 28}, Case{S3TieringInfoMsg::kOpList, 0}}) {
    S3TieringInfoMsg request;
    request.op = c.op;
    request.tiering_id = 4;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*mgr, &request, S3TieringInfoRespMsg::kType, timeout);
    const auto* answer = dynamic_cast<const S3TieringInfoRespMsg*>(ctx.resp_msg);
    ASSERT_NE(answer, nullptr) << c.op;
    EXPECT_EQ(answer->result, c.result) << c.op;
  }

  EntryInfo entry;
  entry.entry_id = "E1";
  entry.entry_type = EntryInfo::kTypeDirectory;
  SetDirTieringMsg mark;
  // Points to the local entry, which must outlive the request.
  mark.entry_info.ref = &entry;
  mark.tiering_id = 9;
  mark.feature_flags = SetDirTieringMsg::kClear;
  MsgLib::RpcCtx marked = MsgLib::SendReq(*mgr, &mark, SetDirTieringRespMsg::kType, timeout);
  const auto* acked = dynamic_cast<const SimpleIntMsg*>(marked.resp_msg);
  ASSERT_NE(acked, nullptr);
  EXPECT_EQ(acked->int_value, 0);

  proc.Signal(SIGTERM);
  EXPECT_EQ(proc.WaitExit(), 0);
  // Read only after the process has ended, so that the log is complete. The tiering id 9 and the
  // entry id E1 come from the message above, and the clear flag shows as flags=1.
  EXPECT_EQ(ReadWholeFile(marks), "tiering_id=9 link=0 mode=1 flags=1 eid=E1\n");
}

// Each row must end the process with exit code 2 and nothing on stdout, so that a script waiting
// for port lines does not mistake a refusal for a start.
TEST(ClusterSimProcessTest, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--client", "0"},
      {"--mds"},
      {"--mds", "70000"},
      {"--mds", "12x"},
      {"--mds", "0", "--mds", "0"},
      {"--mgr", "0", "--cluster", "a", "--cluster", "b"},
      {"--mgr", "0", "--request-log", ""},
      {"--mgr", "0", "--qos-result", "2129"},
      {"--mgr", "0", "--qos-result", "x:37"},
      {"--mgr", "0", "--qos-result", "2129:37x"},
      {"--mgr", "0", "--tiering-result", "1"},
      {"--mgr", "0", "--tiering-result", "x:7"},
      {"--mgr", "0", "--dir-tiering-log", ""},
      {"--mgr", "0", "--dir-tiering-log", "a", "--dir-tiering-log", "b"},
      {"--mgr", "0", "--fault", "2127:explode"},
      {"--mgr", "0", "--fault", "70000:close"},
      {"--mgr", "0", "--qos-sla", "/a:1,2,3"},
      {"--mgr", "0", "--qos-sla", "1,2,3,4,5,6,7"},
  };
  for (const auto& args : cases) {
    std::string text;
    for (const auto& arg : args) text += arg + " ";
    SCOPED_TRACE(text);
    SimProcess proc(args);
    ASSERT_TRUE(proc.started());
    EXPECT_EQ(proc.WaitExit(), 2);
    // The child has already ended, so this meets the end of the pipe at once; the 100 ms are only
    // a bound.
    EXPECT_EQ(proc.ReadLine(100), "");
  }
  // A description that cannot be read is an error of the run, not of the
  // command line.
  SimProcess missing({"--mgr", "0", "--cluster", "/nonexistent/cluster.txt"});
  ASSERT_TRUE(missing.started());
  EXPECT_EQ(missing.WaitExit(), 1);
}

}  // namespace
