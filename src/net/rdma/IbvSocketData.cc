// Engine data path: two-sided sends and receives through the registered
// buffers with the credit-based flow control, the completion waits, zero-copy
// sends and receives, one-sided transfers, the connection check and shutdown.
//
// A log line names the engine function it belongs to as the engine's users
// know it: the ibvsock_ function they called, or the engine's own step
// (__ibvsock_post_send, __ibvsock_recv_wc, ...). The C++ helpers that write
// the lines for them pass that name on (LogSite::Named).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StackDump.h"
#include "common/toolkit/Time.h"
#include "net/rdma/IbvSocket.h"
#include "net/rdma/RdmaVerbs.h"

using namespace ibvsock_internal;

namespace {

// Three minutes: a sender that gets no credit for this long gives up and marks its socket broken.
constexpr int kSendCreditWaitMs = 180000;
// One round of ibvsock_recv's loop, about 17.5 minutes, after which it simply calls ibvsock_recvT
// again.
constexpr int kRecvForeverSliceMs = 1048576;
constexpr uint32_t kMaxSendWaitSliceMs = 1000;
// Ceiling for the deadline in wait4total_send_complete, however many requests are outstanding.
// With the default slice of 1000 ms, five outstanding requests reach it.
constexpr uint32_t kMaxSendWaitMs = 5000;
constexpr int kPollBatch = 128;
// Completion events are acknowledged in groups because each acknowledgement takes a lock inside
// libibverbs. A remainder below 64 stays in num_recv_cq_events or num_send_cq_events, and it must
// be acknowledged before the queue can be destroyed.
constexpr uint32_t kAckBatch = 64;
constexpr int kRdmaBatch = 65;
// The control ids overlap the ids of sends, which are index + 2, so the send from buffer 1 also
// has id 3. wait4total_send_complete therefore looks at the opcode before it judges an id.
constexpr uint64_t kControlWriteId = 3;
constexpr uint64_t kControlReadId = 4;
constexpr int64_t kTimedOut = -ETIMEDOUT;
constexpr int64_t kCommFailed = -ECOMM;

std::string ErrText(int err) {
  return std::strerror(err);
}

void* IdText(IBVSocket* sock) {
  return sock->cm_id;
}

// Posts one send and updates the credits, without waiting for its completion. The memory at buf
// must lie inside mr and stay unchanged until that completion. On failure the credits are
// untouched, and the caller has to give back the buffer index it took.
int PostSend(IBVSocket* sock, uint32_t index, const void* buf, uint32_t len, ibv_mr* mr) {
  IBVCommContext* ctx = sock->comm_ctx;
  ibv_sge sge{};
  sge.addr = reinterpret_cast<uint64_t>(buf);
  sge.length = len;
  sge.lkey = mr->lkey;
  ibv_send_wr wr{};
  // Buffer 0 gets id 2 and buffer N-1 gets id N+1; wait4total_send_complete subtracts the 2 again
  // to check the range.
  wr.wr_id = index + 2;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  wr.opcode = IBV_WR_SEND;
  // Each send must produce a completion, because the waits count completions against
  // num_used_send_bufs.
  wr.send_flags = IBV_SEND_SIGNALED;
  ibv_send_wr* bad = nullptr;
  const int ret = sock->verbs->PostSend(ctx->qp, &wr, &bad);
  if (ret != 0) {
    LOG_AT(LogSite::Named("__ibvsock_post_send"), GENERAL, INFO, "Failed to post send err={} opcode={} qp_num={}",
           ErrText(ret), static_cast<int>(wr.opcode), ctx->qp->qp_num);
    return -1;
  }
  // A send of ours gives the peer its credit back.
  --ctx->send_credit;
  // The peer refills its own send credit when this message arrives, so N-1 more receptions are
  // allowed before this side owes a credit message. With 4 buffers the count restarts at 3.
  ctx->recv_credit = ctx->buf_num - 1;
  return 0;
}

// The next free send buffer's index: after all N were used, first waits for
// all their completions and starts again at 0. -1 when that wait fails.
int TakeSendBuf(IBVSocket* sock) {
  IBVCommContext* ctx = sock->comm_ctx;
  // With 4 buffers, four calls in a row give 0, 1, 2 and 3; the next one waits for four send
  // completions and then gives 0. Without that wait, new data could overwrite a buffer the adapter
  // is still reading.
  if (ctx->num_used_send_bufs >= ctx->buf_num) {
    if (wait4total_send_complete(sock, ctx->buf_num, 0, 0) != 0) return -1;
    ctx->num_used_send_bufs = 0;
  }
  return static_cast<int>(ctx->num_used_send_bufs++);
}

// Books one received message for both directions: it uses up one receive credit and, since any
// message from the peer acknowledges ours, refills the send credit. Returns 1 or -1; there is no
// timeout result.
int QosOnRecv(IBVSocket* sock) {
  IBVCommContext* ctx = sock->comm_ctx;
  const uint32_t before = ctx->recv_credit;
  if (ctx->recv_credit > 0) --ctx->recv_credit;
  ctx->send_credit = ctx->buf_num - 1;
  // The credit message goes out on the step from 1 to 0. With 4 buffers, recv_credit restarts at
  // 3, so three receptions with no send in between see 3, 2 and 1, and the third one sends it.
  if (before != 1) return 1;
  // N-1 receptions without a send of ours: give the peer its credit back.
  const int index = TakeSendBuf(sock);
  if (index < 0) return -1;
  // The content of the byte does not matter, because QosOnSendWait checks only the length.
  if (PostSend(sock, static_cast<uint32_t>(index), ctx->send_bufs[index], 1, ctx->sendMR) != 0) {
    // Nothing was posted for this index, so no completion will come for it; leaving it counted
    // would make a later wait run into its deadline.
    --ctx->num_used_send_bufs;
    return -1;
  }
  return 1;
}

// Waits for one receive completion while also watching the connection manager. Returns 1 with *wc
// filled, 0 on timeout and -1 on failure. A negative timeout_ms waits without limit, and 0 looks
// once without sleeping.
int WaitRecvEvent(IBVSocket* sock, int timeout_ms, ibv_wc* wc) {
  constexpr const char* kEngineFn = "__ibvsock_wait4recv_complete_event";
  RdmaVerbs& verbs = *sock->verbs;
  IBVCommContext* ctx = sock->comm_ctx;
  // The queue is polled before any sleep, because a completion that is already queued may have no
  // further event to wake epoll_wait.
  int found = verbs.PollCq(ctx->recvCQ, 1, wc);
  if (found < 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to poll cq result={} cm={}", found, IdText(sock));
    return -1;
  }
  if (sock->err_state != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "err_state={} cm={}", sock->err_state, IdText(sock));
    return -1;
  }
  if (found == 1) return 1;

  const int slice = static_cast<int>(sock->wait_slice_ms);
  int left = timeout_ms;
  const Time started(sock->verbs->Now());
  for (;;) {
    // Long waits are cut into slices so that the connection can be checked in between. With
    // timeout_ms 2500 and a slice of 1000 the waits are 1000, 1000 and 500, and left goes to 1500,
    // 500 and 0.
    const int wait = left < 0 ? slice : std::min(left, slice);
    epoll_event ev{};
    const int ready = epoll_wait(sock->epoll_fd, &ev, 1, wait);
    // errno is saved at once, since later calls, logging among them, may change it.
    const int err = errno;
    if (sock->err_state != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "err_state={} cm={}", sock->err_state, IdText(sock));
      return -1;
    }
    if (ready < 0) {
      if (err == EINTR) continue;
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Epoll error={} cm={}", ErrText(err), IdText(sock));
      return -1;
    }
    if (ready == 0) {
      // An idle slice: make sure the peer is still there.
      if (left != 0 && ibvsock_check_conn(sock) != 0) return -1;
      if (left < 0) continue;
      left -= wait;
      if (left <= 0) return 0;
      continue;
    }
    if (sock->cm_channel && ev.data.fd == sock->cm_channel->fd) {
      rdma_cm_event* event = nullptr;
      if (verbs.GetCmEvent(sock->cm_channel, &event) != 0) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to get event cm={} err={}", IdText(sock),
               ErrText(errno));
        sock->err_state = -1;
        return -1;
      }
      // These two events mean the peer is gone and end the socket for good through err_state.
      // Other events are logged, acknowledged and otherwise ignored.
      if (cm_event_number(event) == RDMA_CM_EVENT_DISCONNECTED || cm_event_number(event) == RDMA_CM_EVENT_UNREACHABLE) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Unexpected event={} cm={}", cm_event_name(event),
               IdText(sock));
        verbs.AckCmEvent(event);
        sock->err_state = -1;
        return -1;
      }
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Ignore event={} cm={}", cm_event_name(event), IdText(sock));
      // The name is taken before the acknowledgement, because acknowledging frees the event.
      const char* name = cm_event_name(event);
      verbs.AckCmEvent(event);
      // An ignored event does not reduce left, so the elapsed time is measured here instead. Once
      // more than one slice has passed, the call ends as a timeout even if timeout_ms allows more:
      // with a slice of 1000, an event at 1200 ms returns 0.
      const uint32_t used = Time::MillisBetween(started.At(), sock->verbs->Now());
      if (slice > 0 && used > static_cast<uint32_t>(slice)) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Stop recv complete event={} id={} timeout={} used={}ms", name,
               IdText(sock), timeout_ms, used);
        return 0;
      }
      continue;
    }
    ibv_cq* cq = nullptr;
    void* cq_context = nullptr;
    if (verbs.GetCqEvent(ctx->recv_comp_channel, &cq, &cq_context) != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to get cq event err={}", ErrText(errno));
      return -1;
    }
    if (cq != ctx->recvCQ) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Event for unknown cq={}", static_cast<void*>(cq));
      return -1;
    }
    // A notification request is good for one event only, so the queue is armed again before the
    // poll below. In the reverse order, a completion arriving between the poll and the arming
    // would raise no event and could go unnoticed.
    if (verbs.ReqNotifyCq(ctx->recvCQ, 0) != 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to request cq notification err={}", ErrText(errno));
      return -1;
    }
    if (++ctx->num_recv_cq_events >= kAckBatch) {
      verbs.AckCqEvents(ctx->recvCQ, kAckBatch);
      ctx->num_recv_cq_events = 0;
    }
    // Finding nothing is normal: the completion behind this event may already have been taken by
    // an earlier poll. The loop then goes back to waiting.
    found = verbs.PollCq(ctx->recvCQ, 1, wc);
    if (found == 1) return 1;
    if (found < 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to poll cq result={}", found);
      return -1;
    }
  }
}

// Takes one receive completion, validates it and books its credit. Returns 1, 0 on timeout or -1.
// The buffer named by wc->wr_id stays out of the receive queue until the caller hands it back with
// post_recv.
int RecvWc(IBVSocket* sock, int timeout_ms, ibv_wc* wc) {
  constexpr const char* kEngineFn = "__ibvsock_recv_wc";
  IBVCommContext* ctx = sock->comm_ctx;
  const int ret = WaitRecvEvent(sock, timeout_ms, wc);
  if (ret < 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Retried completion event result={} cm={}", ret, IdText(sock));
    return ret;
  }
  if (ret == 0) {
    // A zero timeout is a plain look at the queue, where finding nothing is expected and not worth
    // a warning.
    if (timeout_ms != 0 && sock->timeout_log) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Waiting for recv completion timedout={}ms cm={}", timeout_ms,
             IdText(sock));
    }
    return 0;
  }
  if (wc->status != IBV_WC_SUCCESS || sock->err_state != 0) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, DBG, "Connection ib sock wc_status={}, cm_id={}, err state={}",
           wc_status_str(wc->status), IdText(sock), sock->err_state);
    return -1;
  }
  // Receive ids are index + 1, so with 4 buffers ids 1 to 4 pass. The subtraction is unsigned: id
  // 0 wraps to a huge value and fails the same comparison.
  if (wc->wr_id - 1 >= ctx->buf_num) {
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Completion for unknown/invalid. wr_id={}", wc->wr_id);
    return -1;
  }
  LOG_AT(LogSite::Named(kEngineFn), GENERAL, CTX, "Received {} bytes", wc->byte_len);
  // This may send the credit message while the buffer just filled is not yet posted again. The
  // limit of N-1 outstanding messages for N buffers leaves room for one such buffer.
  return QosOnRecv(sock) == 1 ? 1 : -1;
}

// Passes at once while this side has credit; at 0 the next reception must be
// the peer's one-byte credit message.
int QosOnSendWait(IBVSocket* sock, int timeout_ms) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (ctx->send_credit != 0) return 1;
  ibv_wc wc{};
  // RecvWc refills send_credit through QosOnRecv, so a successful reception is all that is needed
  // to let the caller send again.
  const int ret = RecvWc(sock, timeout_ms, &wc);
  if (ret <= 0) return ret;
  if (wc.byte_len != 1) {
    LOG_AT(LogSite::Named("__ibvsock_qos_on_send_wait"), GENERAL, WARN,
           "Received flow control packet length mismatch. length={}", wc.byte_len);
    return -1;
  }
  // The credit message has no data for the caller, so its buffer goes straight back to the receive
  // queue.
  return post_recv(sock, ctx, static_cast<uint32_t>(wc.wr_id - 1)) == 0 ? 1 : -1;
}

// Transfers len bytes between buf and the control word whose address and key the peer sent while
// connecting, then waits for completion. Ordinary sends and this request share one completion
// queue, which shapes the wait at the end.
int PostControl(IBVSocket* sock, IBVCommDest* dest, ibv_mr* mr, void* buf, uint32_t len, ibv_wr_opcode op) {
  IBVCommContext* ctx = sock->comm_ctx;
  ibv_sge sge{};
  sge.addr = reinterpret_cast<uint64_t>(buf);
  sge.length = len;
  sge.lkey = mr->lkey;
  ibv_send_wr wr{};
  wr.wr_id = op == IBV_WR_RDMA_READ ? kControlReadId : kControlWriteId;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  wr.opcode = op;
  wr.send_flags = IBV_SEND_SIGNALED;
  wr.wr.rdma.remote_addr = dest->control_addr;
  wr.wr.rdma.rkey = dest->control_rkey;
  const bool read = op == IBV_WR_RDMA_READ;
  ibv_send_wr* bad = nullptr;
  const int ret = sock->verbs->PostSend(ctx->qp, &wr, &bad);
  if (ret != 0) {
    LOG_AT(LogSite::Named(read ? "__ibvsock_post_read" : "__ibvsock_post_write"), GENERAL, WARN,
           "Failed to post send err={} opcode={} qp_num={}", ErrText(ret), static_cast<int>(op), ctx->qp->qp_num);
    return -1;
  }
  // Outstanding sends are awaited together with the control request, because their completions
  // arrive in the same queue and an unexpected one makes the wait fail. With three send buffers in
  // use, a read waits for four completions.
  if (wait4total_send_complete(sock, ctx->num_used_send_bufs, read ? 0 : 1, read ? 1 : 0) != 0) return -1;
  // All counted sends have completed, so buffer 0 can be handed out next.
  ctx->num_used_send_bufs = 0;
  return 0;
}

// One slice's wait on the send completion channel: 1 an event was taken and
// the queue re-armed, 0 nothing came, -1 failed. Lines name `engine_fn`, the
// wait that called.
int WaitSendChannel(IBVSocket* sock, int slice_ms, const char* engine_fn) {
  IBVCommContext* ctx = sock->comm_ctx;
  RdmaVerbs& verbs = *sock->verbs;
  // The channel is polled first because GetCqEvent takes no timeout of its own.
  pollfd watch{ctx->send_comp_channel->fd, POLLIN, 0};
  const int ret = poll(&watch, 1, slice_ms);
  if (ret < 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, WARN, "Failed to poll send_comp_channel ret={} err={}", ret,
           ErrText(errno));
    return -1;
  }
  if (ret == 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, DBG, "Poll send_comp_channel timeout");
    return 0;
  }
  if (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, WARN, "Get error events=0x{:x}", static_cast<unsigned>(watch.revents));
    return -1;
  }
  ibv_cq* cq = nullptr;
  void* cq_context = nullptr;
  int r = verbs.GetCqEvent(ctx->send_comp_channel, &cq, &cq_context);
  if (r != 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, WARN, "Failed to get cq event ret={} err={}", r, ErrText(errno));
    return -1;
  }
  // Arming comes before the caller's next poll of the queue, so a completion that arrives in
  // between is still found by that poll.
  r = verbs.ReqNotifyCq(ctx->sendCQ, 0);
  if (r != 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, WARN, "Failed to notify cq ret={} err={}", r, ErrText(errno));
    return -1;
  }
  if (++ctx->num_send_cq_events >= kAckBatch) {
    verbs.AckCqEvents(ctx->sendCQ, kAckBatch);
    ctx->num_send_cq_events = 0;
  }
  return 1;
}

// Waits until the request last_id has completed; first_id to last_id are the caller's own ids.
// Several threads share sendCQ, so one may pull out another's completion and then parks it in
// rdma_completion_map. The lock is held for the whole wait, which lets one thread at a time drain
// the queue here. There is no deadline: the loop ends with the completion or a failure.
int WaitRdmaComplete(IBVSocket* sock, uint64_t first_id, uint64_t last_id) {
  constexpr const char* kEngineFn = "__ibvsock_wait4rdma_complete";
  IBVCommContext* ctx = sock->comm_ctx;
  ScopedLock lock(ctx->rdma_completion_lock);
  // While this thread waited for the lock, the previous holder may have taken this completion from
  // the queue and parked it. It will not appear in the queue again, so the map has to be searched
  // first.
  auto parked = ctx->rdma_completion_map.find(last_id);
  if (parked != ctx->rdma_completion_map.end()) {
    ctx->rdma_completion_map.erase(parked);
    return 0;
  }
  ibv_wc wcs[kPollBatch];
  for (;;) {
    const int n = sock->verbs->PollCq(ctx->sendCQ, kPollBatch, wcs);
    if (n < 0) return -1;
    if (n == 0) {
      // Without notify mode the loop polls continuously. With it, a slice in which nothing came is
      // no error and just leads to another poll.
      if (sock->send_notify_mode && WaitSendChannel(sock, static_cast<int>(kMaxSendWaitSliceMs), kEngineFn) < 0) {
        return -1;
      }
      continue;
    }
    bool found = false;
    for (int i = 0; i < n; ++i) {
      const ibv_wc& wc = wcs[i];
      if (wc.status != IBV_WC_SUCCESS) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, DBG, "Connection status={}", static_cast<int>(wc.status));
        return -1;
      }
      if (wc.opcode == IBV_WC_SEND) {
        if (ctx->num_used_send_bufs == 0) {
          LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Received bad/unexpected send completion.");
          return -1;
        }
        // This completion will not reach wait4total_send_complete any more, so the number of sends
        // still to be awaited has to drop with it.
        --ctx->num_used_send_bufs;
      } else if (wc.opcode == IBV_WC_RDMA_READ || wc.opcode == IBV_WC_RDMA_WRITE) {
        if (wc.wr_id == last_id) {
          // Ids parked in the map belong to other waiters, whose transfers
          // may complete before ours when several threads share the
          // connection; they do not make our own transfer fail.
          found = true;
        } else if (wc.wr_id < first_id || wc.wr_id > last_id) {
          // For a caller with ids 1030 to 1094, id 1099 belongs to another waiter and is kept for
          // it. An id inside the range is the caller's own and needs no entry, since last_id
          // stands for the whole batch.
          ctx->rdma_completion_map.insert(wc.wr_id);
        } else {
          ctx->rdma_completion_map.erase(wc.wr_id);
        }
      } else {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Received unexpected CQ opcode={}",
               static_cast<int>(wc.opcode));
        return -1;
      }
    }
    // The decision waits until the whole polled batch is handled: those completions have left the
    // queue, and returning earlier would lose the ones that belong to other threads.
    if (found) return 0;
  }
}

// ibvsock_read and ibvsock_write; `site` names the one called.
int OneSided(IBVSocket* sock, ibv_wr_opcode op, void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
             uint64_t remote_addr, uint32_t rkey, LogSite site = LogSite::Caller()) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) return -1;
  // A key of 0 asks for a lookup. The lookup uses local_base, while the transfer itself starts at
  // local_addr.
  if (lkey == 0 && !get_buff_key(sock, ctx, reinterpret_cast<uint64_t>(local_base), &lkey)) {
    LOG_AT(site, GENERAL, WARN, "no local key localBuf={}", local_base);
    return -1;
  }
  ibv_sge sge{};
  sge.addr = local_addr;
  sge.length = static_cast<uint32_t>(len);
  sge.lkey = lkey;
  ibv_send_wr wr{};
  // The atomic increment gives concurrent callers different ids, on which the matching in
  // WaitRdmaComplete depends.
  wr.wr_id = ctx->next_rdma_wr_id.fetch_add(1);
  wr.sg_list = &sge;
  wr.num_sge = 1;
  wr.opcode = op;
  wr.send_flags = IBV_SEND_SIGNALED;
  wr.wr.rdma.remote_addr = remote_addr;
  wr.wr.rdma.rkey = rkey;
  ibv_send_wr* bad = nullptr;
  const int ret = sock->verbs->PostSend(ctx->qp, &wr, &bad);
  if (ret != 0) {
    LOG_AT(LogSite::Named("__ibvsock_post_rdma"), GENERAL, WARN, "Failed to post send err={} opcode={} qp_num={}",
           ErrText(ret), static_cast<int>(op), ctx->qp->qp_num);
    return -1;
  }
  return WaitRdmaComplete(sock, wr.wr_id, wr.wr_id);
}

// One contiguous transfer: a whole segment in the plain form, or part of one in the windowed form.
struct Piece {
  uint64_t local_addr;
  uint64_t remote_addr;
  uint32_t len;
};

// Posts one batch of pieces as a chain whose last request is signalled, and
// waits for it. Lines name `engine_fn`, the vectored form that batches.
int PostBatch(IBVSocket* sock, ibv_wr_opcode op, const std::vector<Piece>& pieces, uint32_t lkey, uint32_t rkey,
              int count, const char* engine_fn) {
  IBVCommContext* ctx = sock->comm_ctx;
  // Both vectors get their full size up front, because the requests point at elements of sges and
  // at each other; growing either one later would leave those pointers dangling.
  std::vector<ibv_sge> sges(pieces.size());
  std::vector<ibv_send_wr> wrs(pieces.size());
  // One step reserves a block of consecutive ids, so no other thread's id can fall inside it.
  // Three pieces starting from 1024 take 1024 to 1026, and the next caller starts at 1027.
  const uint64_t first_id = ctx->next_rdma_wr_id.fetch_add(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    sges[i] = ibv_sge{pieces[i].local_addr, pieces[i].len, lkey};
    wrs[i] = ibv_send_wr{};
    wrs[i].wr_id = first_id + i;
    wrs[i].sg_list = &sges[i];
    wrs[i].num_sge = 1;
    wrs[i].opcode = op;
    wrs[i].wr.rdma.remote_addr = pieces[i].remote_addr;
    wrs[i].wr.rdma.rkey = rkey;
    wrs[i].next = i + 1 < pieces.size() ? &wrs[i + 1] : nullptr;
  }
  // Requests on a reliable connected queue pair complete in order, so success of the last one
  // covers those before it. A request that fails reports a completion even if it was not
  // signalled.
  wrs.back().send_flags = IBV_SEND_SIGNALED;
  const uint64_t last_id = first_id + pieces.size() - 1;
  ibv_send_wr* bad = nullptr;
  const int ret = sock->verbs->PostSend(ctx->qp, wrs.data(), &bad);
  if (ret != 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, INFO,
           "Failed to post send err={} opcode={} qp_num={} num_sgl={} i={} start_id={} err_id={}", ErrText(ret),
           static_cast<int>(op), ctx->qp->qp_num, count, pieces.size(), first_id, bad ? bad->wr_id : 0);
    return -1;
  }
  if (WaitRdmaComplete(sock, first_id, last_id) != 0) {
    LOG_AT(LogSite::Named(engine_fn), GENERAL, INFO, "Wait cq");
    return -1;
  }
  return 0;
}

// The plain vectored form: one request per segment, batches of kRdmaBatch.
int PostRdmaVec(IBVSocket* sock, ibv_wr_opcode op, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  constexpr const char* kEngineFn = "__ibvsock_post_rdma_vec";
  std::vector<Piece> batch;
  for (int j = 0; j < count; ++j) {
    batch.push_back(Piece{local_addrs[j], remote_addrs[j], lengths[j]});
    // 150 segments go out as batches of 65, 65 and 20. Each batch completes before the next is
    // posted, so a failure can leave earlier batches already transferred.
    if (static_cast<int>(batch.size()) == kRdmaBatch || j == count - 1) {
      if (PostBatch(sock, op, batch, lkey, rkey, count, kEngineFn) != 0) return -1;
      batch.clear();
    }
  }
  return 0;
}

// The windowed vectored form: segments cut into pieces so that a batch
// carries at most rdma_window_kb KiB (and kRdmaBatch pieces).
int PostRdmaVecAlign(IBVSocket* sock, ibv_wr_opcode op, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                     uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  constexpr const char* kEngineFn = "__ibvsock_post_rdma_vec_align";
  std::vector<Piece> batch;
  const uint64_t window = sock->rdma_window_kb * 1024;
  uint64_t window_left = window;
  for (int j = 0; j < count; ++j) {
    uint64_t offset = 0;
    // A segment of length 0 produces no piece at all.
    while (offset < lengths[j]) {
      const uint64_t rest = lengths[j] - offset;
      // With a 64 KiB window, two segments of 40000 bytes become pieces of 40000 and 25536, which
      // fill the first batch, and one of 14464 in the second. The narrowing cast loses nothing,
      // because rest comes from a 32-bit length.
      const uint32_t piece = static_cast<uint32_t>(std::min(rest, window_left));
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, DBG,
             "Init wr i={} len={} addr={:x} remote_addr={:x} j={} start={:x} rbuf={:x} len={} offset={} remainder={}",
             batch.size(), piece, local_addrs[j] + offset, remote_addrs[j] + offset, j, local_addrs[j], remote_addrs[j],
             lengths[j], offset, rest - piece);
      batch.push_back(Piece{local_addrs[j] + offset, remote_addrs[j] + offset, piece});
      offset += piece;
      window_left -= piece;
      const bool last = j == count - 1 && offset >= lengths[j];
      // A batch is closed by a full window, by the end of the last segment or by the request
      // limit, whichever comes first. Many small segments reach the limit of 65 pieces long before
      // the window is used up.
      if (window_left == 0 || last || static_cast<int>(batch.size()) == kRdmaBatch) {
        if (PostBatch(sock, op, batch, lkey, rkey, count, kEngineFn) != 0) return -1;
        batch.clear();
        window_left = window;
      }
    }
  }
  // Empty trailing segments leave a batch that no piece closed.
  if (!batch.empty() && PostBatch(sock, op, batch, lkey, rkey, count, kEngineFn) != 0) return -1;
  return 0;
}

// ibvsock_readv and ibvsock_writev; `site` names the one called.
int Vectored(IBVSocket* sock, ibv_wr_opcode op, void* local_base, int count, const uint64_t* local_addrs,
             const uint32_t* lengths, uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey,
             LogSite site = LogSite::Caller()) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) return -1;
  if (lkey == 0 && !get_buff_key(sock, ctx, reinterpret_cast<uint64_t>(local_base), &lkey)) {
    LOG_AT(site, GENERAL, INFO, "No local key localBuf={}", local_base);
    return -1;
  }
  // A window of 0 switches the cutting off, and each segment then travels as one request.
  if (sock->rdma_window_kb == 0) return PostRdmaVec(sock, op, count, local_addrs, lengths, lkey, remote_addrs, rkey);
  return PostRdmaVecAlign(sock, op, count, local_addrs, lengths, lkey, remote_addrs, rkey);
}

}  // namespace

namespace ibvsock_internal {

// Gives receive buffer index to the adapter at its full size. From then on the peer's next
// messages may overwrite it, so its content must have been copied or released first.
int post_recv(IBVSocket* sock, IBVCommContext* ctx, uint32_t index) {
  ibv_sge sge{};
  sge.addr = reinterpret_cast<uint64_t>(ctx->recv_bufs[index]);
  sge.length = ctx->buf_size;
  sge.lkey = ctx->recvMR->lkey;
  ibv_recv_wr wr{};
  // RecvWc accepts ids from 1 to N, and its callers subtract the 1 to find the buffer again.
  wr.wr_id = index + 1;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  ibv_recv_wr* bad = nullptr;
  const int ret = sock->verbs->PostRecv(ctx->qp, &wr, &bad);
  if (ret != 0) {
    LOG_AT(LogSite::Named("__ibvsock_post_recv"), GENERAL, WARN, "Failed to recv ibv post. err={}", ErrText(ret));
    return -1;
  }
  return 0;
}

// Waits until exactly the given numbers of sends, control writes and control reads have completed.
// A failed, surplus or unknown completion ends the wait with -1. The callers reset
// num_used_send_bufs after success; this function leaves it alone.
int wait4total_send_complete(IBVSocket* sock, uint32_t num_sends, uint32_t num_writes, uint32_t num_reads) {
  constexpr const char* kEngineFn = "__ibvsock_wait4total_send_complete";
  IBVCommContext* ctx = sock->comm_ctx;
  const uint32_t slice_base = sock->wait_slice_ms;
  const uint32_t total = num_sends + num_writes + num_reads;
  // With a wait slice of 100 ms, three requests give a slice of 300 ms, and twenty are held to
  // 1000.
  const int slice = static_cast<int>(std::min<uint64_t>(uint64_t(total) * slice_base, kMaxSendWaitSliceMs));
  const Time started(sock->verbs->Now());
  bool first_poll = true;
  bool found_nothing = false;
  uint32_t deadline = 0;
  uint32_t reported = total;
  ibv_wc wcs[kPollBatch];
  for (;;) {
    // The first pass skips the sleep, so completions already in the queue are collected at once.
    if (found_nothing && sock->send_notify_mode) {
      const int ret = WaitSendChannel(sock, slice, kEngineFn);
      if (ret < 0) return -1;
    }
    const int n = sock->verbs->PollCq(ctx->sendCQ, kPollBatch, wcs);
    if (n < 0) {
      LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Bad ibv_poll_cq result. num_elements={}", n);
      return -1;
    }
    found_nothing = n == 0;
    if (first_poll) {
      first_poll = false;
      // The deadline depends on what the first poll left open: with 4 requests, 1 of them done and
      // a slice of 1000, it is 3000 ms. The inner minimum keeps the unsigned subtraction from
      // wrapping when the poll returns more than total.
      const uint32_t outstanding = total - std::min<uint32_t>(total, static_cast<uint32_t>(n));
      deadline = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(slice_base) * outstanding, kMaxSendWaitMs));
      reported = outstanding;
    }
    for (int i = 0; i < n; ++i) {
      const ibv_wc& wc = wcs[i];
      if (wc.status != IBV_WC_SUCCESS || sock->err_state != 0) {
        LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN,
               "Connection IBVSocket (wait for total send completion). wc_status={}, status_msg={}",
               static_cast<int>(wc.status), wc_status_str(wc.status));
        return -1;
      }
      // A completion counts when its id belongs to its kind and one of that
      // kind is still awaited.
      auto take = [&](bool id_ok, uint32_t& awaited, const char* bad_id_text, const char* unexpected_text) {
        if (!id_ok) {
          LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "{} wr_id={}", bad_id_text, wc.wr_id);
          return false;
        }
        if (awaited == 0) {
          LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "{}", unexpected_text);
          return false;
        }
        --awaited;
        return true;
      };
      switch (wc.opcode) {
        case IBV_WC_RDMA_WRITE:
          if (!take(wc.wr_id == kControlWriteId, num_writes, "Bad write completion wr_id.",
                    "Received bad/unexpected RDMA write completion"))
            return -1;
          break;
        case IBV_WC_RDMA_READ:
          if (!take(wc.wr_id == kControlReadId, num_reads, "Bad read completion wr_id.",
                    "Received bad/unexpected RDMA read completion"))
            return -1;
          break;
        case IBV_WC_SEND:
          // With 4 buffers ids 2 to 5 pass; ids 0 and 1 wrap around in the unsigned subtraction
          // and are rejected with the rest.
          if (!take(wc.wr_id - 2 < ctx->buf_num, num_sends, "Bad send completion wr_id.",
                    "Received bad/unexpected send completion"))
            return -1;
          break;
        default:
          LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Bad/unexpected completion opcode. op_code={}",
                 static_cast<int>(wc.opcode));
          return -1;
      }
    }
    // This comes before the deadline test, so work that finished late but is already collected
    // still counts as success.
    if (num_sends == 0 && num_writes == 0 && num_reads == 0) return 0;
    if (Time::MillisBetween(started.At(), sock->verbs->Now()) < deadline) continue;
    LOG_AT(LogSite::Named(kEngineFn), GENERAL, WARN, "Failed to send {} request within {}ms timeout", reported,
           deadline);
    return -1;
  }
}

// Fetches the peer's control word into buf, which must lie inside mr. On success the outstanding
// two-sided sends have completed as well.
int post_read(IBVSocket* sock, IBVCommDest* dest, ibv_mr* mr, void* buf, uint32_t len) {
  return PostControl(sock, dest, mr, buf, len, IBV_WR_RDMA_READ);
}

}  // namespace ibvsock_internal

// Cuts the data into messages of at most buf_size bytes, each costing one credit and one send
// buffer. It returns once the last message is posted, not when it has arrived. A failure returns
// -70 and sets err_state, so later calls return -1 at once.
int64_t ibvsock_send(IBVSocket* sock, const void* buf, uint64_t len, int /*flags*/) {
  if (sock->err_state != 0 || !sock->comm_ctx) {
    LOG(GENERAL, DBG, "err state is {}, cm_id is {}", sock->err_state, IdText(sock));
    return -1;
  }
  IBVCommContext* ctx = sock->comm_ctx;
  const auto* src = static_cast<const char*>(buf);
  uint64_t sent = 0;
  // The body runs at least once, so a length of 0 still sends one empty message. With 4096-byte
  // buffers, 10000 bytes go out as 4096, 4096 and 1808.
  do {
    // A timeout is treated like a failure here, because part of the data may already be on its way
    // and the stream could not be resumed.
    if (QosOnSendWait(sock, kSendCreditWaitMs) < 1) {
      sock->err_state = -1;
      return kCommFailed;
    }
    const int index = TakeSendBuf(sock);
    if (index < 0) {
      sock->err_state = -1;
      return kCommFailed;
    }
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(len - sent, ctx->buf_size));
    if (chunk) std::memcpy(ctx->send_bufs[index], src + sent, chunk);
    if (PostSend(sock, static_cast<uint32_t>(index), ctx->send_bufs[index], chunk, ctx->sendMR) != 0) {
      --ctx->num_used_send_bufs;
      sock->err_state = -1;
      return kCommFailed;
    }
    sent += chunk;
  } while (sent < len);
  return static_cast<int64_t>(len);
}

int64_t ibvsock_zcopy_send(IBVSocket* sock, const void* buf, uint64_t len, int flags, void* mem_ctx) {
  if (sock->err_state != 0 || !sock->comm_ctx) {
    LOG(GENERAL, DBG, "Error state={}, cm_id={}", sock->err_state, IdText(sock));
    return -1;
  }
  auto* other = static_cast<IBVCommContext*>(mem_ctx);
  IBVCommContext* ctx = sock->comm_ctx;
  // A memory key works only with queue pairs of the same protection domain. When the domains
  // differ, or no context is given, the data is copied through the ordinary send path.
  if (!other || other->pd != ctx->pd) return ibvsock_send(sock, buf, len, flags);
  if (QosOnSendWait(sock, kSendCreditWaitMs) < 1) {
    sock->err_state = -1;
    return kCommFailed;
  }
  // The buffer behind this index stays unused; the index is taken for the work request id and to
  // have the send counted as outstanding.
  const int index = TakeSendBuf(sock);
  if (index < 0) {
    sock->err_state = -1;
    return kCommFailed;
  }
  // The data must lie in the receive area of the other context, since that region's key is used,
  // and must stay there until the send completes. It goes out as one message, so len has to fit
  // into one of the peer's receive buffers.
  if (PostSend(sock, static_cast<uint32_t>(index), buf, static_cast<uint32_t>(len), other->recvMR) != 0) {
    --ctx->num_used_send_bufs;
    sock->err_state = -1;
    return kCommFailed;
  }
  return static_cast<int64_t>(len);
}

int64_t ibvsock_recvT(IBVSocket* sock, void* dst, uint64_t len, int /*flags*/, int timeout_ms) {
  if (sock->err_state != 0 || !sock->comm_ctx) {
    LOG(GENERAL, DBG, "err_state={} cm={}", sock->err_state, IdText(sock));
    return -1;
  }
  IBVCommContext* ctx = sock->comm_ctx;
  // A message that an earlier call read only in part, or that ibvsock_nonblock_recv_check found,
  // is served first without any waiting.
  if (!ctx->incomplete_recv) {
    // With no send credit left, the next message is the peer's one-byte credit. It has to be
    // consumed here, or it would be handed to the caller as data.
    int ret = QosOnSendWait(sock, timeout_ms);
    // A timeout leaves err_state alone, so the call can be repeated. timeout_ms applies to this
    // wait and to the one below separately.
    if (ret == 0) return kTimedOut;
    if (ret < 0) {
      sock->err_state = -1;
      return kCommFailed;
    }
    ret = RecvWc(sock, timeout_ms, &ctx->incomplete_wc);
    if (ret == 0) return kTimedOut;
    if (ret < 0) {
      sock->err_state = -1;
      return kCommFailed;
    }
    ctx->incomplete_recv = 1;
    ctx->incomplete_consumed = 0;
  }
  const uint32_t index = static_cast<uint32_t>(ctx->incomplete_wc.wr_id - 1);
  const char* msg = ctx->recv_bufs[index] + ctx->incomplete_consumed;
  const uint64_t rest = ctx->incomplete_wc.byte_len - static_cast<uint32_t>(ctx->incomplete_consumed);
  // A 100-byte message read with len 60 gives 60 bytes now and the other 40 on the next call; only
  // then is the buffer released. One call does not join two messages, so the result may be shorter
  // than len.
  if (len < rest) {
    std::memcpy(dst, msg, len);
    ctx->incomplete_consumed += static_cast<int32_t>(len);
    return static_cast<int64_t>(len);
  }
  if (rest) std::memcpy(dst, msg, rest);
  ctx->incomplete_recv = 0;
  // The copy above has to come first, because the adapter may refill the buffer as soon as it is
  // posted.
  if (post_recv(sock, ctx, index) != 0) {
    sock->err_state = -1;
    return -1;
  }
  return static_cast<int64_t>(rest);
}

int64_t ibvsock_recv(IBVSocket* sock, void* dst, uint64_t len, int flags) {
  for (;;) {
    const int64_t n = ibvsock_recvT(sock, dst, len, flags, kRecvForeverSliceMs);
    // Only the timeout is retried; byte counts and failures go to the caller unchanged.
    if (n != kTimedOut) return n;
  }
}

// Receives messages without copying: the caller gets an iovec array that points straight into the
// registered buffers. These are held back from the receive queue until ibvsock_zcopy_post_recvs
// returns them, so the peer cannot overwrite them meanwhile.
int64_t ibvsock_zcopy_recvT(IBVSocket* sock, iovec** iov_out, uint64_t len, int /*flags*/, int timeout_ms) {
  if (sock->err_state != 0 || !sock->comm_ctx) {
    LOG(GENERAL, DBG, "Error state={} cm_id=", sock->err_state);
    return -1;
  }
  IBVCommContext* ctx = sock->comm_ctx;
  // Buffers held from earlier calls keep their entries; the array given out begins with the first
  // entry this call adds.
  const uint32_t start = ctx->num_zcopy_held;
  int ret = QosOnSendWait(sock, timeout_ms);
  if (ret == 0) return kTimedOut;
  if (ret < 0) {
    sock->err_state = -1;
    return kCommFailed;
  }
  ctx->zcopy_mem_ctx = {ctx->pd, ctx->recvMR};
  uint64_t sum = 0;
  // Whole messages are taken, so the sum may exceed len: asking for 5000 bytes when messages carry
  // 4096 gives 8192. The loop also stops when all buffers are held, as there would be none left to
  // receive into.
  while (sum < len && ctx->num_zcopy_held < ctx->buf_num) {
    ibv_wc wc{};
    ret = RecvWc(sock, timeout_ms, &wc);
    if (ret == 0) return kTimedOut;
    if (ret < 0) {
      sock->err_state = -1;
      return kCommFailed;
    }
    const uint32_t index = static_cast<uint32_t>(wc.wr_id - 1);
    ctx->zcopy_iov[ctx->num_zcopy_held] = iovec{ctx->recv_bufs[index], wc.byte_len};
    ctx->zcopy_index_list[ctx->num_zcopy_held] = index;
    ++ctx->num_zcopy_held;
    sum += wc.byte_len;
  }
  *iov_out = &ctx->zcopy_iov[start];
  return static_cast<int64_t>(sum);
}

// Returns all held buffers to the receive queue at once. The iovec entries given out earlier must
// not be read after this call, because new messages may land in that memory.
int ibvsock_zcopy_post_recvs(IBVSocket* sock) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) return -1;
  for (uint32_t i = 0; i < ctx->num_zcopy_held; ++i) {
    if (post_recv(sock, ctx, ctx->zcopy_index_list[i]) != 0) {
      LOG(GENERAL, ERR, "Failed to post recv res={}", -1);
      ctx->num_zcopy_held = 0;
      sock->err_state = -1;
      return -1;
    }
  }
  ctx->num_zcopy_held = 0;
  return 0;
}

void ibvsock_recv_buf_info(IBVSocket* sock, uint32_t* count_out, uint32_t* size_out) {
  IBVCommContext* ctx = sock->comm_ctx;
  // Reporting 0 buffers of size 0 tells the caller that zero-copy receiving is not available on
  // this socket.
  const bool enabled = ctx && ctx->zcopy_enabled;
  *count_out = enabled ? ctx->buf_num : 0;
  *size_out = enabled ? ctx->buf_size : 0;
}

void* ibvsock_get_mem_ctx(IBVSocket* sock) {
  // Another socket's ibvsock_zcopy_send casts this pointer back to the context. Before a
  // connection exists it is null, which makes that send fall back to copying.
  return sock->comm_ctx;
}

void ibvssock_get_parity_buf_info(IBVSocket* sock, char** buf_out, uint32_t* size_out) {
  IBVCommContext* ctx = sock->comm_ctx;
  *buf_out = ctx ? ctx->parity_buf : nullptr;
  *size_out = ctx ? ctx->buf_space : 0;
}

// Looks for a message without consuming it: a completion found here is stored in the context, and
// the next ibvsock_recvT delivers it from there.
int ibvsock_nonblock_recv_check(IBVSocket* sock) {
  if (!sock) {
    LOG(GENERAL, WARN, "Sock is null");
    return -1;
  }
  LOG(GENERAL, DBG, "epoll_fd={} cm={}", sock->epoll_fd, IdText(sock));
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) {
    LOG(GENERAL, WARN, "Sock context is null cm={}", IdText(sock));
    return -1;
  }
  if (sock->err_state != 0) {
    LOG(GENERAL, DBG, "err_state={} cm={}", sock->err_state, IdText(sock));
    return -1;
  }
  if (ctx->incomplete_recv) return 1;
  // Timeout 0 keeps both steps from sleeping on the epoll set and skips the connection check in
  // WaitRecvEvent.
  int ret = QosOnSendWait(sock, 0);
  if (ret < 0) {
    sock->err_state = -1;
    return -1;
  }
  if (ret == 0) return 0;
  ret = RecvWc(sock, 0, &ctx->incomplete_wc);
  if (ret == 0) return 0;
  if (ret < 0) {
    sock->err_state = -1;
    return -1;
  }
  ctx->incomplete_recv = 1;
  ctx->incomplete_consumed = 0;
  return 1;
}

bool ibvsock_chk_delayed_events(IBVSocket* sock) {
  if (!sock->delayed_events || !sock->cm_channel) return false;
  if (!sock->delayed_events->empty()) return true;
  const int fd = sock->cm_channel->fd;
  const int flags = fcntl(fd, F_GETFL, 0);
  // Fetching an event normally blocks until one arrives, so the descriptor is made non-blocking
  // for this one attempt and gets its old flags back afterwards.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    LOG(GENERAL, WARN, "Failed to set conn manager channel non-blocking. sys_err={}", ErrText(errno));
    return false;
  }
  rdma_cm_event* event = nullptr;
  bool taken = false;
  if (sock->verbs->GetCmEvent(sock->cm_channel, &event) == 0) {
    // The event is stored without being acknowledged, so whoever takes it from the queue still has
    // to do that.
    sock->delayed_events->push_back(event);
    taken = true;
  }
  // The flags are restored whether or not an event came. If that fails, the result is false, but
  // an event already taken stays queued and the next call reports it.
  if (fcntl(fd, F_SETFL, flags) != 0) {
    LOG(GENERAL, WARN, "Failed to set conn manager channel blocking. sys_err={}", ErrText(errno));
    return false;
  }
  return taken;
}

int ibvsock_read(IBVSocket* sock, void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
                 uint64_t remote_addr, uint32_t rkey) {
  // The data is in local memory when this returns 0, since OneSided waits for the completion.
  return OneSided(sock, IBV_WR_RDMA_READ, local_base, local_addr, len, lkey, remote_addr, rkey);
}

int ibvsock_write(IBVSocket* sock, void* local_base, uint64_t local_addr, uint64_t len, uint32_t lkey,
                  uint64_t remote_addr, uint32_t rkey) {
  return OneSided(sock, IBV_WR_RDMA_WRITE, local_base, local_addr, len, lkey, remote_addr, rkey);
}

int ibvsock_readv(IBVSocket* sock, void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                  uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  return Vectored(sock, IBV_WR_RDMA_READ, local_base, count, local_addrs, lengths, lkey, remote_addrs, rkey);
}

int ibvsock_writev(IBVSocket* sock, void* local_base, int count, const uint64_t* local_addrs, const uint32_t* lengths,
                   uint32_t lkey, const uint64_t* remote_addrs, uint32_t rkey) {
  return Vectored(sock, IBV_WR_RDMA_WRITE, local_base, count, local_addrs, lengths, lkey, remote_addrs, rkey);
}

// Tests the connection in two steps: the state of the local queue pair, then a read of the peer's
// control word. The peer's adapter answers that read without help from its software. A failure
// sets err_state, which later sends and receives check first.
int ibvsock_check_conn(IBVSocket* sock) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) {
    sock->err_state = -1;
    return -1;
  }
  SharedLock lock(ctx->qp_lock);
  if (!ctx->qp) {
    LOG(GENERAL, WARN, "Detected QP null");
    DumpStack();
  } else {
    ibv_qp_attr attr{};
    ibv_qp_init_attr init{};
    if (sock->verbs->QueryQp(ctx->qp, &attr, IBV_QP_STATE, &init) == 0 && attr.qp_state != IBV_QPS_ERR) {
      // The lock protects only the look at the queue pair; it is released before the read, which
      // may wait for seconds.
      lock.Unlock();
      // The local state can still look healthy after the peer has vanished, and only a completed
      // round trip shows that it is reachable.
      if (!sock->remote_dest ||
          post_read(sock, sock->remote_dest, ctx->controlResetMR, &ctx->control_reset_word, 8) != 0) {
        sock->err_state = -1;
        return -1;
      }
      // The value read has no meaning here; what counts is that the read succeeded.
      ctx->control_reset_word = 0;
      return 0;
    }
  }
  LOG(GENERAL, WARN, "Detected QP error state err={}", ErrText(errno));
  sock->err_state = -1;
  return -1;
}

bool ibvsock_shutdown(IBVSocket* sock) {
  IBVCommContext* ctx = sock->comm_ctx;
  if (!ctx) return true;
  // Sends that are still outstanding are awaited so that disconnecting does not cut off the last
  // messages. On a broken socket the wait is skipped, as successful completions can no longer be
  // expected.
  if (sock->err_state == 0 && ctx->num_used_send_bufs != 0) {
    if (wait4total_send_complete(sock, ctx->num_used_send_bufs, 0, 0) != 0) {
      LOG(GENERAL, WARN, "Failed to wait for incomplete send requests");
      return false;
    }
    ctx->num_used_send_bufs = 0;
  }
  // A failed disconnect is only logged and the result stays true; false is returned solely when
  // the outstanding sends did not complete.
  if (sock->cm_channel && sock->verbs->Disconnect(sock->cm_id) != 0) {
    LOG_AT(LogSite::Named("__ibvsock_disconnect"), GENERAL, WARN, "Rdma disconnect error");
  }
  return true;
}
