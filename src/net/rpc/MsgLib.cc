#include "net/rpc/MsgLib.h"

#include <string>
#include <vector>

#include "common/toolkit/Exception.h"
#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/NetMessageFactory.h"
#include "net/msg/OpCodes.h"
#include "net/sock/SocketExceptions.h"
#include "nodes/ExchangeRegistry.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeEnv.h"

namespace MsgLib {

namespace {

constexpr uint32_t kSyncPoolRespTypes[] = {2084, 2090, 2092, 2114, 2116};

std::string OpName(const ReqRespArgs& args) { return OpCodes::ToStr(args.msg ? args.msg->msg_type : 0); }

// One exchange's hold on its socket: the failure step closes a held socket
// with the pool's idle ones and drops the response; the success paths give
// it back. While held, the socket is entered in the exchange registry of the
// pool's environment, so that a stop can shut it down.
class SockHold {
 public:
  SockHold(ReqRespArgs& args, NodeConnPool& pool) : args_(args), pool_(pool), exchanges_(pool.env().exchanges()) {}
  ~SockHold() { Leave(); }

  Socket* get() const { return sock_; }
  // Takes `s` for the exchange; false when the exchanges are aborted (a
  // socket taken anyway is then only given up, by Fail).
  [[nodiscard]] bool Set(Socket* s) {
    sock_ = s;
    entered_ = s && exchanges_.Enter(s);
    return !s || entered_;
  }

  void Release() {
    Leave();
    pool_.ReleaseSocket(sock_);
    sock_ = nullptr;
  }

  // Hands the socket to the record (a send-only request).
  void Keep() {
    Leave();
    args_.sock = sock_;
    sock_ = nullptr;
  }

  LormErr Fail(LormErr code, bool drop_response = true) {
    if (sock_) {
      LOG(GENERAL, INFO, "err={} node={} op={} peer={} local={}", LormErrToStr(code), args_.node->ToStr(),
          OpName(args_), sock_->peer_name_, sock_->local_conn_addr_);
      Leave();
      pool_.InvalidateSock(sock_);
      sock_ = nullptr;
    }
    if (drop_response) args_.ReleaseResponse();
    return code;
  }

  // The caught socket failure of a held or not yet acquired socket.
  LormErr FailSocket(const SocketException& e, bool drop_response = true) {
    LOG(GENERAL, INFO, "Failed rpc err='{}' peer={} op={}", e.what(), args_.node->ToStr(), OpName(args_));
    if (sock_ && sock_->first_used()) pool_.AddUnreachable(sock_);
    return Fail(LormErr_RpcSendFailed, drop_response);
  }

  LormErr FailConnect(const SocketConnectException& /*e*/, bool drop_response = true) {
    if (!(args_.log_flags & ReqRespArgs::kQuietConnectFailure))
      LOG(GENERAL, INFO, "Failed to connect node={} op={}", args_.node->ToStr(), OpName(args_));
    return Fail(LormErr_RpcSendFailed, drop_response);
  }

  LormErr FailUnknown(const Exception& e, bool drop_response = true) {
    LOG(GENERAL, INFO, "Unknown exception err='{}' peer={} op={}", e.what(), args_.node->ToStr(), OpName(args_));
    return Fail(LormErr_RpcSendFailed, drop_response);
  }

  // Runs `step` and turns what it throws into the failure codes; any other
  // exception passes on, but never with the socket still lent out.
  template <typename Step>
  LormErr Guard(bool drop_response, Step step) {
    try {
      return step();
    } catch (const SocketConnectException& e) {
      return FailConnect(e, drop_response);
    } catch (const SocketException& e) {
      return FailSocket(e, drop_response);
    } catch (const Exception& e) {
      return FailUnknown(e, drop_response);
    } catch (...) {
      Leave();
      if (sock_) pool_.InvalidateSock(sock_);
      sock_ = nullptr;
      throw;
    }
  }

  // The code of an exchange refused because the exchanges are aborted.
  LormErr FailAborted(bool drop_response = true) {
    LOG(GENERAL, DBG, "Exchange refused while stopping node={} op={}", args_.node->ToStr(), OpName(args_));
    return Fail(LormErr_RpcSendFailed, drop_response);
  }

 private:
  void Leave() {
    if (entered_) exchanges_.Leave(sock_);
    entered_ = false;
  }

  ReqRespArgs& args_;
  NodeConnPool& pool_;
  ExchangeRegistry& exchanges_;
  Socket* sock_ = nullptr;
  bool entered_ = false;
};

// Frames and sends the request, then runs the after-send hook; OK or the
// code to fail with.
LormErr SendFrame(ReqRespArgs& args, Socket* s) {
  std::vector<char> frame = CreateMsgBuf(*args.msg);
  if (frame.empty()) {
    LOG(GENERAL, ERR, "Failed to alloc memory for send buffer");
    return LormErr_OutOfMemory;
  }
  s->Send(frame.data(), frame.size(), 0);
  if (args.after_send) return args.after_send(s, args.after_send_arg);
  return LormErr_OK;
}

// Reads, decodes (with the factory of the pool's environment) and checks the
// response on the held socket; the socket is released or closed on return.
LormErr ReceiveResponse(ReqRespArgs& args, NodeConnPool& pool, SockHold& hold) {
  Socket* s = hold.get();
  RecvBuf frame = RecvMsgBuf(s, args.timeout);
  args.recv_buf = frame.buf.release();
  if (frame.len == 0) {
    LOG(GENERAL, INFO, "Failed to receive resp peer={} from={} op={} local={}", args.node->ToStr(), s->peer_name_,
        OpName(args), s->local_conn_addr_);
    return hold.Fail(LormErr_RpcSendFailed);
  }
  args.resp_msg = pool.env().net_msg_factory().CreateMessage(args.recv_buf, frame.len).release();
  const uint16_t type = args.resp_msg->msg_type;
  if (type == SpecialRespMsg::kType) {
    LormErr result = HandleControlResponse(&args);
    // An unknown code or a slave management node: this connection is not
    // worth keeping.
    if (result != LormErr_InternalError && result != LormErr_MgrNotMaster) hold.Release();
    return hold.Fail(result);
  }
  if (type == args.resp_type) {
    s->peer_nics_.reset();
    s->local_nic_ = nullptr;
    hold.Release();
    return LormErr_OK;
  }
  LOG(GENERAL, ERR, "Received invalid resp op={} expected={} peer={}@{}", OpCodes::ToStr(type),
      OpCodes::ToStr(static_cast<int>(args.resp_type)), args.node->ToStr(), s->peer_name_);
  return hold.Fail(LormErr_RpcSendFailed);
}

// The pool's environment names the sending node unless the record does.
void PrepareRecord(ReqRespArgs& args, const NodeEnv& env) {
  if (!args.local_node) args.local_node = env.local_node().get();
}

// The node a new connection announces. A request to the sending node itself
// runs over its in-process streams, whose workers serve requests only and
// would end the stream on a peer information.
const Node* Announced(const ReqRespArgs& args) { return args.node == args.local_node ? nullptr : args.local_node; }

// The local NICs a new connection for `resp_type` is made over: the sync
// list of `env` for the sync pool's answers (none when the agent keeps no
// sync list), else its main list.
NicAddressListPtr LocalNicsFor(const NodeEnv& env, uint32_t resp_type) {
  NicAddressListPtr nics = UsesSyncPool(resp_type) ? env.sync_nic_list() : env.local_nic_list();
  return nics ? nics : std::make_shared<NicAddressList>();
}

}  // namespace

bool ExchangesAborted(const Node& node) {
  const NodeConnPool* pool = node.conn_pool() ? node.conn_pool() : node.sync_pool();
  return pool && pool->env().exchanges().Aborted();
}

bool UsesSyncPool(uint32_t resp_type) {
  for (uint32_t t : kSyncPoolRespTypes)
    if (t == resp_type) return true;
  return false;
}

NodeConnPool* PoolFor(Node& node, uint32_t resp_type) {
  return UsesSyncPool(resp_type) ? node.sync_pool() : node.conn_pool();
}

LormErr HandleControlResponse(ReqRespArgs* args) {
  const auto* control = dynamic_cast<const SpecialRespMsg*>(args->resp_msg);
  // A factory that decodes the control type into another class gives no
  // code to trust: treat it as an unknown one.
  const int32_t code = control ? control->int_value : -1;
  const std::string details = control ? control->text_value.Str() : std::string();
  switch (code) {
    case SpecialRespCode::kTryAgain:
      if (!(args->log_flags & ReqRespArgs::kLoggedTryAgain))
        LOG(COMMUNICATION, DBG, "Peer asking for a tryagain peer={} reason={} op={}", args->node->ToStr(), details,
            OpName(*args));
      args->log_flags |= ReqRespArgs::kLoggedTryAgain;
      return LormErr_TryAgain;
    case SpecialRespCode::kIndirectRpcError:
      if (!(args->log_flags & ReqRespArgs::kLoggedIndirectErr))
        LOG(GENERAL, INFO, "Peer reported indirect rpc error node={} details={} op={}", args->node->ToStr(), details,
            OpName(*args));
      args->log_flags |= ReqRespArgs::kLoggedIndirectErr;
      return LormErr_RpcSendFailed;
    case SpecialRespCode::kNotMaster:
      LOG(GENERAL, WARN, "Request denied by slave mgr={}", args->node->ToStr());
      return LormErr_MgrNotMaster;
    case SpecialRespCode::kS3ReloadBusy:
      LOG(GENERAL, WARN, "Mds S3 reload worker busy peer={}", args->node->ToStr());
      return LormErr_S3WorkerBusy;
    default:
      LOG(GENERAL, INFO, "Peer replied with unknown control code node={} code={} details={} op={}",
          args->node->ToStr(), code, details, OpName(*args));
      return LormErr_InternalError;
  }
}

LormErr SendReqComm(ReqRespArgs* args) {
  NodeConnPool& pool = *PoolFor(*args->node, args->resp_type);
  PrepareRecord(*args, pool.env());
  NicAddressListPtr local_nics = LocalNicsFor(pool.env(), args->resp_type);
  args->ReleaseResponse();
  SockHold hold(*args, pool);
  // A stopping agent starts no exchange: it could wait long for its peer.
  if (pool.env().exchanges().Aborted()) return hold.FailAborted();
  return hold.Guard(true, [&] {
    if (!hold.Set(pool.AcquireSocket(Announced(*args), *local_nics, true))) return hold.FailAborted();
    LormErr sent = SendFrame(*args, hold.get());
    if (sent != LormErr_OK) return hold.Fail(sent);
    return ReceiveResponse(*args, pool, hold);
  });
}

namespace {

// The one resend after a first try that failed with RpcSendFailed.
LormErr Resend(ReqRespArgs& args) {
  LOG(GENERAL, DBG, "Retrying rpc peer={} msg={}", args.node->ToStr(), OpName(args));
  return SendReqComm(&args);
}

// What follows the last try of an exchange: a management node that failed
// it is no longer taken for the master.
LormErr AfterLastTry(ReqRespArgs& args, LormErr r) {
  if ((r == LormErr_RpcSendFailed || r == LormErr_MgrNotMaster) && args.node->node_type == NODETYPE_Mgmt) {
    LOG(GENERAL, WARN, "Mark mgr to slave as rpc failed peer={} msg={}", args.node->ToStr(), OpName(args));
    args.node->is_master.exchange(false);
    return r;
  }
  if (r == LormErr_RpcSendFailed) LOG(GENERAL, WARN, "Failed to rpc peer={} msg={}", args.node->ToStr(), OpName(args));
  return r;
}

// Sends the request of `args` on a connection it keeps in args.sock;
// TryAgain, with nothing sent, when the pool is at its limit with nothing
// idle (worth a warning only to a caller that cannot do without).
LormErr SendOnOwnConnection(ReqRespArgs& args, bool warn_when_full) {
  NodeConnPool& pool = *PoolFor(*args.node, args.resp_type);
  PrepareRecord(args, pool.env());
  NicAddressListPtr local_nics = LocalNicsFor(pool.env(), args.resp_type);
  SockHold hold(args, pool);
  // A send-only request leaves whatever response the record holds alone.
  constexpr bool kKeepResponse = false;
  return hold.Guard(kKeepResponse, [&] {
    if (!hold.Set(pool.AcquireSocket(Announced(args), *local_nics, false))) return hold.FailAborted(kKeepResponse);
    if (!hold.get()) {
      if (warn_when_full) LOG(GENERAL, WARN, "Failed to acquire availabe sock to peer={}", args.node->ToStr());
      return LormErr_TryAgain;
    }
    LormErr sent = SendFrame(args, hold.get());
    if (sent != LormErr_OK) return hold.Fail(sent, kKeepResponse);
    hold.Keep();
    return LormErr_OK;
  });
}

// Closes the connection of a request whose response is no longer wanted:
// the response would arrive on it later.
void DropUnread(ReqRespArgs& args) {
  if (!args.sock) return;
  PoolFor(*args.node, args.resp_type)->InvalidateThisSock(args.sock);
  args.sock = nullptr;
}

}  // namespace

LormErr SendReqRaw(ReqRespArgs* args) {
  LormErr r = SendReqComm(args);
  if (r == LormErr_RpcSendFailed) r = Resend(*args);
  return AfterLastTry(*args, r);
}

size_t SendReqsAtOnce(std::span<ReqRespArgs* const> records) {
  // The requests sent ahead, from the first; the first refusal ends the
  // sending (a peer that cannot be reached would cost a connect time-out
  // for each).
  size_t sent = 0;
  LormErr refusal = LormErr_OK;
  while (sent < records.size() && !ExchangesAborted(*records[sent]->node)) {
    refusal = SendOnOwnConnection(*records[sent], false);
    if (refusal != LormErr_OK) break;
    sent++;
  }
  size_t answered = 0;
  for (; answered < records.size(); answered++) {
    ReqRespArgs& args = *records[answered];
    LormErr r;
    if (answered < sent) {
      r = RecvResp(&args, false);
      if (r == LormErr_RpcSendFailed) r = Resend(args);
      r = AfterLastTry(args, r);
    } else if (answered == sent && refusal == LormErr_RpcSendFailed) {
      // Its send was the first try.
      r = AfterLastTry(args, Resend(args));
    } else {
      r = SendReqRaw(&args);
    }
    if (r != LormErr_OK) break;
  }
  for (size_t i = answered + 1; i < sent; i++) DropUnread(*records[i]);
  return answered;
}

RpcCtx SendReq(Node& node, NetMessage* msg, uint32_t resp_type, RpcTimeoutCfg timeout) {
  return SendReq(node, msg, resp_type, timeout, nullptr, nullptr);
}

RpcCtx SendReq(Node& node, NetMessage* msg, uint32_t resp_type, RpcTimeoutCfg timeout,
               LormErr (*after_send)(Socket*, void*), void* after_send_arg) {
  ReqRespArgs args;
  args.node = &node;
  args.msg = msg;
  args.resp_type = resp_type;
  args.timeout = timeout;
  args.after_send = after_send;
  args.after_send_arg = after_send_arg;
  RpcCtx ctx;
  ctx.err = SendReqRaw(&args);
  ctx.recv_buf = args.recv_buf;
  ctx.resp_msg = args.resp_msg;
  args.recv_buf = nullptr;
  args.resp_msg = nullptr;
  return ctx;
}

bool SendReq(Node& node, NetMessage* msg, uint32_t resp_type, char** recv_buf, NetMessage** resp_msg,
             RpcTimeoutCfg timeout) {
  RpcCtx ctx = SendReq(node, msg, resp_type, timeout);
  *recv_buf = ctx.recv_buf;
  *resp_msg = ctx.resp_msg;
  ctx.recv_buf = nullptr;
  ctx.resp_msg = nullptr;
  return ctx.err == LormErr_OK;
}

bool SendReq(ReqRespArgs* args) { return SendReqRaw(args) == LormErr_OK; }

LormErr SendReqWithoutResp(ReqRespArgs* args) { return SendOnOwnConnection(*args, true); }

LormErr RecvResp(ReqRespArgs* args, bool poll) {
  NodeConnPool& pool = *PoolFor(*args->node, args->resp_type);
  SockHold hold(*args, pool);
  const bool go_on = hold.Set(args->sock);
  args->sock = nullptr;
  args->ReleaseResponse();
  if (!go_on) return hold.FailAborted();
  return hold.Guard(true, [&] {
    try {
      return ReceiveResponse(*args, pool, hold);
    } catch (const SocketTimeoutException&) {
      if (!poll) throw;
      // Nothing yet: the socket stays with the record for the next poll.
      args->ReleaseResponse();
      hold.Keep();
      return LormErr_TryAgain;
    }
  });
}

bool AdjustRecvTimeoutMs(const RpcTimeoutCfg& timeout, ReqRespArgs* args, int& polls) {
  const int limit = RecvTimeoutMs(timeout);
  args->timeout = RpcTimeoutCfg{1, false, true};
  ++polls;
  if (args->sock) args->sock->SetTimeOutLog(polls == limit);
  return limit < 0 || polls <= limit;
}

}  // namespace MsgLib
