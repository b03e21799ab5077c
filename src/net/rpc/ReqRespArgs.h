// The records of one request in flight: ReqRespArgs, which the exchange
// works on, and MsgLib::RpcCtx, what MsgLib::SendReq hands back.
//
// Ownership: both own their receive buffer (malloc'd, freed) and the decoded
// response (deleted), and release the response first because it may point
// into the buffer. Neither owns the node, the request or the socket.
//
// Threading: a record belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/toolkit/LormErr.h"
#include "net/msg/NetMessage.h"
#include "net/msg/RpcTimeoutCfg.h"

class Node;
class Socket;

struct ReqRespArgs {
  // The bits of log_flags.
  static constexpr uint8_t kLoggedTryAgain = 0x01;
  static constexpr uint8_t kLoggedIndirectErr = 0x02;
  static constexpr uint8_t kQuietConnectFailure = 0x08;

  ReqRespArgs() = default;
  ReqRespArgs(const ReqRespArgs&) = delete;
  ReqRespArgs& operator=(const ReqRespArgs&) = delete;
  ~ReqRespArgs() { ReleaseResponse(); }

  void ReleaseResponse() {
    delete resp_msg;
    resp_msg = nullptr;
    std::free(recv_buf);
    recv_buf = nullptr;
  }

  // The sending node handed to the pool; null: the environment's local node.
  const Node* local_node = nullptr;
  Node* node = nullptr;
  NetMessage* msg = nullptr;
  uint32_t resp_type = 0;
  char* recv_buf = nullptr;
  NetMessage* resp_msg = nullptr;
  // A pooled socket kept between a send-only request and its receive.
  Socket* sock = nullptr;
  bool no_resp = false;
  RpcTimeoutCfg timeout;
  uint8_t log_flags = 0;
  // Called after the send, before the receive; non-zero ends the exchange.
  LormErr (*after_send)(Socket*, void*) = nullptr;
  void* after_send_arg = nullptr;
};

namespace MsgLib {

struct RpcCtx {
  RpcCtx() = default;
  RpcCtx(const RpcCtx&) = delete;
  RpcCtx& operator=(const RpcCtx&) = delete;
  RpcCtx(RpcCtx&& other) noexcept : err(other.err), recv_buf(other.recv_buf), resp_msg(other.resp_msg) {
    other.recv_buf = nullptr;
    other.resp_msg = nullptr;
  }
  RpcCtx& operator=(RpcCtx&&) = delete;
  ~RpcCtx() {
    delete resp_msg;
    std::free(recv_buf);
  }

  LormErr err = LormErr_OK;
  char* recv_buf = nullptr;
  NetMessage* resp_msg = nullptr;
};

}  // namespace MsgLib
