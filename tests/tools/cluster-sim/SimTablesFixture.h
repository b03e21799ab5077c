// The fixture of the stand-in's table tests: an in-process stand-in with the
// project's catalogue and a SimClusterState installed (so its tiering and
// link tables answer), reached as master management node with the agent's
// own request exchange (MsgLib::SendReq) or the retrying sender (RPC).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/MsgLib.h"
#include "net/rpc/RPC.h"
#include "net/rpc/RpcTestSupport.h"
#include "nodes/sync/SyncTestSupport.h"

namespace simtest {

class SimTablesFixture : public testing::Test {
 protected:
  SimTablesFixture() {
    state_.Install(cluster_);
    node_ = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
    master_.node = node_;
    map_.app = &master_;
  }
  // The handlers use the state: its connections end first.
  ~SimTablesFixture() override { cluster_.Stop(); }

  // One exchange with the stand-in, expecting the answer type after the
  // request's; the context holds the answer (null after a failure).
  MsgLib::RpcCtx Ask(NetMessage& req) {
    return MsgLib::SendReq(*node_, &req, req.msg_type + 1u, RpcTimeoutCfg{5000, false, true});
  }

  template <typename Resp>
  static const Resp* As(const MsgLib::RpcCtx& ctx) {
    return dynamic_cast<const Resp*>(ctx.resp_msg);
  }

  // A retrying sender to the master without pauses between tries.
  template <typename Resp>
  std::unique_ptr<RPC<Resp>> Rpc(int resp_type) {
    auto rpc = std::make_unique<RPC<Resp>>(map_, resp_type, RpcClock::NeverAborted());
    rpc->retry_enabled = false;
    rpc->recv_timeout = RpcTimeoutCfg{5000, false, true};
    return rpc;
  }

  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  std::shared_ptr<Node> node_;
  rpctest::FixedMasterMgr master_;
  ClusterMap map_;
};

}  // namespace simtest
