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
#include <string>
#include <vector>

#include "common/threading/Thread.h"
#include "net/udp/AbstractUDPServer.h"
#include "nodes/NodeStoreServers.h"

namespace NodesTk {

// The addresses of a list "a,b,...": IPv4 and IPv6 literals in order; empty
// pieces and pieces that are no address are skipped.
std::vector<IpAddr> ParseAddrList(const std::string& list);

// The pause before the next sweep, from the milliseconds since discovery
// began: about 1 s during the first 3 s, then 2, 5, 7 and 10 s, and about
// 30 s after five minutes. `draw` gives the random value of the first and
// last band (default: rand_r seeded from the wall clock's microseconds).
int GetRetryDelayMS(int elapsed_ms, const std::function<unsigned()>& draw = {});

// Sweeps `cluster_addr` ("a,b,...", IPv4 or IPv6 literals; other pieces are
// skipped) with heartbeat requests to `port` until `mgr_nodes` holds a
// master (true), `thread` (may be null) is told to stop, or `limit_ms` (0:
// none) has passed (false).
bool WaitForMgrHeartbeats(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                          const std::string& cluster_addr, uint16_t port, uint32_t limit_ms);

// The application's master search: sweeps in rounds of 3000 ms, one second
// apart, until a master is stored ("Found master mgr=<name>") or `thread` is
// told to stop. `rounds` bounds the search (0: no bound). True when found.
bool UpdateMgrNodes(Thread* thread, AbstractUDPServer* server, NodeStoreServers* mgr_nodes,
                    const std::string& cluster_addr, uint16_t port, unsigned rounds = 0);

}  // namespace NodesTk
