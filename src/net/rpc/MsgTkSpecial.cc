// Sending one request over every network plane of a node, each plane by a
// work of its own on the node pool's special stream of that plane, and the
// report of the NIC pairs the pools have marked unreachable.
#include <chrono>
#include <list>
#include <memory>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/NetMessageFactory.h"
#include "net/msg/OpCodes.h"
#include "net/rpc/MsgTk.h"
#include "net/rpc/SpecialWork.h"
#include "net/sock/Socket.h"
#include "net/sock/SocketExceptions.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodeEnv.h"

namespace mc {

namespace msg_tk_special {
namespace {

// How long the caller of SendReq waits before it looks again whether every
// work has framed the request.
constexpr auto kSendWaitSlice = std::chrono::seconds(1);

// Works in milliseconds so that a negative nanosecond difference borrows from the seconds: from
// 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms, reported as 1. A mark later than now, possible
// after the wall clock was set back, gives 0.
uint64_t SecondsSince(const timespec& at, const timespec& now) {
  const int64_t ms = (static_cast<int64_t>(now.tv_sec) - at.tv_sec) * 1000 + (now.tv_nsec - at.tv_nsec) / 1000000;
  return ms <= 0 ? 0 : static_cast<uint64_t>(ms) / 1000;
}

}  // namespace
}  // namespace msg_tk_special

// The id is computed from the members, since the parameters have been moved from by then; args_
// and cidr_ must therefore stay declared before cidr_id_.
SpecialWork::SpecialWork(std::shared_ptr<SpecialWorkArgs> args, std::string cidr)
    : args_(std::move(args)),
      cidr_(std::move(cidr)),
      cidr_id_(CombineIds(args_->node->conn_pool()->env().CidrToId(cidr_), kRequestType)) {}

// Frames the request, reports that through nr_pending, exchanges it, and reports the end through
// nr_done. Both counts move on the failure paths too, because SendReq waits on them.
void SpecialWork::Process(char* in_buf, unsigned in_len, char* out_buf, unsigned out_len) {
  Node& node = *args_->node;
  NodeConnPool* pool = args_->sync ? node.sync_pool() : node.conn_pool();
  const std::string peer = node.ToStr();
  // The caller's message may be gone once the count below reaches 0: read
  // everything of it first.
  const std::string name = OpCodes::ToStr(args_->msg->msg_type);
  const uint32_t len = MsgLib::EncodeFrameInto(*args_->msg, in_buf, in_len);
  // Counted down even when encoding failed: the message is not read again either way, and a count
  // stuck above 0 would keep the caller waiting for the other works.
  args_->nr_pending.fetch_sub(1);
  if (len == 0) {
    // Sending part of a frame would leave the stream unreadable for the peer.
    LOG(GENERAL, ERR, "Failed to encode msg={}", name);
  } else if (!pool) {
    LOG(GENERAL, DBG, "Failed to acquire socket from={} cidr={}", peer, cidr_);
  } else if (!Communicate(in_buf, out_buf, out_len, pool, peer, len)) {
    // The second and last try reuses the frame still in in_buf, as the message may be gone. After
    // a lost answer the peer can thus receive the same request twice.
    Communicate(in_buf, out_buf, out_len, pool, peer, len);
  }
  {
    // The count changes under the mutex the waiter holds while testing it, so the wake-up cannot
    // fall between its test and its sleep.
    ScopedLock lock(args_->done_mutex);
    ++args_->nr_done;
  }
  args_->done_cond.notify_all();
}

// One exchange on the plane's special stream. True means that another try is pointless, either
// because an answer of the expected type arrived or because there is no buffer or socket; false
// means that the exchange failed and Process may try once more.
bool SpecialWork::Communicate(char* in_buf, char* out_buf, unsigned out_len, NodeConnPool* pool,
                              const std::string& peer, unsigned send_len) {
  // A request whose answer cannot be read may still be applied by the peer
  // while the agent reports it as failed: nothing goes out without room for
  // at least the answer's header.
  if (!in_buf || !out_buf || out_len < kNetMessageHeaderSize) {
    LOG(GENERAL, ERR, "No buffer for the exchange, not sending to peer={} cidr={} out_len={}", peer, cidr_, out_len);
    return true;
  }
  // Declared outside the try block so that the handlers can still mark and invalidate a socket
  // that failed halfway; it stays null when acquiring it threw.
  Socket* s = nullptr;
  try {
    s = pool->AcquireSpecialSocket(cidr_);
    if (!s) {
      LOG(GENERAL, DBG, "Failed to acquire socket from={} cidr={}", peer, cidr_);
      return true;
    }
    s->Send(in_buf, send_len, 0);
    const uint32_t len = MsgLib::RecvMsgBuf(s, out_buf, out_len, kRecvTimeoutMs);
    if (len == 0) {
      LOG(GENERAL, WARN, "Failed to receive response from={} cidr={}", s->peer_name_, cidr_);
      pool->InvalidateSpecialStreamSocket(cidr_, s);
      return false;
    }
    std::unique_ptr<NetMessage> resp = pool->env().net_msg_factory().CreateMessage(out_buf, len);
    if (resp->msg_type == args_->resp_type) {
      // A clean exchange: the stream's pair needs no mark should it fail
      // later.
      s->peer_nics_.reset();
      s->local_nic_ = nullptr;
      // The stream goes back before the answer is evaluated, which needs only the decoded message
      // and no socket.
      pool->ReleaseSpecialStreamSocket(cidr_, s);
      HandlerResp(resp.get());
      return true;
    }
    LOG(GENERAL, WARN, "Receive invalid response msg_type={} expected_type={} peer={} cidr={}", resp->msg_type,
        args_->resp_type, peer, cidr_);
    pool->InvalidateSpecialStreamSocket(cidr_, s);
    return false;
  } catch (const SocketConnectException& e) {
    LOG(GENERAL, WARN, "Failed to connect peer={} cidr={} err={}", peer, cidr_, e.what());
  } catch (const SocketException& e) {
    // Only a failure on the socket's first use marks the NIC pair; a stream that worked before
    // says little about reachability when it breaks. The mark is made before the socket is
    // invalidated below, because it is read from the socket.
    if (s && s->first_used()) pool->AddUnreachable(s);
    LOG(GENERAL, WARN, "Failed to send peer={} cidr={} err={}", peer, cidr_, e.what());
  }
  if (s) pool->InvalidateSpecialStreamSocket(cidr_, s);
  return false;
}

void SpecialWork::HandlerResp(NetMessage* resp) {
  if (resp->msg_type != kAcceptType) return;
  const int32_t r = static_cast<ChangeOsdConsistencyStatesRespMsg*>(resp)->int_value;
  if (r != 0) {
    LOG(STATES, WARN, "Mgr node can't accept osd state cidr={} result={}", cidr_, LormErrToStr(r));
  } else {
    LOG(STATES, DBG, "Mgr node accept osd state cidr={}", cidr_);
  }
  ScopedLock lock(args_->result_mutex);
  // A 0 is final, while a refusal replaces an earlier refusal: 7, 0, 9 leaves 0, and 7, 9 leaves
  // 9. An answer carrying RpcSendFailed never displaces a more telling code.
  if (args_->result != 0 && r != static_cast<int32_t>(LormErr_RpcSendFailed)) args_->result = static_cast<uint32_t>(r);
}

std::set<std::string> MsgTk::GetLocalUpCidrs(const NodeEnv& env) {
  std::set<std::string> up;
  NicAddressListPtr nics = env.local_nic_list();
  if (!nics) return up;
  // Several NICs that are up in the same CIDR collapse into one entry, and a missing list gives
  // the empty set.
  for (const NicAddress& nic : *nics) {
    if (nic.state.load() == NICSTATE_UP) up.insert(env.QueryCidrByIp(nic.ip));
  }
  return up;
}

unsigned MsgTk::SendReq(std::shared_ptr<Node> node, NetMessage* msg, unsigned resp_type, std::string cidrs,
                        MultiWorkQueue* queue) {
  const NodeEnv& env = node->conn_pool()->env();
  std::vector<std::string> requested;
  StringTk::explode(cidrs, ',', &requested);
  const std::set<std::string> up = GetLocalUpCidrs(env);
  LOG(GENERAL, DBG, "MC send request cidrs={} new_cidr_list.size={}", cidrs, requested.size());
  std::vector<std::string> send_list;
  for (const std::string& cidr : requested) {
    if (!queue->CanAddWork(env.CidrToId(cidr), SpecialWork::kRequestType)) continue;
    if (up.count(cidr) != 0) {
      send_list.push_back(cidr);
    } else {
      LOG(GENERAL, DBG, "No good local nic for cidr={} and will not send msg to {}", cidr, node->ToStr());
    }
  }
  if (send_list.empty()) {
    LOG(GENERAL, DBG, "MC send request new_cidr_list is null");
    return static_cast<unsigned>(LormErr_RpcSendFailed);
  }

  // The works share ownership of the arguments, so node, counters and result outlive this call
  // when it returns before the last answer. The node parameter is empty from here on.
  auto args =
      std::make_shared<SpecialWorkArgs>(std::move(node), msg, resp_type, static_cast<uint32_t>(send_list.size()));
  // release() gives up ownership, so from here the queue answers for the work's lifetime.
  for (const std::string& cidr : send_list) queue->AddDirectWork(std::make_unique<SpecialWork>(args, cidr).release());

  const uint32_t works = static_cast<uint32_t>(send_list.size());
  {
    UniqueLock lock(args->done_mutex);
    // With two planes, one answering after 0.3 s and the other hanging after framing, the first
    // slice ends at 1 s with nr_done 1 and nr_pending 0, and the first answer decides.
    for (;;) {
      const auto slice_end = std::chrono::steady_clock::now() + msg_tk_special::kSendWaitSlice;
      if (args->done_cond.wait_until(lock.Native(), slice_end,
                                     [&]() REQUIRES(args->done_mutex) { return args->nr_done >= works; }))
        break;
      // Every work has framed the request: the caller's message is free and
      // later answers no longer count.
      if (args->nr_pending.load() == 0) break;
    }
  }
  // Works may still be storing late answers, hence the lock. When all are done, each has stored
  // its answer already, because the result is written before nr_done is raised.
  ScopedLock lock(args->result_mutex);
  return args->result;
}

std::vector<DumpNicStatusData> MsgTk::GetNicStatusData(std::vector<std::shared_ptr<Node>> nodes) {
  std::vector<DumpNicStatusData> out;
  for (const std::shared_ptr<Node>& node : nodes) PushNicStatus(node, out);
  return out;
}

void MsgTk::PushNicStatus(std::shared_ptr<Node> node, std::vector<DumpNicStatusData>& out) {
  PushNicStatus(node, false, out);
  PushNicStatus(node, true, out);
}

void MsgTk::PushNicStatus(std::shared_ptr<Node> node, bool sync, std::vector<DumpNicStatusData>& out) {
  NodeConnPool* pool = sync ? node->sync_pool() : node->conn_pool();
  if (!pool) return;
  // The local pointer holds on to this list during the loop, even if the pool takes a new one
  // meanwhile.
  NicAddressListPtr nics = pool->nic_list_ptr();
  if (!nics) return;
  for (NicAddress& nic : *nics) PushNicStatus(node, sync, &nic, out);
}

// `sync` must name the pool that `nic` belongs to, and that pool must exist: its environment
// supplies the clock without a null check.
void MsgTk::PushNicStatus(std::shared_ptr<Node> node, bool sync, NicAddress* nic, std::vector<DumpNicStatusData>& out) {
  std::map<const NicAddress*, timespec> marks;
  {
    // The marks are copied so that the NIC's lock is not held while the clock is read and the
    // strings are built.
    ScopedLock guard(nic->mutex);
    marks = nic->unreachable;
  }
  if (marks.empty()) return;
  const timespec now = (sync ? node->sync_pool() : node->conn_pool())->env().NowReal();
  DumpNicStatusData record;
  record.node_id = static_cast<uint16_t>(node->num_id);
  record.sync_nic = sync;
  record.nic_type = nic->type;
  record.address = nic->ip.ToStr();
  const char* unbound = nic->ip.type == IPADDR_IPV6 ? "::" : "0.0.0.0";
  // A null key stands for the route without a bound local address, written in the address family
  // of the peer.
  for (const auto& [local, at] : marks) {
    record.unreachable.push_back(
        NicReachability{local ? local->ip.ToStr() : unbound, msg_tk_special::SecondsSince(at, now)});
  }
  out.push_back(std::move(record));
}

}  // namespace mc
