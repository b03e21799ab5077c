// mc::MsgTk: talking to one node over several network planes at once, and
// the report of NIC pairs that proved unreachable. (The one request over a
// socket the caller opened, which probes a NIC pair, is
// nodes/SendReqSpecifySock.h.)
//
// SendReq: one request sent once over every listed CIDR that has a local NIC
// up, each by its own mc::SpecialWork (SpecialWork.h) on the caller's queue
// over the node pool's special stream of that CIDR; the best answer decides.
// The local NICs, the planes and the answers' factory are those of the
// node's pool environment.
//
// Threading: no state. SendReq's works run on the queue's workers.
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
class NodeEnv;

namespace mc {

class MsgTk {
 public:
  // The CIDR names of the local NICs of `env` that are up ("" for an address
  // in no configured CIDR).
  static std::set<std::string> GetLocalUpCidrs(const NodeEnv& env);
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
