// RPC<Resp>: one logical request to whichever node currently serves a role
// or an id. Each attempt resolves the target afresh (RpcTarget.h), runs one
// exchange (MsgLib::SendReq), reads the result code the response carries and
// retries RpcSendFailed, TryAgain and -- towards the master management node --
// MgrNotMaster with a pause that grows by one second per try up to
// longest_pause. No pause follows the last attempt. The last response stays
// readable through `resp` until the next send or the object's end.
//
// Resp must be the class the factory decodes the expected response type
// into. Its result code is read by RpcResult (below); a response class whose
// result field carries a system error number specialises RpcResultIsErrno.
//
// Ownership: owns the last response and the frame it was decoded from; the
// request stays the caller's. The clock is not owned and outlives the object;
// it also tells when a stop has aborted the exchanges, after which no retry
// is made.
//
// Threading: one thread per object; the call blocks for every attempt and
// pause. The maps are read under their locks only for the look-up.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "common/toolkit/ErrnoToLormErr.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/MsgLib.h"
#include "net/rpc/RpcClock.h"
#include "net/rpc/RpcTarget.h"
#include "nodes/Node.h"

// Set for response classes whose result field is a Linux error number.
template <typename Resp>
struct RpcResultIsErrno : std::false_type {};

// Declared here, beside the primary template, so that every RPC of this
// class sees the same translation.
template <>
struct RpcResultIsErrno<s3link::BucketLinkOpRespMsg> : std::true_type {};
template <>
struct RpcResultIsErrno<recycle::RecycleMdsOpRespMsg> : std::true_type {};

// The result code a response carries: its `result` field, or the value of a
// single-value response.
template <typename Resp>
LormErr RpcResult(const Resp& resp) {
  int32_t raw;
  if constexpr (requires { resp.result; })
    raw = static_cast<int32_t>(resp.result);
  else
    raw = static_cast<int32_t>(resp.int_value);
  if constexpr (RpcResultIsErrno<Resp>::value) return ErrnoToLormErr(raw);
  return static_cast<LormErr>(raw);
}

template <typename Resp>
class RPC {
 public:
  static constexpr int kDefaultTriesLimit = 16;
  static constexpr int kDefaultLongestPause = 10;

  RPC(const ClusterMap& map, int resp_type, RpcClock& clock)
      : map_(map), resp_type_(static_cast<uint32_t>(resp_type)), clock_(clock) {}
  ~RPC() { DropResponse(); }
  RPC(const RPC&) = delete;
  RPC& operator=(const RPC&) = delete;

  // Resolves, sends and retries; the result of the last attempt.
  template <typename Msg>
  [[nodiscard]] LormErr SendWithRetry(Msg& msg, NodeType type, uint32_t id, bool by_group, bool by_osd) {
    int tries = 0;
    LormErr result = LormErr_OK;
    for (;;) {
      std::shared_ptr<Node> node = ResolveRpcTarget(map_, type, id, by_group, by_osd);
      if (!node) {
        LOG(S3, WARN, "Node is invalid when send msg={} type={} id={}", msg.ToStr(), static_cast<int>(type), id);
        result = LormErr_RpcSendFailed;
      } else {
        result = SendOp(node, msg);
        node.reset();
        const bool retryable = result == LormErr_RpcSendFailed || result == LormErr_TryAgain ||
                               (result == LormErr_MgrNotMaster && type == NODETYPE_Mgmt);
        if (!retryable) return result;
      }
      // A stop has aborted the exchanges: no retry would get through.
      const bool again = retry_enabled && tries + 1 < tries_limit && !clock_.Aborted();
      if (again) {
        // What waited for the request to leave must not wait for the pause.
        if (after_send) (void)after_send(nullptr, after_send_arg);
        clock_.SleepSeconds(tries < longest_pause ? tries : longest_pause);
      }
      ++tries;
      // Operators know the retry line by this name.
      LOG_AT(LogSite::Named("operator()"), S3, WARN, "Send failed msg={} retries={}/{}", resp_type_, tries,
             tries_limit);
      if (!again) return result;
    }
  }

  // One exchange with `node` and the check of the response's result.
  template <typename Msg>
  [[nodiscard]] LormErr SendOp(const std::shared_ptr<Node>& node, Msg& msg) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &msg, resp_type_, recv_timeout, after_send, after_send_arg);
    if (ctx.err != LormErr_OK) {
      LOG(S3, WARN, "Failed to rpc with {} rsptype={}", node->ToStr(), resp_type_);
      return LormErr_RpcSendFailed;
    }
    Resp* typed = dynamic_cast<Resp*>(ctx.resp_msg);
    if (!typed) {
      // The factory decoded the expected type into another class: nothing
      // of it can be read as Resp.
      LOG(S3, WARN, "Failed to rpc with {} rsptype={}", node->ToStr(), resp_type_);
      return LormErr_RpcSendFailed;
    }
    DropResponse();
    recv_buf_ = ctx.recv_buf;
    resp_msg_ = ctx.resp_msg;
    ctx.recv_buf = nullptr;
    ctx.resp_msg = nullptr;
    resp = typed;
    const LormErr result = RpcResult(*typed);
    const bool quiet = (result == LormErr_DontExist && !warn_dont_exist) ||
                       (result == LormErr_NotEmpty && !warn_not_empty);
    if (result != LormErr_OK && !quiet)
      LOG(S3, WARN, "Result has err={} rsptype={} node={}", LormErrToStr(result), resp_type_, node->ToStr());
    return result;
  }

  // Settings; change them before sending.
  bool retry_enabled = true;
  int tries_limit = kDefaultTriesLimit;
  int longest_pause = kDefaultLongestPause;
  bool warn_dont_exist = true;
  bool warn_not_empty = true;
  RpcTimeoutCfg recv_timeout{0, true, false};
  // Run each time a request frame is out, before its response is read (a
  // code other than OK ends that exchange), and with no socket before each
  // pause between tries.
  LormErr (*after_send)(Socket*, void*) = nullptr;
  void* after_send_arg = nullptr;

  // The last response; null until one arrived.
  Resp* resp = nullptr;

 private:
  void DropResponse() {
    resp = nullptr;
    delete resp_msg_;
    resp_msg_ = nullptr;
    std::free(recv_buf_);
    recv_buf_ = nullptr;
  }

  // Constant after construction.
  const ClusterMap map_;
  const uint32_t resp_type_;
  RpcClock& clock_;

  // The last response and the frame it points into.
  char* recv_buf_ = nullptr;
  NetMessage* resp_msg_ = nullptr;
};
