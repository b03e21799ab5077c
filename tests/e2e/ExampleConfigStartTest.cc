// The shipped example files as an operator uses them: copies of both, the
// keys a real start needs uncommented in the copy, and the agent started
// with cfg_file= alone against the stand-in master.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"

namespace example_config_start_test {
namespace {

using std::chrono::milliseconds;

std::string ConfDir() {
  const char* source = std::getenv("LORM_SOURCE_DIR");
  return std::string(source ? source : ".") + "/conf";
}

// `text` with the commented line that starts with `commented` replaced by
// `line`; fails the test when the example has no such line.
std::string Uncomment(std::string text, const std::string& commented, const std::string& line) {
  const size_t at = text.find("\n" + commented);
  EXPECT_NE(at, std::string::npos) << commented;
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, line);
}

TEST(ExampleConfigStartTest, TheAgentStartsFromCopiesOfTheExampleFiles) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  AgentProcess agent;
  const TempDir& dir = agent.Dir();
  const std::string planes = ReadWholeFile(ConfDir() + "/net_plane.yaml.example");
  std::string conf = ReadWholeFile(ConfDir() + "/lorm-agent.conf.example");
  ASSERT_FALSE(planes.empty());
  ASSERT_FALSE(conf.empty());
  // The copy also names the namespace's network, as an operator's names
  // the host's: the pools reach a server only from a local NIC of its plane,
  // and the stand-in's loopback address falls into the plane first by name.
  const std::string planes_copy = dir.Write(
      "net_plane.yaml",
      planes + "  - net_name: agent-test\n    cidr:\n      ipv4: 10.9.2.0/24\n      ipv6: fe80::/10\n");
  conf = Uncomment(conf, "# local_ip =", "local_ip = 10.9.2.3");
  conf = Uncomment(conf, "# cluster_addr =", "cluster_addr = 127.0.0.1");
  conf = Uncomment(conf, "# cidr_priority_file =", "cidr_priority_file = " + planes_copy);
  conf = Uncomment(conf, "# log_file =", "log_file = " + dir.File("agent.log"));
  // The host's subnet filter is not the test's business.
  conf = Uncomment(conf, "# conn_subnet_filter_file =", "conn_subnet_filter_file = ");
  const std::string conf_copy = dir.Write("lorm-agent.conf", conf);

  // The stand-in's configuration of the agent reaches it through the
  // download.
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--config", "log_level=4"});
  agent.Start({"cfg_file=" + conf_copy});
  ASSERT_TRUE(agent.WaitForLog("Grpc server start...", kStartLimit)) << agent.Stderr() << agent.Log();
  EXPECT_TRUE(agent.WaitForLog("Set config key=log_level value=4 err=OK", kStartLimit)) << agent.Log();
  const std::string log = agent.Log();
  for (const std::string& line : {"cfg_file: " + conf_copy, std::string("local_ip: 10.9.2.3"),
                                  "cidr_priority_file: " + planes_copy, std::string("http_port: 8000")})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace example_config_start_test
