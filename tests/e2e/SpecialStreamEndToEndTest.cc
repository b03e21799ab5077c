// One request over both network planes of the management node: the stand-in
// as the management server on an address in each of two CIDRs of the
// network-plane file (its NIC lines), inside a network namespace that each
// test makes for a child process with a veth pair carrying the two
// addresses. The child sends and reports; the test judges the report.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterFile.h"
#include "cluster-sim/SimClusterState.h"
#include "common/config/AbstractConfig.h"
#include "common/toolkit/StringTk.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Worker.h"
#include "net/rpc/MsgTk.h"
#include "net/sock/NetFilter.h"
#include "net/sock/SocketTestSupport.h"
#include "net/sock/SocketTk.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeEnv.h"
#include "support/AgentProcess.h"
#include "support/ChildReport.h"
#include "support/TempDir.h"
#include "support/LoopbackNodeEnv.h"

namespace special_stream_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kChildLimit(120000);
constexpr int32_t kRefusedCode = LormErr_InternalError;

const char kPlaneFile[] =
    "net_configs:\n"
    "  - net_name: front\n"
    "    cidr:\n"
    "      ipv4: 10.9.1.0/24\n"
    "  - net_name: back\n"
    "    cidr:\n"
    "      ipv4: 10.9.2.0/24\n";

bool WriteProcFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Moves the (single-threaded) calling child into new user and network
// namespaces as their root, and gives it 10.9.1.1 on v0 and 10.9.2.1 on v1.
std::string EnterPlanesNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return "unshare failed";
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "id maps failed";
  }
  const int rc = std::system(
      "ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.9.1.1/24 dev v0 && "
      "ip addr add 10.9.2.1/24 dev v1 && ip link set v0 up && ip link set v1 up");
  return rc == 0 ? "" : "network setup failed";
}

NicAddress PlaneTcpNic(const char* ip, const char* name) {
  NicAddress nic;
  SocketTk::IpstrToAddr(ip, &nic.ip);
  nic.type = NICADDRTYPE_STANDARD;
  nic.state.store(NICSTATE_UP);
  nic.SetName(name);
  return nic;
}

// The CIDR table of the network-plane file, looked up as the daemon does,
// and the agent's NIC in each plane; channels bind to the plane's NIC.
class PlaneFileNodeEnv : public LoopbackNodeEnv {
 public:
  explicit PlaneFileNodeEnv(const std::string& plane_file) {
    ICommonConfig::CidrInfoMap networks;
    AbstractConfig::InitCidrInfo(plane_file, networks, names_);
    for (const auto& [name, cidrs] : networks) {
      auto filter = std::make_shared<NetFilter>();
      filter->ParsefilterList(std::list<std::string>{cidrs.first});
      planes_[name] = filter;
    }
  }
  PoolSettings Settings() const override {
    PoolSettings s;
    s.enable_multi_channel = true;
    return s;
  }
  NicAddressListPtr local_nic_list() const override { return nics_; }
  std::string QueryCidrByIp(const IpAddr& ip) const override {
    for (const auto& [name, filter] : planes_) {
      if (filter->IsContained(ip)) return name;
    }
    return "";
  }
  // The position of the name in the file.
  int CidrToId(const std::string& cidr) const override {
    std::vector<std::string> names;
    StringTk::explode(names_, ',', &names);
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == cidr) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::string names_;
  std::map<std::string, std::shared_ptr<NetFilter>> planes_;
  NicAddressListPtr nics_ = std::make_shared<NicAddressList>(
      NicAddressList{PlaneTcpNic("10.9.1.1", "v0"), PlaneTcpNic("10.9.2.1", "v1")});
};

struct PlaneScenario {
  // The mode of the back plane's NIC line ("" listens).
  std::string back_mode;
  int32_t front_result = 0;
  int32_t back_result = 0;
};

// Runs one SendReq over "front,back" in the namespace. The report: the
// result, the requesters' addresses the stand-in saw per plane, then the
// log -- lines "result=", "front=", "back=", "log=".
std::string RunPlanes(const PlaneScenario& scenario) {
  const std::string entered = EnterPlanesNamespace();
  if (!entered.empty()) return "\nsetup=" + entered;
  TempDir dir;
  socktest::LogCapture log;
  PlaneFileNodeEnv env(dir.Write("net_plane.yaml", kPlaneFile));
  sim::ClusterSim cluster;
  const uint16_t port = cluster.Listen(sim::SimRole::kMgr);
  std::string error;
  auto desc = sim::ParseClusterDesc("node mgr 1 mgr01 mgr\nnic 1 10.9.1.1 tcp up\nnic 1 10.9.2.1 tcp up " +
                                        scenario.back_mode + "\n",
                                    [&](sim::SimRole role) { return cluster.Port(role); }, &error);
  if (!desc) return "\nsetup=" + error;
  sim::SimClusterState state;
  state.Set(*desc);
  state.Install(cluster);
  cluster.SetOsdStateResult("10.9.1.1", scenario.front_result);
  cluster.SetOsdStateResult("10.9.2.1", scenario.back_result);

  auto node = std::make_shared<Node>(
      env, "mgr01", 1, 0, port, NicAddressList{PlaneTcpNic("10.9.1.1", "v0"), PlaneTcpNic("10.9.2.1", "v1")}, nullptr);
  node->node_type = NODETYPE_Mgmt;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < 2; ++i) {
    workers.push_back(std::make_unique<Worker>("plane" + std::to_string(i), queue, QueueWorkType_DIRECT));
    workers.back()->SetBufferLengths(65536, 65536, 0);
    workers.back()->Start();
  }
  SimpleMsg req(sim::kSimOsdStateReqType);
  const unsigned result = mc::MsgTk::SendReq(node, &req, sim::kSimOsdStateRespType, "front,back", queue.get());
  const std::string log_at_return = log.Log();

  // A work still waiting on a silent plane ends once the address stops
  // being served: its stream breaks and its retry is refused.
  if (!scenario.back_mode.empty()) {
    auto quiet = sim::ParseClusterDesc("node mgr 1 mgr01 mgr\nnic 1 10.9.1.1 tcp up\nnic 1 10.9.2.1 tcp up refuse\n",
                                       [&](sim::SimRole role) { return cluster.Port(role); }, &error);
    if (quiet) state.Set(*quiet);
  }
  for (auto& w : workers) w->TerminateAndWake();
  std::string joined = "yes";
  for (auto& w : workers) {
    if (!w->TimedJoin(60000)) joined = "no";
  }
  std::ostringstream out;
  out << "\nresult=" << result << "\njoined=" << joined << "\n";
  for (const auto& r : cluster.Requests(sim::kSimOsdStateReqType)) {
    out << (r->local_ip == "10.9.1.1" ? "front=" : "back=") << r->peer.substr(0, r->peer.find(':')) << "\n";
  }
  out << "log_at_return=" << log_at_return << "\nlog=" << log.Log();
  // The pools and the stand-in end before the namespace's last process.
  node.reset();
  cluster.Stop();
  return out.str();
}

// The value of `key` in a report whose fields each start a line.
std::string Field(const std::string& report, const std::string& key) {
  const size_t at = report.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

class SpecialStreamEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
};

TEST_F(SpecialStreamEndToEndTest, EachPlaneIsReachedFromItsOwnNicAndAnAcceptFromEitherDecides) {
  struct Case {
    int32_t front;
    int32_t back;
    unsigned result;
  };
  const Case cases[] = {
      {0, kRefusedCode, 0},
      {kRefusedCode, 0, 0},
      {kRefusedCode, kRefusedCode, static_cast<unsigned>(kRefusedCode)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.front) + "/" + std::to_string(c.back));
    const std::string report = RunInChild([&] { return RunPlanes(PlaneScenario{"", c.front, c.back}); }, kChildLimit);
    ASSERT_EQ(Field(report, "setup"), "") << report;
    EXPECT_EQ(Field(report, "result"), std::to_string(c.result)) << report;
    EXPECT_EQ(Field(report, "joined"), "yes");
    // Each plane's request came from the agent's NIC of that plane.
    EXPECT_EQ(Field(report, "front"), "10.9.1.1") << report;
    EXPECT_EQ(Field(report, "back"), "10.9.2.1") << report;
    if (c.back != 0) {
      EXPECT_NE(report.find("Mgr node can't accept osd state cidr=back result=" + LormErrToStr(c.back)),
                std::string::npos)
          << report;
    }
  }
}

TEST_F(SpecialStreamEndToEndTest, ASilentPlaneLeavesTheResultToTheOtherAndItsWorkGoesOn) {
  const std::string report =
      RunInChild([] { return RunPlanes(PlaneScenario{"silent", kRefusedCode, 0}); }, kChildLimit);
  ASSERT_EQ(Field(report, "setup"), "") << report;
  EXPECT_EQ(Field(report, "result"), std::to_string(kRefusedCode)) << report;
  EXPECT_EQ(Field(report, "front"), "10.9.1.1") << report;
  // Nothing was read on the silent plane, and its work had not given up
  // when the call returned.
  EXPECT_EQ(Field(report, "back"), "");
  const std::string at_return = report.substr(0, report.find("\nlog="));
  EXPECT_EQ(at_return.find("cidr=back err="), std::string::npos) << report;
  EXPECT_EQ(Field(report, "joined"), "yes");
  EXPECT_NE(report.find("Failed to send peer=mgr.mgr01.1 cidr=back err="), std::string::npos) << report;
}

}  // namespace
}  // namespace special_stream_end_to_end_test
