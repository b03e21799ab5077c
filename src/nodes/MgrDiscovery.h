// Master management discovery: the agent knows only a list of management
// addresses; it asks each for a heartbeat over UDP in sweeps on a backing-off
// schedule until the management store holds a node with the master flag.
// The answers arrive on a UDP server's thread and are stored there; the
// sweep learns of them only through the store.
//
// Threading: runs on the caller's thread; the UDP server's send mutex is
// held only around one address's send. Several callers may sweep at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/threading/Thread.h"
#include "common/toolkit/Required.h"
#include "net/udp/AbstractUDPServer.h"
#include "nodes/MgrRequestMsgs.h"
#include "nodes/NodeStoreServers.h"

namespace NodesTk {

// The addresses of a list "a,b,...": IPv4 and IPv6 literals in order, each
// taken without the blanks around it; empty pieces and pieces that are no
// address are skipped. The latter, trimmed, are appended to `dropped` when
// it is given.
std::vector<IpAddr> ParseAddrList(const std::string& list, std::vector<std::string>* dropped = nullptr);

// The pause before the next sweep, from the milliseconds since discovery
// began: about 1 s during the first 3 s, then 2, 5, 7 and 10 s, and about
// 30 s after five minutes. `draw` gives the random value of the first and
// last band (default: rand_r seeded from the wall clock's microseconds).
int GetRetryDelayMS(int elapsed_ms, const std::function<unsigned()>& draw = {});

// Sweeps `cluster_addr` ("a,b,...", IPv4 or IPv6 literals; other pieces are
// skipped, as ParseAddrList does) with heartbeat requests to `port` until `mgr_nodes` holds a
// master (true), `thread` (may be null) is told to stop, or `limit_ms` (0:
// none) has passed (false).
bool WaitForMgrHeartbeats(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                          const std::string& cluster_addr, uint16_t port, uint32_t limit_ms);

// The management addresses ("a,b,..."); read anew for each attempt of a
// search, as the management servers may replace the list meanwhile.
using ClusterAddrSource = std::function<std::string()>;

// How the management servers are asked over UDP: the server the requests
// leave from (and their answers arrive at), the configured management
// addresses (cluster_addr) and the management servers' UDP port
// (conn_mgr_port_udp). The server is not owned. No field has a default: a
// contact without one does not compile, and one made without a server or
// with an empty address source throws.
struct MgrUdpContact {
  Required<AbstractUDPServer*> server;
  Required<ClusterAddrSource> cluster_addr;
  Required<uint16_t> port;
};

// The application's master search: sweeps the addresses `cluster_addr`
// gives at that moment in rounds of 3000 ms, one second apart, until a
// master is stored ("Found master mgr=<name>") or `thread` is told to stop.
// `rounds` bounds the search (0: no bound). True when found. Each entry of
// the list that is no address is named in a WARN line, once for each list
// the search reads, not once per attempt.
bool UpdateMgrNodes(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                    const ClusterAddrSource& cluster_addr, uint16_t port, unsigned rounds = 0);

// Builds the short-lived server that carries one master search while the
// application has no main UDP server.
using RegistrationServerMaker = std::function<std::unique_ptr<AbstractUDPServer>()>;

// The master search of an application that may have no main UDP server yet:
// with `server` set it is UpdateMgrNodes over that server; with `server` null
// a server from `make_registration` is started, carries the search, and is
// stopped, joined and destroyed before the call returns.
bool UpdateMgrNodesOrRegister(Thread* thread, AbstractUDPServer* server, const RegistrationServerMaker& make_registration,
                              NodeStoreServers* mgr_nodes, const ClusterAddrSource& cluster_addr, uint16_t port,
                              unsigned rounds = 0);

// One sweep of GetAllMgrIpMsg requests (feature bit 0x01 with `ipv6`) to
// every address of `cluster_addr` at `port`; the answers arrive unasked at
// the UDP server. No waiting.
void SendGetAllMgrIpMsg(std::string& cluster_addr, uint16_t port, AbstractUDPServer* server, bool ipv6);

// The master's answer to a request: its result code, or none when the
// exchange failed.
using DownOsdExchange = std::function<std::optional<int32_t>(Node& master, DownOsdMsg& request)>;

// Tells the master (from `ref_master`, which may find none) that the server
// of `type` and `id` stops; two attempts. True when the master answered 0.
bool StopServerSendDownOsd(NodeType type, uint32_t id, const std::function<NodeRef()>& ref_master,
                           const DownOsdExchange& exchange);

}  // namespace NodesTk
