// MsgLib: the request exchange with a node of the cluster. One exchange takes
// a pooled connection from the node's pool, writes the framed request, reads
// one response frame within the request's time-out, decodes it with the
// factory of the pool's environment and checks its type. The pool's
// environment (NodeEnv) also names the sending node that new connections
// announce, the local NICs they connect from and the registry through which
// a stop aborts the exchanges. A control response (type 4009) turns into a
// result code. A clean connection goes back to the pool; a
// broken one is closed together with the pool's idle ones.
//
// Failures never throw: every operation answers a LormErr. Exceptions other
// than socket exceptions and Exception (memory exhaustion, say) pass to the
// caller; the SendReq forms release the record's buffer and response first.
//
// Threading: no state of its own; any number of threads, each on its own
// record. All locking happens in the pools. The caller keeps the target node
// alive for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/toolkit/LormErr.h"
#include "net/msg/NetMessage.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/ReqRespArgs.h"

class Node;
class NodeConnPool;

namespace MsgLib {

// Whether the exchanges with `node` are aborted (the stop of the application
// whose environment its pools were built with); false for a node without
// pools.
bool ExchangesAborted(const Node& node);
// The response types whose requests travel over a node's sync pool.
bool UsesSyncPool(uint32_t resp_type);
// The pool of `node` that requests expecting `resp_type` use.
NodeConnPool* PoolFor(Node& node, uint32_t resp_type);

// One exchange with `node`; the result, and on success the buffer and the
// response of the expected type (both null after a failure).
RpcCtx SendReq(Node& node, NetMessage* msg, uint32_t resp_type, RpcTimeoutCfg timeout);
// The same, running `after_send(sock, arg)` each time the request frame is
// out and before its response is read, so that the caller can hand over
// work while its request travels.
RpcCtx SendReq(Node& node, NetMessage* msg, uint32_t resp_type, RpcTimeoutCfg timeout,
               LormErr (*after_send)(Socket*, void*), void* after_send_arg);
// The same; always stores buffer and response (both null after a failure),
// which the caller then owns. True on success.
bool SendReq(Node& node, NetMessage* msg, uint32_t resp_type, char** recv_buf, NetMessage** resp_msg,
             RpcTimeoutCfg timeout);
// SendReqRaw on a record the caller built; buffer and response stay in it.
bool SendReq(ReqRespArgs* args);

// The exchange with one resend after RpcSendFailed. A final RpcSendFailed
// or MgrNotMaster from a management node clears its master flag.
[[nodiscard]] LormErr SendReqRaw(ReqRespArgs* args);
// The exchanges of records that the caller needs in order and only up to the
// first failure (downloads from one node that build on each other, say),
// with every request sent before the first response is read, each on a
// connection of its own, so that the round trips overlap. The responses are
// read in the records' order; each record ends as SendReqRaw leaves it, up
// to the first that fails. The records after that one stay unanswered: a
// request of theirs that already left has its connection closed unread. A
// record the pool has no free connection for is exchanged once the
// responses before it are read. Returns how many records, from the first,
// succeeded.
[[nodiscard]] size_t SendReqsAtOnce(std::span<ReqRespArgs* const> records);
// Exactly one exchange. `args` must not own a response when handed in.
[[nodiscard]] LormErr SendReqComm(ReqRespArgs* args);
// The result code of the control response in args->resp_msg.
[[nodiscard]] LormErr HandleControlResponse(ReqRespArgs* args);

// Sends without waiting for the response: on success the still-acquired
// socket is in args->sock, for RecvResp. TryAgain, with no socket taken,
// when the pool is at its limit with nothing idle.
[[nodiscard]] LormErr SendReqWithoutResp(ReqRespArgs* args);
// Reads the response of a request sent with SendReqWithoutResp on
// args->sock, as one exchange does. With `poll`, a receive time-out answers
// TryAgain and keeps the socket in args->sock; otherwise args->sock is
// cleared once the socket is released or closed.
[[nodiscard]] LormErr RecvResp(ReqRespArgs* args, bool poll);
// Prepares the next 1 ms poll of `args` and tells whether the time-out of
// `timeout`, counted in polls, still allows it.
bool AdjustRecvTimeoutMs(const RpcTimeoutCfg& timeout, ReqRespArgs* args, int& polls);

}  // namespace MsgLib
