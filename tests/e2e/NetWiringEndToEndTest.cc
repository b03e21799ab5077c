// The network settings of the running daemon reach its sockets and
// connection pools: the connect time-out and the keep-alive idle time that
// the master hands out, the UDP receive buffer, the network filter file and
// the network planes. The stand-in is the master and a storage server whose
// NICs are loopback addresses served as the cluster file says; it records
// the address every request reached.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace net_wiring_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// The first requests to the storage server follow its listing within a few
// seconds; the bound leaves room for a loaded machine.
constexpr milliseconds kSeenLimit(30000);
constexpr uint16_t kOssPort = 7301;
constexpr uint16_t kAgentUdpPort = 7333;

// The storage server 21 with `nics` (lines "nic 21 ...") in this order.
std::string OssCluster(const std::vector<std::string>& nics) {
  std::string text = "node mgr 1 mgr01 mgr\nnode oss 21 oss21 oss\n";
  for (const std::string& nic : nics) text += "nic 21 " + nic + "\n";
  return text + "version 21 7.3.0.1.0.sim\n";
}

// The whole line of `log` that holds `text`, "" when none does.
std::string LineWith(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const size_t start = log.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  const size_t end = log.find('\n', at);
  return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class NetWiringEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (!started_) return;
    agent_.Signal(SIGTERM);
    ASSERT_TRUE(agent_.Wait(kExitLimit));
    EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  }

  // The stand-in as master (UDP 7000) and as the storage server on kOssPort
  // with the cluster `cluster` and `sim_extra`, then the agent with
  // `agent_extra`; false when the agent did not come up.
  bool Start(const std::string& cluster, const std::vector<std::string>& sim_extra,
             const std::vector<std::string>& agent_extra) {
    std::vector<std::string> sim_args = {"--mgr",     "0",
                                         "--mgr-udp", "7000",
                                         "--oss",     std::to_string(kOssPort),
                                         "--cluster", agent_.Dir().Write("cluster.txt", cluster),
                                         "--addr-log", agent_.Dir().File("addr.log")};
    sim_args.insert(sim_args.end(), sim_extra.begin(), sim_extra.end());
    agent_.WithClusterSim(sim_args);
    std::vector<std::string> args = {"log_level=4"};
    args.insert(args.end(), agent_extra.begin(), agent_extra.end());
    agent_.Start(agent_.Args(args));
    started_ = true;
    return agent_.WaitForLog("Joining modules", kStartLimit);
  }

  // Requests the storage server received at `ip` so far.
  size_t OssRequestsAt(const std::string& ip) const {
    std::istringstream lines(ReadWholeFile(agent_.Dir().File("addr.log")));
    const std::string reached = ip + ":" + std::to_string(kOssPort);
    size_t count = 0;
    for (std::string type, role, at; lines >> type >> role >> at;) {
      if (role == "oss" && at == reached) ++count;
    }
    return count;
  }

  // Waits (bounded) until the storage server received a request at `ip`.
  bool WaitForOssRequestAt(const std::string& ip) const {
    return WaitUntil([&] { return OssRequestsAt(ip) != 0; }, kSeenLimit);
  }

  AgentProcess agent_;
  bool started_ = false;
};

// The master hands out 300 ms. The storage server's first NIC never answers
// a connect: the agent gives it up after the master's 300 ms, not after the
// built-in 5000 ms, and reaches the server over its second NIC.
TEST_F(NetWiringEndToEndTest, TheMastersConnectTimeOutEndsAConnectThatIsNeverAnswered) {
  ASSERT_TRUE(Start(OssCluster({"127.0.0.5 tcp up unanswered", "127.0.0.1 tcp up"}),
                    {"--config", "timeout_sock_conn_ms=300"}, {}))
      << agent_.Stderr() << agent_.Log();
  // The pool's line; the NIC detector's later probes of the pair have a
  // time-out of their own.
  const std::string failed = "protocol=tcp err=<Timeout(timeo=";
  ASSERT_TRUE(agent_.WaitForLog(failed, kSeenLimit)) << agent_.Log();
  const std::string log = agent_.Log();
  const std::string line = LineWith(log, failed);
  EXPECT_NE(line.find("Timeout(timeo=300ms) connecting to: "), std::string::npos) << line;
  EXPECT_NE(line.find("127.0.0.5"), std::string::npos) << line;
  EXPECT_EQ(log.find("timeo=5000ms"), std::string::npos) << log;
  EXPECT_TRUE(WaitForOssRequestAt("127.0.0.1")) << agent_.Log();
}

// The keep-alive timer of an established connection shows the idle time the
// master handed out (600 s), far beyond the built-in 3 s. The agent's own
// sockets are read from its network namespace's table, read-only.
TEST_F(NetWiringEndToEndTest, TheMastersKeepAliveIdleTimeReachesTheConnections) {
  ASSERT_TRUE(Start(OssCluster({"127.0.0.1 tcp up"}), {"--config", "tcp_keep_idle_secs=600"}, {}))
      << agent_.Stderr() << agent_.Log();
  ASSERT_TRUE(WaitForOssRequestAt("127.0.0.1")) << agent_.Log();
  const long ticks_per_sec = sysconf(_SC_CLK_TCK);
  char oss_port[8];
  std::snprintf(oss_port, sizeof oss_port, ":%04X", unsigned{kOssPort});
  // Keep-alive timers (timer kind 2) of the established connections to the
  // storage server's port, in seconds to expiry.
  auto keepalive_secs = [&] {
    std::vector<long> found;
    std::istringstream table(ReadWholeFile("/proc/" + std::to_string(agent_.Pid()) + "/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer)) continue;
      if (state != "01" || remote.size() < 5 || remote.substr(remote.size() - 5) != oss_port) continue;
      if (timer.rfind("02:", 0) != 0) continue;
      found.push_back(std::stol(timer.substr(3), nullptr, 16) / ticks_per_sec);
    }
    return found;
  };
  std::vector<long> timers;
  ASSERT_TRUE(WaitUntil(
      [&] {
        timers = keepalive_secs();
        return !timers.empty();
      },
      kSeenLimit))
      << ReadWholeFile("/proc/" + std::to_string(agent_.Pid()) + "/net/tcp");
  for (long secs : timers) {
    EXPECT_GT(secs, 10) << "a keep-alive timer due within the built-in 3 s idle time";
    EXPECT_LE(secs, 600);
  }
}

// tcp_buf_size 300000: every UDP socket of the agent's port is raised to it
// (the kernel reports twice the half asked for), not to the built-in 4 MiB.
TEST_F(NetWiringEndToEndTest, UdpSocketsTakeTheConfiguredBufferSize) {
  ASSERT_TRUE(Start(OssCluster({"127.0.0.1 tcp up"}), {},
                    {"tcp_buf_size=300000", "conn_agent_port_udp=" + std::to_string(kAgentUdpPort)}))
      << agent_.Stderr() << agent_.Log();
  const std::string command = "nsenter -t " + std::to_string(agent_.Pid()) + " -U -n ss -uanmH 'sport = :" +
                              std::to_string(kAgentUdpPort) + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  std::vector<std::string> buffers;
  for (size_t at = out.find("skmem:(r"); at != std::string::npos; at = out.find("skmem:(r", at + 1)) {
    const size_t rb = out.find(",rb", at);
    if (rb == std::string::npos) break;
    buffers.push_back(out.substr(rb + 3, out.find(',', rb + 3) - rb - 3));
  }
  ASSERT_FALSE(buffers.empty()) << out;
  for (const std::string& size : buffers) EXPECT_EQ(size, "300000") << out;
}

// The filter file admits only 127.0.0.3: the storage server's first NIC,
// 127.0.0.2, which listens and answers, is never connected to.
TEST_F(NetWiringEndToEndTest, AFilterFileThatLeavesOutANicMeansNoConnectToIt) {
  const std::string filter = agent_.Dir().Write("net-filter", "# the second NIC only\n127.0.0.3/32\n");
  ASSERT_TRUE(Start(OssCluster({"127.0.0.2 tcp up", "127.0.0.3 tcp up"}), {}, {"conn_subnet_filter_file=" + filter}))
      << agent_.Stderr() << agent_.Log();
  EXPECT_TRUE(agent_.WaitForLog("net_filter=1", kStartLimit)) << agent_.Log();
  ASSERT_TRUE(WaitForOssRequestAt("127.0.0.3")) << agent_.Log();
  EXPECT_EQ(OssRequestsAt("127.0.0.2"), 0u) << ReadWholeFile(agent_.Dir().File("addr.log"));
}

// One network plane holds the agent's NICs (10.9.2.3 and the veth pair's
// link-local IPv6 addresses); the storage server's first NIC, 127.0.0.2, lies
// in none, so no local NIC may reach it and the pool takes the second,
// loopback, which every plane holds.
TEST_F(NetWiringEndToEndTest, PoolsReachAPeerNicOnlyFromALocalNicOfItsPlane) {
  const std::string planes = agent_.Dir().Write(
      "planes.yaml",
      "net_configs:\n  - net_name: front\n    cidr:\n      ipv4: 10.9.2.0/24\n      ipv6: fe80::/10\n");
  ASSERT_TRUE(Start(OssCluster({"127.0.0.2 tcp up", "127.0.0.1 tcp up"}), {}, {"cidr_priority_file=" + planes}))
      << agent_.Stderr() << agent_.Log();
  ASSERT_TRUE(WaitForOssRequestAt("127.0.0.1")) << agent_.Log();
  EXPECT_EQ(OssRequestsAt("127.0.0.2"), 0u) << ReadWholeFile(agent_.Dir().File("addr.log"));
}

}  // namespace
}  // namespace net_wiring_end_to_end_test
