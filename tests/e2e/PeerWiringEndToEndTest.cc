// What the real daemon's connections carry before their first request, read
// back from the stand-in's logs of every frame it received: each new
// connection to a management, metadata or storage server announces the
// agent's own node (PeerInfo, 4011: agent 5.<id>), and with an
// authentication file every one of them starts with the channel
// authentication frame (4007) -- also those of the nodes a DumpInode and a
// tiering listing fetch from the master and use at once.
//
// What cannot be reached from outside is tested in process: the version gate
// of the OSD and node requests (tests/net/rpc: the daemon sends no message
// that the gate can refuse through them) and the local node's in-process
// streams (tests/app: no request of the daemon goes to its own node).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "proto/dumpinode.grpc.pb.h"
#include "proto/tiering.pb.h"
#include "support/WaitUntil.h"

namespace peer_wiring_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(30000);
constexpr milliseconds kLogStep(100);
// The node id of the daemon's local_ip (10.9.2.3: 2 * 255 + 3).
constexpr uint32_t kAgentNodeId = 513;
constexpr uint32_t kAgentNodeType = 5;
constexpr uint16_t kAuthType = 4007;
constexpr uint16_t kPeerInfoType = 4011;
constexpr uint16_t kDebugType = 1029;
constexpr uint16_t kTieringStatType = 1165;

// A master, two metadata servers mirrored as group 1 (master 11) and a
// storage server with one OSD; the entry that a DumpInode by id finds on 11;
// tiering 4 with level counts on the group's master.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node mds 12 mds12 mds
node oss 21 oss21 oss
mds-state 11 0 0
mds-state 12 0 0
osd 101 21 0 0
group mds 1 11 12
bucket 1 b1 http://127.0.0.1:9
bucket 2 b2 http://127.0.0.1:9
tiering 4 /t4 1 2 600 01:00 - state=5 health=0
tiering-level 4 local 0 100 5
entry dir /d 11
)";

// One channel set-up frame: its place on its connection and, for the peer
// information, the node it announced.
struct ChannelFrame {
  unsigned type = 0;
  std::string role;
  unsigned long long conn = 0;
  unsigned index = 0;
  uint32_t node_type = 0;
  uint32_t node_id = 0;
};

class PeerWiringEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& agent_args) {
    requests_ = agent_.Dir().File("requests.txt");
    channels_ = agent_.Dir().File("channels.txt");
    // The statistics poll reaches every metadata and storage server each
    // second.
    std::vector<std::string> args = {"query_interval=1", "log_level=5"};
    args.insert(args.end(), agent_args.begin(), agent_args.end());
    return StartAgent(kCluster, "Nodes added. added_node_count=2, node_type=mds",
                      {"--oss", "0", "--request-log", requests_, "--channel-log", channels_}, args);
  }

  // The frames of each connection, in arrival order.
  std::map<unsigned long long, std::vector<LoggedRequest>> Connections() const {
    std::map<unsigned long long, std::vector<LoggedRequest>> conns;
    for (const LoggedRequest& req : ReadRequestLog(requests_)) conns[req.conn].push_back(req);
    return conns;
  }

  std::vector<ChannelFrame> ChannelFrames() const {
    std::vector<ChannelFrame> frames;
    std::ifstream in(channels_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      ChannelFrame f;
      if (!(fields >> f.type >> f.role >> f.conn >> f.index)) continue;
      if (f.type == kPeerInfoType) fields >> f.node_type >> f.node_id;
      frames.push_back(f);
    }
    return frames;
  }

  // Waits until connections of every role in `roles` carried a request;
  // bounded.
  bool WaitForRoles(const std::set<std::string>& roles) const {
    // The stand-in writes its logs every tenth of a second.
    return WaitUntil(
        [&] {
          std::set<std::string> seen;
          for (const LoggedRequest& req : ReadRequestLog(requests_)) seen.insert(req.role);
          bool all = true;
          for (const std::string& role : roles) all = all && seen.count(role) > 0;
          return all;
        },
        kLogLimit, kLogStep);
  }

  // The connections on which a request of `type` arrived, once at least one
  // did; bounded.
  std::set<unsigned long long> WaitForConnectionsOf(unsigned type) const {
    std::set<unsigned long long> found;
    (void)WaitUntil(
        [&] {
          found.clear();
          for (const LoggedRequest& req : ReadRequestLog(requests_))
            if (req.type == type) found.insert(req.conn);
          return !found.empty();
        },
        kLogLimit, kLogStep);
    return found;
  }

  // The types a connection carried before its first request.
  static std::vector<unsigned> SetUpTypes(const std::vector<LoggedRequest>& frames) {
    std::vector<unsigned> types;
    for (const LoggedRequest& f : frames) {
      if (f.type != 4001 && f.type != kAuthType && f.type != kPeerInfoType) break;
      types.push_back(f.type);
    }
    return types;
  }

  std::string requests_;
  std::string channels_;
};

TEST_F(PeerWiringEndToEndTest, EveryNewConnectionAnnouncesTheAgentsOwnNode) {
  if (!Start({})) return;
  ASSERT_TRUE(WaitForRoles({"mgr", "mds", "oss"})) << agent_.Log();

  std::map<unsigned long long, ChannelFrame> announced;
  for (const ChannelFrame& f : ChannelFrames())
    if (f.type == kPeerInfoType) announced[f.conn] = f;
  const auto conns = Connections();
  ASSERT_FALSE(conns.empty());
  for (const auto& [conn, frames] : conns) {
    SCOPED_TRACE("connection " + std::to_string(conn) + " to " + frames.front().role);
    const std::vector<unsigned> set_up = SetUpTypes(frames);
    // Before its first request, as the last of its set-up frames.
    ASSERT_FALSE(set_up.empty()) << "a request came first";
    EXPECT_EQ(set_up.back(), kPeerInfoType);
    ASSERT_EQ(announced.count(conn), 1u);
    EXPECT_EQ(announced[conn].node_type, kAgentNodeType);
    EXPECT_EQ(announced[conn].node_id, kAgentNodeId);
    // Without an authentication file no connection carries the value.
    for (unsigned type : set_up) EXPECT_NE(type, kAuthType);
  }
}

TEST_F(PeerWiringEndToEndTest, WithAnAuthenticationFileEveryConnectionStartsWithIt) {
  const std::string auth = agent_.Dir().Write("auth.txt", "a shared secret of the cluster\n");
  if (!Start({"conn_auth_file=" + auth})) return;

  // Nodes fetched from the master for one request and used at once.
  PaskAgent::DumpInodeRequest dump;
  dump.set_entry_id("1-2-3");
  dump.set_type(PaskAgent::DumpInodeRequest::MDS);
  PaskAgent::DumpInodeResponse dumped;
  grpc::Status status = PaskAgent::DumpInode::NewStub(channel_)->DumpInode(Context().get(), dump, &dumped);
  ASSERT_TRUE(status.ok()) << status.error_message();
  const std::set<unsigned long long> dump_conns = WaitForConnectionsOf(kDebugType);
  ASSERT_FALSE(dump_conns.empty()) << agent_.Log();

  auto levels = ApiCall<PaskAgent::ListTieringResponse>("PaskAgent.Tiering/ListTiering",
                                                        R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(levels.result().result(), "List tiering successfully.") << agent_.Log();
  const std::set<unsigned long long> tiering_conns = WaitForConnectionsOf(kTieringStatType);
  ASSERT_FALSE(tiering_conns.empty()) << agent_.Log();
  ASSERT_TRUE(WaitForRoles({"mgr", "mds", "oss"})) << agent_.Log();

  const auto conns = Connections();
  for (const auto& [conn, frames] : conns) {
    SCOPED_TRACE("connection " + std::to_string(conn) + " to " + frames.front().role +
                 (dump_conns.count(conn) ? " (DumpInode)" : "") + (tiering_conns.count(conn) ? " (tiering)" : ""));
    const std::vector<unsigned> set_up = SetUpTypes(frames);
    ASSERT_FALSE(set_up.empty());
    EXPECT_EQ(set_up.front(), kAuthType);
    EXPECT_EQ(set_up.back(), kPeerInfoType);
  }
  // The authentication frame is the connection's very first.
  for (const ChannelFrame& f : ChannelFrames()) {
    if (f.type != kAuthType) continue;
    EXPECT_EQ(f.index, 0u) << "connection " << f.conn;
  }
}

}  // namespace
}  // namespace peer_wiring_end_to_end_test
