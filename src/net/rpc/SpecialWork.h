// mc::SpecialWork: one request to one node over one network plane, a work of
// the caller's queue that mc::MsgTk::SendReq makes once per CIDR. It frames
// the shared request into its worker's buffer, exchanges it over the node
// pool's special stream of its CIDR (one retry after a failed exchange) and
// folds the answer into the shared result. A worker without its buffers
// sends nothing.
//
// mc::SpecialWorkArgs: the state that the caller of SendReq and all its
// works share; it lives until the last of them lets go of it.
//
// Threading: the works run on the queue's workers in parallel. `result` is
// guarded by result_mutex, `nr_done` by done_mutex (signalled by broadcast on
// done_cond); `nr_pending` is atomic. `msg` is the caller's and valid only
// while `nr_pending` is above 0: a work reads it only before its decrement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "common/threading/Mutex.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"

class NetMessage;
class Node;
class NodeConnPool;

namespace mc {

struct SpecialWorkArgs {
  SpecialWorkArgs(std::shared_ptr<Node> target, NetMessage* request, uint32_t response_type, uint32_t works)
      : node(std::move(target)), msg(request), resp_type(response_type), nr_pending(works) {}

  // Constant after construction (`sync` is set before the works are
  // queued).
  const std::shared_ptr<Node> node;
  NetMessage* const msg;
  const uint32_t resp_type;
  // True sends over the node's sync pool instead of its main pool.
  bool sync = false;

  Mutex result_mutex;
  uint32_t result GUARDED_BY(result_mutex) = static_cast<uint32_t>(LormErr_RpcSendFailed);

  Mutex done_mutex;
  std::condition_variable done_cond;
  uint32_t nr_done GUARDED_BY(done_mutex) = 0;

  // Thread-safe by itself. The works that have not yet framed the request. As wide as the work
  // count: a narrower counter would wrap for long CIDR lists and let the
  // caller drop `msg` while works still read it.
  std::atomic<uint32_t> nr_pending;
};

class SpecialWork : public Work {
 public:
  // The request type whose works a queue admits one at a time per CIDR
  // (the counting key), and the only answer type that is evaluated.
  static constexpr int kRequestType = 1057;
  static constexpr uint16_t kAcceptType = 1058;
  static constexpr int kRecvTimeoutMs = 120000;

  SpecialWork(std::shared_ptr<SpecialWorkArgs> args, std::string cidr);

  void Process(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len) override;
  int GetCidrId() override { return cidr_id_; }

  // One exchange of the framed request (`send_len` bytes of `in_buf`) over
  // the pool's special stream of the work's CIDR. False when it is worth
  // one more try: the stream failed or answered with the wrong type (the
  // stream is then closed). True when answered, when no stream could be had
  // at all, or when a buffer is missing (no input, or no output buffer of at
  // least a header): nothing is sent then, since no answer could be read.
  bool Communicate(char* in_buf, char* out_buf, unsigned out_len, NodeConnPool* pool, const std::string& peer,
                   unsigned send_len);
  // Folds a 1058 answer's result into the shared result: a success from
  // any CIDR is final; RpcSendFailed never overwrites anything.
  void HandlerResp(NetMessage* resp);

 private:
  const std::shared_ptr<SpecialWorkArgs> args_;
  const std::string cidr_;
  const int cidr_id_;
};

}  // namespace mc
