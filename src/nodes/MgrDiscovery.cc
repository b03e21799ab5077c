/*
 * Encodes a request once, sends it to each address in the management list, and then watches the
 * store, which the UDP server's thread fills, instead of reading answers itself.
 * WaitForMgrHeartbeats runs one timed round of sweeps; UpdateMgrNodes repeats such rounds with a
 * freshly read list, and UpdateMgrNodesOrRegister lends it a temporary server when there is none.
 * StopServerSendDownOsd stands apart: it reports a stopping server through an exchange its caller
 * supplies.
 */
#include "nodes/MgrDiscovery.h"

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "net/msg/MsgFrame.h"
#include "net/sock/SocketTk.h"
#include "nodes/HeartbeatRequestMsg.h"
#include "nodes/Node.h"

namespace {

// Also bounds how late a round notices that its thread should stop, as that is checked between
// these waits.
constexpr int kStoreWaitMs = 750;
constexpr uint32_t kRoundMs = 3000;

// The seed is a local variable, so concurrent callers share no random state; two calls that read
// the same microsecond value draw the same number.
unsigned DrawFromClock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  unsigned seed = static_cast<unsigned>(now.tv_usec);
  return static_cast<unsigned>(rand_r(&seed));
}

// Sends one encoded request to every address; a failed send is logged and
// the sweep goes on with the next address.
void SendToAddrs(AbstractUDPServer* server, const std::vector<IpAddr>& addrs, uint16_t port,
                 const std::vector<char>& request, const std::function<void(const IpAddr&)>& log_send) {
  for (const IpAddr& addr : addrs) {
    log_send(addr);
    // The try sits inside the loop, so one unreachable address does not keep the request from the
    // rest.
    try {
      server->SendBufToAddr(addr, port, request.data(), request.size());
    } catch (const SocketException& e) {
      LOG(GENERAL, INFO, "Socket Exception: {}", e.what());
    }
  }
}

}  // namespace

namespace NodesTk {

std::vector<IpAddr> ParseAddrList(const std::string& list, std::vector<std::string>* dropped) {
  std::vector<IpAddr> addrs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    // "a, b" is a common way to write a list; the blanks belong to no address.
    const size_t first = list.find_first_not_of(" \t", start);
    // A comma at position 0 would make comma - 1 wrap around to the largest size_t.
    const size_t last = list.find_last_not_of(" \t", comma == 0 ? 0 : comma - 1);
    std::string piece;
    // In a blank piece the search for `first` runs on to the comma or beyond, so first < comma
    // fails and the piece stays empty.
    if (first < comma && last != std::string::npos && last >= first) piece = list.substr(first, last - first + 1);
    IpAddr addr;
    if (!piece.empty()) {
      if (SocketTk::IpstrToAddr(piece.c_str(), &addr)) {
        addrs.push_back(addr);
      } else if (dropped) {
        dropped->push_back(piece);
      }
    }
    start = comma + 1;
  }
  return addrs;
}

// The random bands keep agents that started together from sweeping in step. The first gives 900 to
// 1100 ms (a draw of 200 gives 1100, 201 gives 900 again), the last 28000 to 32000 ms. Each bound
// belongs to the earlier band: 9999 gives 2000, 10000 gives 5000.
int GetRetryDelayMS(int elapsed_ms, const std::function<unsigned()>& draw) {
  auto random = [&] { return draw ? draw() : DrawFromClock(); };
  if (elapsed_ms <= 2999) return 900 + static_cast<int>(random() % 201);
  if (elapsed_ms <= 9999) return 2000;
  if (elapsed_ms <= 29999) return 5000;
  if (elapsed_ms <= 59999) return 7000;
  if (elapsed_ms <= 299999) return 10000;
  return 28000 + static_cast<int>(random() % 4001);
}

bool WaitForMgrHeartbeats(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                          const std::string& cluster_addr, uint16_t port, uint32_t limit_ms) {
  std::vector<char> request = MsgLib::CreateMsgBuf(HeartbeatRequestMsg());
  std::vector<IpAddr> addrs = ParseAddrList(cluster_addr);
  Time started;
  Time last_send;
  // Zero makes the first sweep go out at once.
  uint32_t pause = 0;
  for (;;) {
    if (thread && thread->IsTerminating()) return false;
    if (last_send.ElapsedMS() >= pause) {
      SendToAddrs(server, addrs, port, request, [port](const IpAddr& addr) {
        LOG(GENERAL, DBG, "Send HeartbeatRequestMsg to peer_ip={} port={}", addr.ToStr(), port);
      });
      last_send.SetToNow();
      // The pause depends on the time since this call began, so each call starts the schedule
      // anew. With a limit of 3000 ms and full waits of 750 ms, sweeps go out at 0 and 1500 ms,
      // and the call ends at 3000.
      pause = static_cast<uint32_t>(GetRetryDelayMS(static_cast<int>(started.ElapsedMS())));
    }
    if (mgr_nodes->WaitForMgr(kStoreWaitMs)) return true;
    // Tested after the wait, so even a very short limit allows one sweep and one wait for its
    // answers.
    if (limit_ms != 0 && started.ElapsedMS() >= limit_ms) {
      LOG(GENERAL, DBG, "got master mgr timeout");
      server->UdpSockIdxInc("");
      return false;
    }
  }
}

bool UpdateMgrNodes(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                    const ClusterAddrSource& cluster_addr_source, uint16_t port, unsigned rounds) {
  // The list whose dropped entries were named: once per list, not per
  // attempt, however long the search goes on.
  std::optional<std::string> named;
  for (unsigned attempt = 0; rounds == 0 || attempt < rounds; ++attempt) {
    if (thread && thread->IsTerminating()) return false;
    const std::string cluster_addr = cluster_addr_source();
    if (named != cluster_addr) {
      std::vector<std::string> dropped;
      (void)ParseAddrList(cluster_addr, &dropped);
      for (const std::string& entry : dropped)
        LOG(GENERAL, WARN, "Skipped an entry of cluster_addr that is no IP address. entry={}", entry);
      named = cluster_addr;
    }
    try {
      // The result is not needed: the store is asked below, which also finds a master that arrived
      // just as the round ended.
      WaitForMgrHeartbeats(thread, server, mgr_nodes, cluster_addr, port, kRoundMs);
    } catch (const SocketException& e) {
      LOG(GENERAL, WARN, "Exception: {}", e.what());
    }
    if (NodeRef master = mgr_nodes->RefFirstNode()) {
      LOG(GENERAL, INFO, "Found master mgr={}", master->name);
      return true;
    }
    // Attempts 0, 5, 10 and so on warn; the others log at debug level, so a long search does not
    // flood the log.
    if (attempt % 5 == 0) {
      LOG(GENERAL, WARN, "Cant find master mgr from={} nr={}", cluster_addr, mgr_nodes->GetSize());
    } else {
      LOG(GENERAL, DBG, "Cant find master mgr from={} nr={}", cluster_addr, mgr_nodes->GetSize());
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

bool UpdateMgrNodesOrRegister(Thread* thread, AbstractUDPServer* server,
                              const RegistrationServerMaker& make_registration, NodeStoreServers* mgr_nodes,
                              const ClusterAddrSource& cluster_addr, uint16_t port, unsigned rounds) {
  // A server passed in stays the caller's: it is neither started nor stopped here.
  if (server) return UpdateMgrNodes(thread, server, mgr_nodes, cluster_addr, port, rounds);
  std::unique_ptr<AbstractUDPServer> registration = make_registration();
  registration->Start();
  bool found = false;
  try {
    found = UpdateMgrNodes(thread, registration.get(), mgr_nodes, cluster_addr, port, rounds);
  } catch (...) {
    // The server's thread must not outlive its object.
    registration->TerminateSelf();
    registration->Join();
    throw;
  }
  // Stopped on success and failure alike; the object is destroyed on return, after its thread has
  // been joined.
  registration->TerminateSelf();
  registration->Join();
  return found;
}

void SendGetAllMgrIpMsg(std::string& cluster_addr, uint16_t port, AbstractUDPServer* server, bool ipv6) {
  std::vector<char> request = MsgLib::CreateMsgBuf(GetAllMgrIpMsg(ipv6));
  SendToAddrs(server, ParseAddrList(cluster_addr), port, request,
              [](const IpAddr& addr) { LOG(GENERAL, DBG, "Send GetAllMgrIpMsg. peer_ip={}", addr.ToStr()); });
}

bool StopServerSendDownOsd(NodeType type, uint32_t id, const std::function<NodeRef()>& ref_master,
                           const DownOsdExchange& exchange) {
  LOG(GENERAL, INFO, "DownOsd msg NodeType={}, node_id={}", NodeTypeToStr(type), id);
  DownOsdMsg request(type, id);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Asked anew for each attempt, so the second one follows a change of master. Without a master
    // the call gives up at once, even on the first attempt.
    NodeRef master = ref_master ? ref_master() : nullptr;
    if (!master) {
      LOG(GENERAL, WARN, "Failed to reference master mgr");
      return false;
    }
    LOG(GENERAL, DBG, "start send DownOsd msg");
    std::optional<int32_t> result = exchange(*master, request);
    // A missing answer and a nonzero code are treated alike: both are logged and use up one
    // attempt, and the next follows without a pause.
    if (result && *result == 0) {
      LOG(GENERAL, DBG, "Received DownOsdResp msg");
      return true;
    }
    if (result) LOG(GENERAL, WARN, "Mgr reported a error. err={}", *result);
    LOG(GENERAL, WARN, "DownOsdResp msg not receive or error, NodeType={}, node_id={}", NodeTypeToStr(type), id);
  }
  return false;
}

}  // namespace NodesTk
