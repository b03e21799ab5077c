// The daemon takes the clients' SLA answers only from its clients: the
// stand-in lists the client 127.0.0.2, and SLA answers sent to the agent's
// UDP port from 127.0.0.2 and 127.0.0.3 inside the agent's network
// namespace are both logged as received (DBG), the second refused with a
// WARN naming its sender.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/NamespaceSocket.h"
#include "net/messages/stats/SlaMsgs.h"
#include "net/msg/MsgFrame.h"
#include "support/AgentProcess.h"

namespace sla_sender_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRefreshLimit(10000);
constexpr milliseconds kLogLimit(5000);
constexpr uint16_t kAgentUdpPort = 7003;

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node client 31 c31 - 127.0.0.2
)";

// One SLA answer from `from` to the agent's UDP port on loopback; false when
// the socket could not be made or the datagram not sent.
bool SendSlaAnswer(pid_t agent, const char* from) {
  int fd = UdpSocketInNamespace(agent, from);
  if (fd < 0) return false;
  GetSlaInfoRespMsg answer;
  SlaData record;
  record.path = "/data";
  answer.records = {record};
  std::vector<char> frame = MsgLib::CreateMsgBuf(answer);
  const bool sent = SendToLoopback(fd, kAgentUdpPort, frame);
  close(fd);
  return sent;
}

size_t Count(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST(SlaSenderTest, OnlyTheClientsAnswersAreTaken) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  AgentProcess agent;
  agent.Dir().Write("cluster.txt", kCluster);
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--cluster", agent.Dir().File("cluster.txt")});
  agent.Start(agent.Args({"log_level=4"}));
  ASSERT_TRUE(agent.WaitForLog("Found master mgr=mgr01", kStartLimit)) << agent.Stderr() << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=client", kRefreshLimit)) << agent.Log();

  ASSERT_TRUE(SendSlaAnswer(agent.Pid(), "127.0.0.2"));
  ASSERT_TRUE(SendSlaAnswer(agent.Pid(), "127.0.0.3"));
  const std::string refused = "Refused a get sla ack msg from an address of no known client. from=";
  EXPECT_TRUE(agent.WaitForLog("Received a get sla ack msg. from=127.0.0.2", kLogLimit)) << agent.Log();
  EXPECT_TRUE(agent.WaitForLog("Received a get sla ack msg. from=127.0.0.3", kLogLimit)) << agent.Log();
  EXPECT_TRUE(agent.WaitForLog(refused + "127.0.0.3", kLogLimit)) << agent.Log();

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kStartLimit));
  EXPECT_EQ(agent.ExitCode(), 0);
  const std::string log = agent.Log();
  EXPECT_EQ(Count(log, refused), 1u) << log;
  EXPECT_EQ(Count(log, refused + "127.0.0.2"), 0u) << log;
}

}  // namespace
}  // namespace sla_sender_test
