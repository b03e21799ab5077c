// mc::MsgTk: talking to one node over several network planes at once, and
// the report of NIC pairs that proved unreachable.
//
// SendReqSpecifySock: one request over a socket the caller opened itself,
// outside every pool, with a short fixed wait for the answer. It only tells
// whether a complete response frame came back; the answer is neither decoded
// nor checked. The NIC detector probes NIC pairs with it.
//
// SendReq: one request sent once over every listed CIDR that has a local NIC
// up, each by its own mc::SpecialWork (SpecialWork.h) on the caller's queue
// over the node pool's special stream of that CIDR; the best answer decides.
//
// Threading: no state; the caller's socket is used exclusively while the call
// runs and stays open and the caller's afterwards. SendReq's works run on the
// queue's workers.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/messages/nodes/DumpNicStatusRespMsg.h"
#include "net/msg/NetMessage.h"

class MultiWorkQueue;
class Node;
class Socket;

namespace mc {

class MsgTk {
 public:
  // Each receive call waits at most this long.
  static constexpr int kSpecifySockRecvMs = 3000;

  // True when a complete response frame arrived. With both buffers given the
  // request is framed into `send_buf` and the answer read into `recv_buf`
  // without allocating; a request that does not fit `send_buf_len` is not
  // sent (false). With either buffer null both are allocated for the call.
  // Socket failures give false with one WARN line; other exceptions pass.
  static bool SendReqSpecifySock(NetMessage* msg, Socket* sock, char* send_buf, unsigned int send_buf_len,
                                 char* recv_buf, unsigned int recv_buf_len);

  // The CIDR names of the local NICs that are up ("" for an address in no
  // configured CIDR).
  static std::set<std::string> GetLocalUpCidrs();
  // Sends `msg` to `node` over each CIDR of the comma-separated `cidrs`
  // that has a local NIC up and that `queue` admits (one work per CIDR,
  // also for a CIDR listed twice), and waits in one-second slices until all
  // works are done, or until a slice ends with every work past framing
  // `msg`. The result: 0 when any CIDR accepted; else the last refusal's
  // code; else RpcSendFailed (3), also at once when no CIDR is usable.
  // `msg` must stay valid until the call returns; it is not needed after.
  [[nodiscard]] static unsigned SendReq(std::shared_ptr<Node> node, NetMessage* msg, unsigned resp_type, std::string cidrs,
                          MultiWorkQueue* queue);

  // The unreachable-pair records of the peer NICs of `nodes`, main lists
  // first, then sync lists, node by node.
  static std::vector<DumpNicStatusData> GetNicStatusData(std::vector<std::shared_ptr<Node>> nodes);
  // Both NIC lists of `node`.
  static void PushNicStatus(std::shared_ptr<Node> node, std::vector<DumpNicStatusData>& out);
  // The NIC list of the node's sync pool (`sync`) or main pool.
  static void PushNicStatus(std::shared_ptr<Node> node, bool sync, std::vector<DumpNicStatusData>& out);
  // One record for `nic` when it holds marks: each local address (the
  // unbound route as "0.0.0.0", or "::" for an IPv6 peer) with the whole
  // seconds since it was marked, on the wall clock.
  static void PushNicStatus(std::shared_ptr<Node> node, bool sync, NicAddress* nic,
                            std::vector<DumpNicStatusData>& out);
};

}  // namespace mc
