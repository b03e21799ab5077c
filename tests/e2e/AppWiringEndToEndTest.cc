// What the application hands its parts, seen through the real daemon and
// the stand-in cluster in their namespaces: a storage server the master
// stops listing takes its OSDs out of the OSD listing with it, even while
// the master refuses the OSD mapping; a management address list from the
// master replaces cluster_addr, and a heartbeat from a newly listed
// management server is then taken; max_high_res_stats_num bounds a
// server's request series; an import into a project over its inode quota
// makes no directory; and a SIGTERM logs the detectors' stop lines, after a
// start that began the API server between the IO-statistics requestor and
// the S3 event receiver, ahead of the detectors.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "e2e/NamespaceSocket.h"
#include "e2e/RequestLogFile.h"
#include "e2e/SeededBucketTest.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/nodes/GetAllMgrIpRespMsg.h"
#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/msg/MsgFrame.h"
#include "proto/acl.pb.h"
#include "proto/bucketlink.pb.h"
#include "proto/listosds.grpc.pb.h"
#include "proto/mdsoverview.grpc.pb.h"
#include "support/WaitUntil.h"

namespace app_wiring_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(20000);
constexpr milliseconds kStep(200);
constexpr uint16_t kAgentUdpPort = 7003;
constexpr uint16_t kMgrUdpPort = 7000;

// Sends `frame` to the agent's UDP port on loopback from `from`:`port`
// (0: an ephemeral port) inside the agent's namespace.
bool SendDatagram(pid_t agent, const char* from, uint16_t port, const std::vector<char>& frame) {
  int fd = UdpSocketInNamespace(agent, from, port);
  if (fd < 0) return false;
  const bool sent = SendToLoopback(fd, kAgentUdpPort, frame);
  close(fd);
  return sent;
}

// A heartbeat of management server `id` (not the master) at 127.0.0.`d`.
std::vector<char> MgrHeartbeat(uint32_t id, uint8_t d) {
  HeartbeatMsg hb;
  hb.feature_flags = HeartbeatMsg::kIpv6Nics | HeartbeatMsg::kWithVersion;
  hb.node_type = 4;
  hb.node_id = id;
  hb.node_name = "mgr0" + std::to_string(id);
  hb.version_text = "7.3.0.1.20261215.sim";
  hb.version_word = 0x04070300;
  hb.is_master = false;
  hb.udp_port = kMgrUdpPort;
  hb.tcp_port = 1;
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, d);
  nic.SetName("lo");
  hb.nic_list.push_back(nic);
  return MsgLib::CreateMsgBuf(hb);
}

// --- A storage server the master stops listing ---------------------------

const char kTwoStorageServers[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
node oss 22 oss22 oss
mds-state 11 0 0
osd 101 21 0 0
osd 102 22 0 0
pool 1 default 101,102 - -
osd-size 101 2147483648 1073741824 2097152 1048576
osd-size 102 3221225472 1610612736 1048576 524288
)";

// oss 22 is gone, and the master no longer hands out its OSD mapping: only
// the store's removal can take OSD 102 out of the agent's map.
const char kStorageServerDropped[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
mds-state 11 0 0
osd 101 21 0 0
pool 1 default 101 - -
osd-size 101 2147483648 1073741824 2097152 1048576
refuse-osd-mappings
)";

class AppWiringEndToEndTest : public AgentApiTest {
 protected:
  // The OSD ids ListOsds lists for storage targets, with its code and text.
  struct Listing {
    uint32_t code = 0;
    std::string text;
    std::vector<uint32_t> osds;
  };
  Listing ListStorageOsds() {
    PaskAgent::ListOsdsRequest request;
    request.set_osd_type(PaskAgent::OsdInfo::OSS);
    PaskAgent::ListOsdsResponse response;
    grpc::Status status = PaskAgent::ListOsds::NewStub(channel_)->ListOsds(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    Listing listing{response.result().error_code(), response.result().result(), {}};
    for (const auto& row : response.osd_info_list()) listing.osds.push_back(row.osd_id());
    return listing;
  }
};

TEST_F(AppWiringEndToEndTest, AStorageServerTheMasterDropsTakesItsOsdsWithIt) {
  if (!StartAgent(kTwoStorageServers, "Nodes added. added_node_count=2, node_type=oss", {"--oss", "0"})) return;
  Listing before = ListStorageOsds();
  ASSERT_EQ(before.code, 0u) << before.text << agent_.Log();
  ASSERT_EQ(before.osds, (std::vector<uint32_t>{101, 102}));

  agent_.Dir().Write("cluster.txt", kStorageServerDropped);
  // Asked until the node-list refresh dropped oss 22 (bounded). An OSD left
  // mapped to the dropped node fails the listing ("Unknown osd id").
  Listing after;
  (void)WaitUntil(
      [&] {
        after = ListStorageOsds();
        return after.code == 0 && after.osds.size() == 1;
      },
      kLogLimit, kStep);
  EXPECT_EQ(after.code, 0u) << after.text << agent_.Log();
  EXPECT_EQ(after.osds, (std::vector<uint32_t>{101})) << agent_.Log();
}

// --- Management address lists ---------------------------------------------

TEST_F(AppWiringEndToEndTest, AnAddressListFromTheMasterLetsItsNewServerIn) {
  if (!StartAgent("node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n", "Nodes added. added_node_count=1, node_type=mds",
                  {}, {"log_level=4"})) {
    return;
  }
  const std::string refused = "Refused heartbeat from an untrusted address. from=127.0.0.2";
  const std::string taken = "source=127.0.0.2";
  // Not a configured management address yet.
  ASSERT_TRUE(SendDatagram(agent_.Pid(), "127.0.0.2", kMgrUdpPort, MgrHeartbeat(2, 2)));
  ASSERT_TRUE(agent_.WaitForLog(refused, kLogLimit)) << agent_.Log();

  GetAllMgrIpRespMsg list;
  list.all_addresses = "127.0.0.1,127.0.0.2";
  ASSERT_TRUE(SendDatagram(agent_.Pid(), "127.0.0.1", 0, MsgLib::CreateMsgBuf(list)));
  EXPECT_TRUE(agent_.WaitForLog("Replaced the management addresses. old=127.0.0.1 new=127.0.0.1,127.0.0.2", kLogLimit))
      << agent_.Log();

  ASSERT_TRUE(SendDatagram(agent_.Pid(), "127.0.0.2", kMgrUdpPort, MgrHeartbeat(2, 2)));
  EXPECT_TRUE(agent_.WaitForLog(taken, kLogLimit)) << agent_.Log();
  EXPECT_EQ(agent_.LogCount(refused), 1u);
}

// --- The bound of the sample lists -----------------------------------------

TEST_F(AppWiringEndToEndTest, MaxHighResStatsNumBoundsARequestSeries) {
  // Fifteen samples two seconds apart: a list bounded at 10 keeps the newest
  // ten.
  std::string stats = "server-stats 11 1,2,3 1000,400,50,20";
  for (int i = 1; i <= 15; ++i) stats += " sample=" + std::to_string(i * 2000) + ",1,2," + std::to_string(i) + ",0";
  const std::string cluster = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 own\n" + stats + "\n";
  if (!StartAgent(cluster, "Nodes added. added_node_count=1, node_type=mds", {},
                  {"query_interval=1", "max_high_res_stats_num=10"})) {
    return;
  }
  auto overview = PaskAgent::MdsOverview::NewStub(channel_);
  PaskAgent::MdsOverviewResponse response;
  // Asked until the first pass brought its samples (bounded).
  (void)WaitUntil(
      [&] {
        response.Clear();
        PaskAgent::MdsOverviewRequest request;
        const bool answered = overview->MdsOverview(Context().get(), request, &response).ok();
        EXPECT_TRUE(answered);
        return !answered || response.value().work_requests_size() > 0;
      },
      kLogLimit, kStep);
  std::vector<uint64_t> values;
  for (const auto& sample : response.value().work_requests()) values.push_back(sample.value());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<uint64_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15})) << response.DebugString();
}

// --- The stop lines and the start order -----------------------------------

TEST_F(AppWiringEndToEndTest, TheApiStartsInItsPlaceAndTheDetectorsLogTheirStop) {
  if (!StartAgent("node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n", "Nodes added. added_node_count=1, node_type=mds",
                  {}, {"log_level=5"})) {
    return;
  }
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit)) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  const std::string log = agent_.Log();
  EXPECT_EQ(agent_.LogCount("Nic detector stopped"), 1u) << log;
  EXPECT_EQ(agent_.LogCount("Socket conn detector stopped"), 1u) << log;

  // The main thread logs each start before the thread runs, in the fixed
  // order of the modules: the API after the node list, the core
  // synchroniser and the I/O statistics, the detectors last. The three task
  // engines share a name: the project-quota engine starts after the recycle
  // loop, the tiering and bucket-link engines after the network check is
  // queued, before the detectors.
  const std::string marker = "Start normal thread ";
  std::vector<std::string> order;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    order.push_back(log.substr(from, log.find('\n', from) - from));
  }
  const std::vector<std::string> modules = {"nodelist",     "coresync",     "datareqio",  "grpcserver",
                                            "webserver",    "SlaData",      "s3link_loop", "s3link_hb",
                                            "recycle_loop", "taskengine",   "taskengine", "taskengine",
                                            "NicDetectorV2", "SocketConnDetector"};
  std::vector<std::string> seen;
  for (const std::string& name : order) {
    if (std::find(modules.begin(), modules.end(), name) != modules.end()) seen.push_back(name);
  }
  EXPECT_EQ(seen, modules) << log;
}

// --- An import into a project over its inode quota -------------------------

// The seeded cluster with the link directory in project 7, which the master
// lists as over its inode quota.
const char kOverQuotaCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
osd 1 21 0 0
osd 2 21 0 0
bucket 1 src http://127.0.0.1:9556 ak sk
bucket 2 dst http://127.0.0.1:9556 ak sk
entry dir /imp 11 osds=1,2 count=2 project=7
over-inode-quota 7
link-agent 513
)";

class OverQuotaImportTest : public seeded_bucket_test::SeededBucketTest {};

TEST_F(OverQuotaImportTest, AnImportIntoAProjectOverItsInodeQuotaMakesNoDirectory) {
  const std::string requests = agent_.Dir().File("requests.log");
  if (!Start({"--request-log", requests}, kOverQuotaCluster, {"log_level=4"})) return;
  // Two downloads of the over-quota list: the first one was applied.
  ASSERT_TRUE(WaitUntil([&] { return LoggedRequests(requests, 2119) >= 2; }, kLogLimit, kStep)) << agent_.Log();

  seeded_bucket_test::LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  seeded_bucket_test::LinkReply import = Ask(
      "ImportBucketLink", R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META_DATA"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  // The seeded objects "dir/..." need a directory below /imp.
  EXPECT_TRUE(agent_.WaitForLog("Failed to create dir=/imp/dir parent_mds=11 project_id=7 err=", kLogLimit))
      << agent_.Log();
  PaskAgent::StatBucketLinkResponse ended;
  (void)WaitUntil(
      [&] {
        ended = Stat(1);
        return ended.state() != "New" && ended.state() != "Importing";
      },
      seeded_bucket_test::kJobLimit, kStep);
  EXPECT_NE(ended.state(), "Importing") << agent_.Log();
  // A rule listing after the end: once its request is in the stand-in's
  // log, so is every request of the import, which came before it.
  const size_t listings = LoggedRequests(requests, ListClientAccessMapMsg::kType);
  (void)ApiCall<PaskAgent::ListAclResponse>("PaskAgent.Acl/ListAcl", R"({"path":"/imp"})");
  ASSERT_TRUE(
      WaitUntil([&] { return LoggedRequests(requests, ListClientAccessMapMsg::kType) > listings; }, kLogLimit, kStep))
      << agent_.Log();
  EXPECT_EQ(LoggedRequests(requests, 2001), 0u) << agent_.Log();
}

}  // namespace
}  // namespace app_wiring_end_to_end_test
