/*
 * Sends requests to whichever node currently serves a storage target, an EC group member or a
 * metadata node. An attempt resolves the group to a member id, checks the recorded state, takes a
 * node reference, passes the version gate and hands the record to the exchange functions with
 * args->node borrowed for that call. The EC fan-out builds on the OSD path: it sends through
 * SendReqToOsd with no_resp set and collects through RecvResp, the two halves linked by the socket
 * kept in each member's record.
 */
#include "net/rpc/TargetedReqs.h"

#include <algorithm>
#include <list>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/OpCodes.h"
#include "net/rpc/MsgLib.h"
#include "net/udp/PeerVersionGate.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeStoreServers.h"

namespace MsgLib {

namespace {

constexpr int kTryAgainPauseSecs = 2;
constexpr int64_t kTryAgainWindowMs = 60000;

// The member of a two-member group the request goes to; 0 for none.
uint16_t GroupMember(const MirrorMapper& map, uint16_t group, bool to_slave) {
  // The lock covers both the look-up and the read of the member, because the group pointer refers
  // into the map.
  SharedLock lock(map.rw_lock());
  const OsdGroup* found = map.GetGroupUnlocked(group);
  if (!found) return 0;
  return to_slave ? found->slave : found->master;
}

// Searches copies of the mapping, so no lock is held here. A group that is not listed gives 0,
// which ResolveOsd reports as invalid.
uint16_t StandbyMember(const StandbyMapper& map, uint16_t group, bool to_slave) {
  std::vector<uint16_t> ids;
  std::vector<OsdGroup> groups;
  map.GetMappingAsLists(ids, groups);
  for (size_t i = 0; i < ids.size() && i < groups.size(); ++i)
    if (ids[i] == group) return to_slave ? groups[i].slave : groups[i].master;
  return 0;
}

// The callable keeps the bare pointer, so the mapper must outlive it. A null mapper turns every
// OSD into node id 0.
NodeIdLookup OsdLookup(const OsdMapper* osds) {
  return [osds](uint16_t osd) { return osds ? osds->GetNodeID(osd) : 0u; };
}

// Copies the whole mapping for one look-up; CheckOsdState pays for that only when the state store
// has no entry for the target.
bool OsdIsMapped(const OsdMapper* osds, uint16_t osd) {
  if (!osds) return false;
  std::map<uint16_t, uint32_t> all;
  osds->GetMapping(all);
  return all.count(osd) != 0;
}

// Resolves the target OSD of `osd`; 0 (logged) when its group is unknown.
uint16_t ResolveOsd(const ReqRespOsd& osd) {
  // The first map that is set decides: mirror, then standby, then EC. With none of them the id is
  // already the OSD. The EC branch yields the master whatever to_slave says, which is why
  // SendReqToEcSlaves clears ec_mapper in its members' records.
  if (osd.mirror_mapper) {
    uint16_t member = GroupMember(*osd.mirror_mapper, osd.id, osd.to_slave);
    if (!member) LOG(COMMUNICATION, ERR, "Invalid osd group={}", osd.id);
    return member;
  }
  if (osd.standby_mapper) {
    uint16_t member = StandbyMember(*osd.standby_mapper, osd.id, osd.to_slave);
    if (!member) LOG(COMMUNICATION, ERR, "Invalid osd standby group={}", osd.id);
    return member;
  }
  if (osd.ec_mapper) {
    uint16_t master = osd.ec_mapper->GetECGroupByID(osd.id).master;
    if (!master) LOG(COMMUNICATION, ERR, "Invalid osd ec group={}", osd.id);
    return master;
  }
  return osd.id;
}

// The state check of a storage target; OK to go on.
LormErr CheckOsdState(ReqRespOsd& osd, uint16_t target) {
  if (!osd.state_store) return LormErr_OK;
  std::optional<OsdStateInfo> info = osd.state_store->GetStateInfo(target);
  if (!info) {
    // A missing state has two meanings: an OSD absent from the mapping does not exist for this
    // agent, while a mapped one merely has no state recorded yet and counts as a failed send.
    if (!OsdIsMapped(osd.osd_mapper, target)) {
      LOG(COMMUNICATION, ERR, "Unknown osd id group_id={} osd_id={}", osd.id, target);
      return LormErr_UnknownOsd;
    }
    LOG(COMMUNICATION, DBG, "Osd has unknown state osd={}", target);
    return LormErr_RpcSendFailed;
  }
  const CombinedOsdState& state = info->state;
  // Stored before the verdict, so the caller can see the state even when the request is refused.
  osd.state.reach = state.reach_state;
  osd.state.consistency = state.consistency_state;
  if (state.reach_state == OsdReachState_Up && state.consistency_state == OsdConsistencyState_Clean)
    return LormErr_OK;
  if (state.reach_state == OsdReachState_Down) {
    LOG(COMMUNICATION, DBG, "Skip rpc with unhealthy osd={}", target);
    return LormErr_RpcSendFailed;
  }
  // Reached by targets that are not Down but not both Up and Clean either. With a mirror map only
  // a Dirty one still gets the request; without one, consistency does not hold the request back.
  if (osd.mirror_mapper && state.consistency_state != OsdConsistencyState_Dirty) {
    LOG(COMMUNICATION, DBG, "Skip rpc with osd={} osd_state={}", target,
        OsdStateStore::StateToStr(state.consistency_state));
    return LormErr_RpcSendFailed;
  }
  return LormErr_OK;
}

// The version gate over the version and type the node reported.
bool Supports(const ReqRespArgs& args, Node& node) {
  return NodesTk::NodeSupport(args.msg, node.version_text(), node.node_type);
}

// Applied only after the retry loops have ended, so a WouldBlock is reported as a failed send but
// does not itself cause a resend.
LormErr WouldBlockAsSendFailed(LormErr r) { return r == LormErr_WouldBlock ? LormErr_RpcSendFailed : r; }

}  // namespace

// Makes at most two attempts, the second only when the exchange itself gave RpcSendFailed. The
// same code from the state check returns at once, without a resend.
LormErr SendReqToOsd(ReqRespOsd* osd, ReqRespArgs* args) {
  LormErr r = LormErr_OK;
  uint16_t target = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Resolved afresh each time, so that a new group master or state counts.
    target = ResolveOsd(*osd);
    if (!target) return LormErr_UnknownOsd;
    // Written on each attempt because the resolved OSD may change, and because the members of an
    // EC fan-out share one message.
    args->msg->target_id = target;
    LormErr state = CheckOsdState(*osd, target);
    if (state != LormErr_OK) return state;
    std::shared_ptr<Node> node =
        osd->node_store ? osd->node_store->RefNodeByOsdID(target, OsdLookup(osd->osd_mapper), nullptr) : nullptr;
    if (!node) {
      LOG(COMMUNICATION, WARN, "Failed to ref osd={}", target);
      return LormErr_UknownNode;
    }
    if (!Supports(*args, *node)) return LormErr_NotSupported;
    args->node = node.get();
    r = args->no_resp ? SendReqWithoutResp(args) : SendReqComm(args);
    // The pointer is borrowed from `node`, whose reference ends with this iteration, so it must
    // not stay in the record.
    args->node = nullptr;
    if (attempt == 1) {
      if (r == LormErr_RpcSendFailed)
        LOG(COMMUNICATION, WARN, "Retried rpc peer={} msg={} err={}", target, OpCodes::ToStr(args->msg->msg_type),
            LormErrToStr(r));
      else
        LOG(COMMUNICATION, DBG, "Retried rpc peer={} msg={} err={}", target, OpCodes::ToStr(args->msg->msg_type),
            LormErrToStr(r));
    } else if (r == LormErr_RpcSendFailed) {
      LOG(COMMUNICATION, DBG, "Retrying rpc osd={} msg={}", target, OpCodes::ToStr(args->msg->msg_type));
    } else {
      break;
    }
  }
  return WouldBlockAsSendFailed(r);
}

LormErr RecvResp(ReqRespOsd* osd, ReqRespArgs* args, bool poll) {
  // Takes osd->id as an OSD and consults no group map, so a caller that sent to a group must put
  // the member's id here first.
  std::shared_ptr<Node> node =
      osd->node_store ? osd->node_store->RefNodeByOsdID(osd->id, OsdLookup(osd->osd_mapper), nullptr) : nullptr;
  if (!node) {
    // The pool the socket came from went with its node; the socket is
    // owned (and closed) by that pool, so only the record lets go of it.
    LOG(COMMUNICATION, WARN, "Failed to ref osd={}", osd->id);
    args->sock = nullptr;
    args->ReleaseResponse();
    return LormErr_UknownNode;
  }
  args->node = node.get();
  LormErr r = RecvResp(args, poll);
  args->node = nullptr;
  return r;
}

void SendReqToEcSlaves(ReqRespOsd* osd, ReqRespArgs* args, std::vector<ECResp>& results, ECSendType type,
                       std::function<void(ReqRespArgs*, int)> prepare, int rotation) {
  if (!osd->ec_mapper) {
    LOG(EC, ERR, "EC mapper is null");
    return;
  }
  const ECGroup group = osd->ec_mapper->GetECGroupByID(osd->id);
  if (!group.master) {
    LOG(EC, ERR, "EC group {} not found", osd->id);
    return;
  }
  std::vector<uint16_t> members = group.osd_ids;
  const size_t width = static_cast<size_t>(group.data_count) + group.parity_count;
  if (width > 0 && !members.empty() && rotation > 0) {
    // The second modulo keeps the start inside a list shorter than the width. With 4 data and 2
    // parity members and rotation 8, start is 2, and 1,2,3,4,5,6 becomes 3,4,5,6,1,2.
    const size_t start = (static_cast<size_t>(rotation) % width) % members.size();
    std::rotate(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(start), members.end());
  }

  std::list<ECResp> to_send;
  for (size_t pos = 0; pos < members.size(); ++pos) {
    // Data and parity are told apart by position after the rotation. In the example above
    // positions 0 to 3, now OSDs 3,4,5,6, count as data.
    const bool is_data = pos < group.data_count;
    if (type == ECSendType_Data && !is_data) continue;
    if (type == ECSendType_Parity && is_data) continue;
    // The master is skipped but keeps its position, so the indexes in the results can have a gap.
    if (members[pos] == group.master) continue;
    ECResp entry;
    entry.osd = std::make_unique<ReqRespOsd>(*osd);
    entry.osd->id = members[pos];
    // With the EC map left in place, ResolveOsd would read the member's id as a group number.
    entry.osd->ec_mapper = nullptr;
    entry.args = std::make_unique<ReqRespArgs>();
    // Each member gets its own record for its socket, buffer and response; only the request
    // message is shared.
    ReqRespArgs& a = *entry.args;
    a.local_node = args->local_node;
    a.msg = args->msg;
    a.resp_type = args->resp_type;
    a.timeout = args->timeout;
    a.log_flags = args->log_flags;
    a.after_send = args->after_send;
    a.after_send_arg = args->after_send_arg;
    a.no_resp = true;
    entry.index = static_cast<int32_t>(pos);
    to_send.push_back(std::move(entry));
  }

  const RpcTimeoutCfg limit = args->timeout;
  int polls = 0;
  std::list<ECResp> waiting;
  // Each round first sends what is unsent, then polls what is waiting, so a member answering
  // TryAgain does not hold up the others. An entry leaves the lists only with a final result.
  while (!to_send.empty() || !waiting.empty()) {
    for (auto it = to_send.begin(); it != to_send.end();) {
      // Runs again before every repeated send of a member, so it must tolerate being called more
      // than once on the same record.
      if (prepare) prepare(it->args.get(), it->index);
      LormErr r = SendReqToOsd(it->osd.get(), it->args.get());
      if (r == LormErr_TryAgain) {
        ++it;
        continue;
      }
      it->err = r;
      if (r == LormErr_OK) {
        // Splicing moves the list node itself; the post-increment steps the iterator on before the
        // node changes lists.
        waiting.splice(waiting.end(), to_send, it++);
      } else {
        results.push_back(std::move(*it));
        it = to_send.erase(it);
      }
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      const bool allowed = AdjustRecvTimeoutMs(limit, it->args.get(), polls);
      LormErr r = RecvResp(it->osd.get(), it->args.get(), allowed);
      // TryAgain with the socket still kept means the answer is outstanding. Without a socket
      // there is nothing left to poll, so the result is final.
      if (r == LormErr_TryAgain && it->args->sock) {
        ++it;
        continue;
      }
      it->err = r;
      results.push_back(std::move(*it));
      it = waiting.erase(it);
    }
  }
  // Entries were added in the order they finished. The sort covers the whole vector, including
  // anything the caller had already put there.
  std::sort(results.begin(), results.end(), [](const ECResp& a, const ECResp& b) { return a.index < b.index; });
}

LormErr SendReqToNode(ReqRespNode* target, ReqRespArgs* args, RpcClock& clock) {
  const std::string node_type = target->node_store ? NodeTypeToStr(target->node_store->node_type()) : "";
  const int64_t start = clock.NowMs();
  bool resent = false;
  LormErr r = LormErr_OK;
  uint32_t id = target->id;
  for (int attempt = 0;; ++attempt) {
    id = target->id;
    if (target->mirror_mapper) {
      id = GroupMember(*target->mirror_mapper, static_cast<uint16_t>(target->id), target->to_slave);
      if (!id) {
        LOG(COMMUNICATION, WARN, "Invalid node={} node_type={}", target->id, node_type);
        return LormErr_UknownNode;
      }
      // The agent's own node, as the store's environment knows it.
      std::shared_ptr<const Node> local = target->node_store ? target->node_store->env().local_node() : nullptr;
      // When this agent is itself the group's slave, the caller gets TryAgain directly, without
      // the pauses below.
      if (target->to_slave && local && local->num_id == id) {
        LOG(COMMUNICATION, WARN, "Failed to send to myself={}", id);
        return LormErr_TryAgain;
      }
    }
    if (target->state_store) {
      std::optional<OsdStateInfo> info = target->state_store->GetStateInfo(static_cast<uint16_t>(id));
      if (!info) {
        LOG(COMMUNICATION, DBG, "Node has unknown state node={}", id);
        return LormErr_RpcSendFailed;
      }
      target->state.reach = info->state.reach_state;
      target->state.consistency = info->state.consistency_state;
      if (info->state.reach_state != OsdReachState_Up || info->state.consistency_state != OsdConsistencyState_Clean) {
        if (info->state.reach_state == OsdReachState_Down) {
          LOG(COMMUNICATION, DBG, "Skip rpc with down node={} node_type={}", id, node_type);
          return LormErr_RpcSendFailed;
        }
        // Differs from the OSD check in that a mirrored node may also be in Dirty2.
        if (target->mirror_mapper && info->state.consistency_state != OsdConsistencyState_Dirty &&
            info->state.consistency_state != OsdConsistencyState_Dirty2) {
          LOG(COMMUNICATION, DBG, "Skip rpc with node={} node_state={} node_type={}", id,
              OsdStateStore::StateToStr(info->state.consistency_state), node_type);
          return LormErr_RpcSendFailed;
        }
      }
    }
    // A node preset by the caller is used as it is, without store look-up or version gate, and
    // stays set afterwards; the id then serves only the checks above and the logs.
    if (args->node) {
      r = SendReqComm(args);
    } else {
      std::shared_ptr<Node> node = target->node_store ? target->node_store->RefNode(id) : nullptr;
      if (!node) {
        LOG(COMMUNICATION, WARN, "Unknown node={} node_type={}", id, node_type);
        return LormErr_UknownNode;
      }
      if (!Supports(*args, *node)) return LormErr_NotSupported;
      args->node = node.get();
      r = SendReqComm(args);
      args->node = nullptr;
    }
    // The window is tested before the pause, so the last attempt can start after it: a TryAgain at
    // 59 s still sleeps and sends again at about 61 s.
    if (r == LormErr_TryAgain && clock.NowMs() - start <= kTryAgainWindowMs) {
      LOG(COMMUNICATION, DBG, "Will retry peer={} msg_type={} err=EAGAIN", id, OpCodes::ToStr(args->msg->msg_type));
      clock.SleepSeconds(kTryAgainPauseSecs);
      continue;
    }
    // This resend follows without a pause. A second send failure ends the loop, while a later
    // TryAgain can still pause within the window.
    if (r == LormErr_RpcSendFailed && attempt == 0) {
      LOG(COMMUNICATION, DBG, "Retrying rpc peer={} op={}", id, OpCodes::ToStr(args->msg->msg_type));
      resent = true;
      continue;
    }
    break;
  }
  // Also covers a request that was not resent but took longer than the window, such as one that
  // gave TryAgain to the end.
  if (resent || clock.NowMs() - start > kTryAgainWindowMs) {
    const std::string peer = target->node_store ? target->node_store->ToStr(id) : std::to_string(id);
    if (r == LormErr_RpcSendFailed || r == LormErr_TryAgain)
      LOG(COMMUNICATION, WARN, "Retried rpc peer={} msg={} err={}", peer, OpCodes::ToStr(args->msg->msg_type),
          LormErrToStr(r));
    else
      LOG(COMMUNICATION, DBG, "Retried rpc peer={} msg={} err={}", peer, OpCodes::ToStr(args->msg->msg_type),
          LormErrToStr(r));
  }
  return WouldBlockAsSendFailed(r);
}

}  // namespace MsgLib
