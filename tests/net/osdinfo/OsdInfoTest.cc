// Asking a storage server for one OSD's figures, against the stand-in
// cluster: what reaches the server, which figures the caller keeps, and the
// result for each kind of answer.
#include "net/osdinfo/OsdInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/msg/NetMessageEncDec.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"
#include "support/LoopbackNodeEnv.h"

namespace {

using namespace std::chrono_literals;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;

// Bounds the wait at 1500 ms, so the case in which the server never answers still ends.
constexpr RpcTimeoutCfg kShortWait{1500, false, true};

// An answer one byte shorter than the figures need.
class ShortStatRespMsg : public NetMessageEncDec<ShortStatRespMsg> {
 public:
  // Sent under the real answer's type number, so the receiver takes these bytes for a
  // StatOsdPathRespMsg.
  ShortStatRespMsg() : NetMessageEncDec(StatOsdPathRespMsg::kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // 4 + 3 * 8 + 4 + 2 + 1 = 35 bytes, one less than a 4-byte result and four 8-byte figures
    // take.
    ctx % obj->result % obj->a % obj->b % obj->c % obj->d % obj->e % obj->f;
  }

  int32_t result = 0;
  int64_t a = 1, b = 2, c = 3;
  uint32_t d = 4;
  uint16_t e = 5;
  uint8_t f = 6;
};

// The figures are filled in whatever the result, so a failed answer also carries values that the
// caller must not keep. All four differ, which exposes a mix-up between outputs.
std::unique_ptr<NetMessage> Figures(int32_t result) {
  auto resp = std::make_unique<StatOsdPathRespMsg>();
  resp->result = result;
  resp->total_space = 1000;
  resp->free_space = 400;
  resp->total_inodes = 90;
  resp->free_inodes = 30;
  return resp;
}

class OsdInfoTest : public testing::Test {
 protected:
  // The server listens before a test body runs, so Storage has a port to give its nodes.
  OsdInfoTest() { port_ = cluster_.Listen(SimRole::kOss); }

  // Each call builds a new node, so no step inherits the node of an earlier one.
  std::shared_ptr<Node> Storage() {
    auto node = std::make_shared<Node>(node_env_, "s1", 1, 0, port_, LoopbackNodeEnv::LoopbackNics(), nullptr);
    node->node_type = NODETYPE_Storage;
    return node;
  }

  LoopbackNodeEnv node_env_;
  ClusterSim cluster_;
  uint16_t port_ = 0;
};

TEST_F(OsdInfoTest, FiguresAreKeptOnlyFromASuccessfulAnswer) {
  struct Case {
    const char* what;
    std::function<void(ClusterSim&)> script;
    LormErr result;
    bool figures;
  };
  // The server's own error code reaches the caller unchanged, while a short answer and a missing
  // one both come back as LormErr_RpcSendFailed.
  const Case cases[] = {
      {"answer with result 0", [](ClusterSim& c) { c.SetHandler(StatOsdPathMsg::kType, [](auto&) { return Figures(0); }); },
       LormErr_OK, true},
      {"server reports the OSD missing",
       [](ClusterSim& c) { c.SetHandler(StatOsdPathMsg::kType, [](auto&) { return Figures(LormErr_DontExist); }); },
       LormErr_DontExist, false},
      {"answer one byte short",
       [](ClusterSim& c) {
         c.SetHandler(StatOsdPathMsg::kType, [](auto&) { return std::make_unique<ShortStatRespMsg>(); });
       },
       LormErr_RpcSendFailed, false},
      {"no answer", [](ClusterSim& c) { c.SetFault(StatOsdPathMsg::kType, SimFault::NoAnswer()); },
       LormErr_RpcSendFailed, false},
  };
  for (const Case& c : cases) {
    // Removes a fault set by an earlier row, so the rows do not depend on their order.
    cluster_.ClearFaults();
    c.script(cluster_);
    auto node = Storage();
    // No scripted answer contains -1, so an output still holding it was not overwritten with a
    // figure.
    int64_t free_space = -1, total_space = -1, free_inodes = -1, total_inodes = -1;
    EXPECT_EQ(OsdInfo::StatOsdPath(*node, 12, &free_space, &total_space, &free_inodes, &total_inodes, false,
                                   kShortWait),
              c.result)
        << c.what;
    if (c.figures) {
      EXPECT_EQ(free_space, 400) << c.what;
      EXPECT_EQ(total_space, 1000) << c.what;
      EXPECT_EQ(free_inodes, 30) << c.what;
      EXPECT_EQ(total_inodes, 90) << c.what;
    } else {
      EXPECT_EQ(free_space, -1) << c.what;
      EXPECT_EQ(total_space, -1) << c.what;
      EXPECT_EQ(free_inodes, -1) << c.what;
      EXPECT_EQ(total_inodes, -1) << c.what;
    }
  }
}

TEST_F(OsdInfoTest, RequestCarriesTheOsdIdAndTheCallersFlag) {
  cluster_.SetHandler(StatOsdPathMsg::kType, [](auto&) { return Figures(0); });
  for (bool flag : {false, true}) {
    auto node = Storage();
    int64_t figures[4] = {};
    ASSERT_EQ(OsdInfo::StatOsdPath(*node, 513, &figures[0], &figures[1], &figures[2], &figures[3], flag, kShortWait),
              LormErr_OK);
  }
  auto requests = cluster_.Requests(StatOsdPathMsg::kType);
  ASSERT_EQ(requests.size(), 2u);
  // Requests are matched to the loop above by position: the first was sent with the flag off, the
  // second with it on.
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto* req = requests[i]->As<StatOsdPathMsg>();
    ASSERT_NE(req, nullptr) << i;
    // 513 is 0x0201, so cutting it to one byte would give 1 and swapping its bytes 258.
    EXPECT_EQ(req->uint16_value, 513) << i;
    EXPECT_EQ(req->feature_flags, i == 0 ? 0 : 0x1) << i;
  }
}

}  // namespace
