// Requests addressed by what they act on: a storage target (OSD, directly or
// as a mirror, standby or EC group member), the members of an EC group, or a
// metadata node by id or mirror group. They check the target's state before
// any connection is taken, resend once after RpcSendFailed, and report
// WouldBlock as RpcSendFailed.
//
// Ownership: the records refer to maps and stores the application owns. An
// ECResp owns its member's records (and so their buffers and responses).
//
// Threading: no state of their own; the caller's thread. Each map is read
// under its read lock, one at a time, never while sending. A socket kept in
// ReqRespArgs::sock belongs to that record until RecvResp finishes with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "net/rpc/ReqRespArgs.h"
#include "net/rpc/RpcClock.h"

class ECMapper;
class MirrorMapper;
class NodeStoreServers;
class OsdMapper;
class OsdStateStore;
class StandbyMapper;

struct ReqRespState {
  int32_t reach = 0;
  int32_t consistency = 0;
};

struct ReqRespOsd {
  // The OSD, or the group when one of the group maps is given.
  uint16_t id = 0;
  OsdMapper* osd_mapper = nullptr;
  NodeStoreServers* node_store = nullptr;
  // Null: no state check.
  OsdStateStore* state_store = nullptr;
  // Written when the state store holds the target.
  ReqRespState state;
  MirrorMapper* mirror_mapper = nullptr;
  StandbyMapper* standby_mapper = nullptr;
  ECMapper* ec_mapper = nullptr;
  // The group's slave (standby) instead of its master.
  bool to_slave = false;
};

struct ReqRespNode {
  // The node, or the mirror group when mirror_mapper is given.
  uint32_t id = 0;
  NodeStoreServers* node_store = nullptr;
  OsdStateStore* state_store = nullptr;
  ReqRespState state;
  MirrorMapper* mirror_mapper = nullptr;
  bool to_slave = false;
};

// Which members SendReqToEcSlaves addresses (never the group's master).
enum ECSendType : int {
  ECSendType_All = 0,
  ECSendType_Data = 1,    // positions below the data count
  ECSendType_Parity = 2,  // positions from the data count on
};

struct ECResp {
  std::unique_ptr<ReqRespOsd> osd;
  std::unique_ptr<ReqRespArgs> args;
  LormErr err = LormErr_OK;
  // The member's position in the rotated member list.
  int32_t index = 0;
};

namespace MsgLib {

// One request to a storage target; with args->no_resp only the send, the
// socket then kept in args->sock. args->node is set and cleared by the call.
[[nodiscard]] LormErr SendReqToOsd(ReqRespOsd* osd, ReqRespArgs* args);
// RecvResp on the node of the OSD osd->id. When that node is gone from the
// store the kept socket is closed with it and the call gives UknownNode.
[[nodiscard]] LormErr RecvResp(ReqRespOsd* osd, ReqRespArgs* args, bool poll);
// The request of `args` to the chosen members of EC group osd->id, sent to
// all first and then collected by 1 ms polls; one entry per member in
// `results`, sorted by position. `prepare` (may be empty) adapts each
// member's record before its send. A negative rotation counts as 0.
void SendReqToEcSlaves(ReqRespOsd* osd, ReqRespArgs* args, std::vector<ECResp>& results, ECSendType type,
                       std::function<void(ReqRespArgs*, int)> prepare, int rotation);
// One request to a metadata node, with 2 s pauses on TryAgain for up to
// 60 s and one resend after RpcSendFailed.
[[nodiscard]] LormErr SendReqToNode(ReqRespNode* node, ReqRespArgs* args, RpcClock& clock);

}  // namespace MsgLib
