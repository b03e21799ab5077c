// Requests to storage targets, EC group members and metadata nodes against
// the stand-in cluster: target resolution, the state checks that refuse
// before any connection, the one resend, and the collection of EC answers.
#include "net/rpc/TargetedReqs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "RpcTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "nodes/NodeStoreServers.h"

namespace targeted_reqs_test {
namespace {

using rpctest::EchoMsg;
using rpctest::EchoRespMsg;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;

constexpr uint16_t kEcho = 2001;
constexpr uint32_t kEchoResp = 2002;
constexpr uint32_t kStorageNode = 21;
constexpr uint16_t kMirrorGroup = 7;  // master 101, slave 102
constexpr uint16_t kOrphanOsd = 104;  // mapped to a node the store lacks

CombinedOsdState State(OsdReachState reach, OsdConsistencyState consistency) {
  CombinedOsdState s;
  s.reach_state = reach;
  s.consistency_state = consistency;
  return s;
}

// One storage node, number 21, stands behind every OSD except 104, so a request's target is told
// apart by its target_id and not by the server it reached. The members depend on their order: the
// node store takes node_env_ and mirror_ takes the address of osds_, so both must be declared
// after what they refer to.
class TargetedReqsTest : public testing::Test {
 protected:
  TargetedReqsTest() : cluster_(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000}) {
    cluster_.SetHandler(kEcho, [](const SimRequest& req) {
      auto resp = std::make_unique<EchoRespMsg>();
      // Echoing target_id as text lets a test read from the answer which OSD the sender had
      // resolved.
      resp->text = std::to_string(req.msg->target_id);
      return resp;
    });
    port_ = cluster_.Listen(SimRole::kOss);
    EXPECT_TRUE(storage_nodes_.AddNode(rpctest::LoopbackNode(node_env_, NODETYPE_Storage, kStorageNode, port_)));
    // The two lists pair up by position: 101 goes to node 21, and the last entry, 104, goes to
    // node 99, which is never added to the store.
    osds_.SyncOsdsFromLists({101, 102, 103, 105, 106, 107, kOrphanOsd},
                            {kStorageNode, kStorageNode, kStorageNode, kStorageNode, kStorageNode, kStorageNode, 99});
    std::vector<uint16_t> switched;
    mirror_.SyncGroupsFromLists({kMirrorGroup}, {OsdGroup{101, 102}}, 0, {}, switched);
  }

  // Gives a target with the mappings needed for a plain OSD. Tests add a mirror mapper, an EC
  // mapper or a state store to switch on the matching behaviour. The record points into the
  // fixture and must not outlive it.
  ReqRespOsd Osd(uint16_t id) {
    ReqRespOsd osd;
    osd.id = id;
    osd.osd_mapper = &osds_;
    osd.node_store = &storage_nodes_;
    return osd;
  }

  rpctest::RpcNodeEnv node_env_;
  ClusterSim cluster_;
  uint16_t port_ = 0;
  NodeStoreServers storage_nodes_{NODETYPE_Storage, node_env_};
  OsdMapper osds_;
  MirrorMapper mirror_{&osds_, nullptr};
};

// Each case sets up a target, sends one request through SendReqToOsd and checks the error, the
// requests the cluster recorded and the answer. Failures found while resolving or checking state
// expect 0 requests; a failed exchange expects 2, the first try and its resend.
TEST_F(TargetedReqsTest, OsdRequestResolvesChecksStateAndResendsOnce) {
  struct Case {
    const char* what;
    uint16_t id;
    bool by_mirror;
    bool to_slave;
    std::vector<std::pair<uint16_t, CombinedOsdState>> states;  // empty: no state check
    SimFault fault;
    LormErr err;
    size_t requests;
    uint16_t target;  // the target_id the cluster saw
  };
  const auto up_clean = State(OsdReachState_Up, OsdConsistencyState_Clean);
  // Group 7 resolves to 101, or to 102 when to_slave is set. With a state store given, an OSD
  // without a state entry fails in two ways: 150 is in no mapping and is unknown, while 103 is
  // mapped and yields a send failure. Close(1) breaks one exchange, so the resend is answered;
  // Close() breaks both.
  const Case cases[] = {
      {"plain OSD", 101, false, false, {}, {}, LormErr_OK, 1, 101},
      {"mirror slave", kMirrorGroup, true, true, {}, {}, LormErr_OK, 1, 102},
      {"mirror master", kMirrorGroup, true, false, {}, {}, LormErr_OK, 1, 101},
      {"unknown mirror group", 9, true, false, {}, {}, LormErr_UnknownOsd, 0, 0},
      {"up and clean", 101, false, false, {{101, up_clean}}, {}, LormErr_OK, 1, 101},
      {"down is refused", 101, false, false, {{101, State(OsdReachState_Down, OsdConsistencyState_Clean)}}, {},
       LormErr_RpcSendFailed, 0, 0},
      {"mirror member dirty passes", kMirrorGroup, true, false,
       {{101, State(OsdReachState_Pend, OsdConsistencyState_Dirty)}}, {}, LormErr_OK, 1, 101},
      {"mirror member warning is refused", kMirrorGroup, true, false,
       {{101, State(OsdReachState_Pend, OsdConsistencyState_Warning)}}, {}, LormErr_RpcSendFailed, 0, 0},
      {"no state, not mapped", 150, false, false, {{101, up_clean}}, {}, LormErr_UnknownOsd, 0, 0},
      {"no state, mapped", 103, false, false, {{101, up_clean}}, {}, LormErr_RpcSendFailed, 0, 0},
      {"node missing", kOrphanOsd, false, false, {}, {}, LormErr_UknownNode, 0, 0},
      {"one failed exchange, then an answer", 101, false, false, {}, SimFault::Close(1), LormErr_OK, 2, 101},
      {"two failed exchanges", 101, false, false, {}, SimFault::Close(), LormErr_RpcSendFailed, 2, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cluster belongs to the fixture and lives through the whole loop, so a fault or record
    // left from the previous case would distort this one's request count.
    cluster_.ClearFaults();
    cluster_.ClearRecords();
    if (c.fault.kind != SimFault::Kind::kNone) cluster_.SetFault(kEcho, c.fault);
    OsdStateStore states(NODETYPE_Storage);
    for (const auto& [id, state] : c.states) states.AddIfNotExists(id, state);
    ReqRespOsd osd = Osd(c.id);
    // With a mirror mapper set, the id is read as a group number; without one, it is an OSD
    // number.
    if (c.by_mirror) osd.mirror_mapper = &mirror_;
    osd.to_slave = c.to_slave;
    // The store is attached just for cases that list states. An empty store would not mean "no
    // check": an OSD missing from an attached store is refused.
    if (!c.states.empty()) osd.state_store = &states;
    EchoMsg req;
    ReqRespArgs args;
    rpctest::FillArgs(args, req, kEchoResp, RpcTimeoutCfg{2000, false, true});
    const LormErr err = MsgLib::SendReqToOsd(&osd, &args);
    EXPECT_EQ(err, c.err) << LormErrToStr(err);
    // The call finds the node itself and must leave no pointer to it in the record, on success or
    // failure.
    EXPECT_EQ(args.node, nullptr);
    auto seen = cluster_.Requests(kEcho);
    // Fatal on too few records, because seen[0] is read next.
    ASSERT_GE(seen.size(), c.requests);
    if (c.requests) {
      EXPECT_EQ(seen[0]->msg->target_id, c.target);
    }
    // An answer is present exactly when the call reports OK.
    EXPECT_EQ(args.resp_msg != nullptr, c.err == LormErr_OK);
    if (c.err == LormErr_OK) {
      ASSERT_NE(dynamic_cast<EchoRespMsg*>(args.resp_msg), nullptr);
      EXPECT_EQ(dynamic_cast<EchoRespMsg*>(args.resp_msg)->text, std::to_string(c.target));
    }
  }
}

// Sends to the members of one EC group and checks which positions were used, which OSD each
// reached and that the results come back in position order. The master is left out, since the
// request is for the other members.
TEST_F(TargetedReqsTest, EcMembersAreSentFirstThenCollectedInPositionOrder) {
  ECMapper ec;
  // 4 data and 2 parity members; the master is the member at position 1.
  ec.SyncECGroupMapFromLists({3}, {ECGroup{4, 2, 102, {101, 102, 103, 105, 106, 107}}});
  struct Case {
    const char* what;
    ECSendType type;
    int rotation;
    std::vector<int32_t> positions;
    std::vector<uint16_t> targets;
  };
  // Positions 0 to 5 hold 101, 102, 103, 105, 106, 107. The send type picks positions, and the
  // rotation then shifts the member used: position i takes member (i + rotation) % 6. With
  // rotation 2, position 0 reaches 103, position 4 wraps to 101, and position 5 lands on master
  // 102 and is skipped. Rotation 8 acts as 8 % 6 = 2, so the data positions 0 to 3 reach 103, 105,
  // 106 and 107.
  const Case cases[] = {
      {"data members", ECSendType_Data, 0, {0, 2, 3}, {101, 103, 105}},
      {"parity members", ECSendType_Parity, 0, {4, 5}, {106, 107}},
      {"all, rotated by two", ECSendType_All, 2, {0, 1, 2, 3, 4}, {103, 105, 106, 107, 101}},
      {"rotation beyond the width wraps", ECSendType_Data, 8, {0, 1, 2, 3}, {103, 105, 106, 107}},
      {"negative rotation starts at 0", ECSendType_Data, -3, {0, 2, 3}, {101, 103, 105}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The id 3 names the EC group once the EC mapper is set, not an OSD.
    ReqRespOsd osd = Osd(3);
    osd.ec_mapper = &ec;
    EchoMsg req;
    ReqRespArgs args;
    rpctest::FillArgs(args, req, kEchoResp, RpcTimeoutCfg{3000, false, true});
    std::vector<int> prepared;
    std::vector<ECResp> results;
    // The callback runs once for each member sent to; the count is compared below, not the order
    // of the calls.
    MsgLib::SendReqToEcSlaves(&osd, &args, results, c.type, [&](ReqRespArgs*, int index) { prepared.push_back(index); },
                              c.rotation);
    std::vector<int32_t> positions;
    std::vector<uint16_t> targets;
    for (const ECResp& r : results) {
      EXPECT_EQ(r.err, LormErr_OK) << r.index;
      // The index is the position before rotation, which is why it can differ from the place of
      // the answering OSD in the group.
      positions.push_back(r.index);
      auto* resp = dynamic_cast<EchoRespMsg*>(r.args->resp_msg);
      ASSERT_NE(resp, nullptr);
      targets.push_back(static_cast<uint16_t>(std::stoi(resp->text)));
    }
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(targets, c.targets);
    EXPECT_EQ(prepared.size(), c.positions.size());
  }
}

// Covers both ways a group can be unknown: no EC mapper at all, and a mapper without group 3.
// Neither may add a result or send anything, so the record needs no response type or timeout.
TEST_F(TargetedReqsTest, UnknownEcGroupLeavesResultsUntouched) {
  ECMapper ec;
  // The cast gives both list elements the same type; a bare nullptr beside &ec would keep the
  // loop's list type from being deduced.
  for (ECMapper* map : {static_cast<ECMapper*>(nullptr), &ec}) {
    ReqRespOsd osd = Osd(3);
    osd.ec_mapper = map;
    EchoMsg req;
    ReqRespArgs args;
    args.msg = &req;
    std::vector<ECResp> results;
    MsgLib::SendReqToEcSlaves(&osd, &args, results, ECSendType_All, nullptr, 0);
    EXPECT_TRUE(results.empty());
  }
  EXPECT_TRUE(cluster_.Requests(kEcho).empty());
}

// A metadata node that answers "try again" is asked again after a 2-second pause, while a broken
// exchange is resent without one. The fake clock moves forward by the recorded pauses alone, so
// the minute passes without real waiting.
TEST_F(TargetedReqsTest, MetadataNodeTryAgainIsPausedForAboutAMinute) {
  ClusterSim mds(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
  mds.SetFault(kEcho, SimFault::Control(0, ""));
  NodeStoreServers meta_nodes(NODETYPE_Meta, node_env_);
  EXPECT_TRUE(meta_nodes.AddNode(rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 5, mds.Listen(SimRole::kMds))));
  struct Case {
    const char* what;
    SimFault fault;
    LormErr err;
    size_t requests;
    size_t pauses;
  };
  // When request 31 is answered, 30 pauses have added up to 60 s, which is not yet more than 60,
  // so a 31st pause follows. Request 32 comes back at 62 s and ends the retries: 32 requests, 31
  // pauses. With two faults, the third request gets the real answer.
  const Case cases[] = {
      // Pauses until more than 60 s have passed since the start.
      {"always try again", SimFault::Control(0, ""), LormErr_TryAgain, 32, 31},
      {"try again twice", SimFault::Control(0, "", 2), LormErr_OK, 3, 2},
      {"one failed exchange", SimFault::Close(1), LormErr_OK, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mds.ClearFaults();
    mds.ClearRecords();
    mds.SetFault(kEcho, c.fault);
    mds.SetHandler(kEcho, [](const SimRequest&) { return std::make_unique<EchoRespMsg>(); });
    // A new clock per case starts at 0 with no pauses recorded; a shared one would add up the
    // counts of earlier cases.
    rpctest::FakeRpcClock clock;
    ReqRespNode target;
    target.id = 5;
    target.node_store = &meta_nodes;
    EchoMsg req;
    ReqRespArgs args;
    rpctest::FillArgs(args, req, kEchoResp, RpcTimeoutCfg{2000, false, true});
    EXPECT_EQ(MsgLib::SendReqToNode(&target, &args, clock), c.err);
    EXPECT_EQ(mds.Requests(kEcho).size(), c.requests);
    EXPECT_EQ(clock.pauses().size(), c.pauses);
    for (int p : clock.pauses()) EXPECT_EQ(p, 2);
  }
}

// The version gate reads the version a node reported: a message the node's
// release does not read is refused before any connection, and the same
// message goes out to a node recent enough. SetOsdBlock (2157) with feature
// bit 0x02 needs 7.2.0.2 at a storage node and, whatever its bits, at a
// metadata node.
TEST_F(TargetedReqsTest, TheVersionGateRefusesWhatTheNodesReleaseDoesNotRead) {
  constexpr uint16_t kSetOsdBlock = 2157;
  ClusterSim mds(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
  NodeStoreServers meta_nodes(NODETYPE_Meta, node_env_);
  EXPECT_TRUE(meta_nodes.AddNode(rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 5, mds.Listen(SimRole::kMds))));
  struct Case {
    const char* what;
    bool to_osd;
    const char* version;
    uint32_t feature_flags;
    bool sent;
  };
  const Case cases[] = {
      {"storage node of 7.2.0.1", true, "7.2.0.1.1.1", 0x02, false},
      {"storage node of 7.2.0.2", true, "7.2.0.2.1.1", 0x02, true},
      {"storage node that reported no version", true, "", 0x02, false},
      {"storage node, a form every release reads", true, "", 0, true},
      {"metadata node of 7.2.0.1", false, "7.2.0.1.1.1", 0, false},
      {"metadata node of 7.3.0.1", false, "7.3.0.1.1.1", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterSim& server = c.to_osd ? cluster_ : mds;
    server.ClearRecords();
    NodeRef node = c.to_osd ? storage_nodes_.RefNode(kStorageNode) : meta_nodes.RefNode(5);
    ASSERT_TRUE(node);
    // The node object stays in the store between cases, so the version is set every time, also to
    // the empty string, to replace the previous case's value.
    node->SetVersion(0, c.version);
    EchoMsg req;
    // The body stays that of an echo request; the type and the feature flags are overwritten to
    // make it count as the gated message.
    req.msg_type = kSetOsdBlock;
    req.feature_flags = c.feature_flags;
    ReqRespArgs args;
    rpctest::FillArgs(args, req, kEchoResp, RpcTimeoutCfg{2000, false, true});
    LormErr err = LormErr_OK;
    if (c.to_osd) {
      // No state store is attached, so a refusal here cannot come from the OSD state check.
      ReqRespOsd osd = Osd(101);
      err = MsgLib::SendReqToOsd(&osd, &args);
    } else {
      rpctest::FakeRpcClock clock;
      ReqRespNode target;
      target.id = 5;
      target.node_store = &meta_nodes;
      err = MsgLib::SendReqToNode(&target, &args, clock);
    }
    if (c.sent) {
      // The stand-in has no answer for the type; that it arrived is enough.
      EXPECT_TRUE(server.WaitForRequest(kSetOsdBlock, std::chrono::milliseconds(5000)));
      EXPECT_NE(err, LormErr_NotSupported);
    } else {
      EXPECT_EQ(err, LormErr_NotSupported) << LormErrToStr(err);
      // Counts requests of every type, so nothing at all may have reached the server.
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

}  // namespace
}  // namespace targeted_reqs_test
