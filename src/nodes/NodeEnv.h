// NodeEnv: what nodes, node stores, connection pools, the detectors and the
// request exchange with the nodes take from the application -- configuration
// values (of the pools and of the sockets they make), the network filters,
// the CIDR of an address, the clocks, the agent's own node, the local NIC
// lists, the detector threads, the message factory that decodes answers and
// the registry of the exchanges in progress. The application builds one for
// its life and hands it to its stores, which pass it on to every node they
// build; each pool keeps the environment of the node that owns it, as it
// keeps the application of the thread that built it. Tests and tools build
// their own (tests/support/LoopbackNodeEnv.h). Only the clocks and the RDMA
// socket maker have real defaults; everything else an environment must
// answer itself.
//
// Ownership: the environment outlives every node, store, pool and detector
// built with it.
//
// Threading: every operation must be callable from any thread at any time.
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/toolkit/NodeType.h"
#include "net/sock/NicAddress.h"

class AbstractNetMessageFactory;
class ExchangeRegistry;
class NetFilter;
class Node;
class NodeConnPool;
class RDMASocketImpl;
class RdmaSettings;
class SocketSettings;

// The configuration values of the pools, read at each use (dynamic ones may
// change between two reads).
struct PoolSettings {
  uint32_t nr_conn_socks_pernode = 6;
  uint32_t conn_fallback_secs = 900;
  bool enable_multi_channel = false;
  uint32_t tcp_buf_size = 4194304;
  // Geometry and type of service of a new RDMA connection.
  uint32_t rdma_buf_num = 40;
  uint32_t rdma_buf_size = 32768;
  uint32_t rdma_tos = 0;
  uint32_t timeout_sock_send = 0;
  uint32_t timeout_sock_recv = 0;
  // The channel authentication value; 0: channels are not authenticated. A
  // secret: never logged.
  uint64_t conn_auth_hash = 0;
};

// A NIC as a value, for sets of failed NICs: the address (scope -1 unless
// IPv6) and the NIC type.
struct SimpleNicAddress {
  IpAddr ip;
  NicAddrType type = NICADDRTYPE_STANDARD;
};

// Orders failed NICs by NIC type, then address. The scope id plays no part,
// so one NIC reported over two scopes is one entry. An IPv4 address orders
// as the 16-byte value holding it in its last four bytes, which is how it
// meets an IPv6 address.
struct SimpleNicAddresssComparator {
  bool operator()(const SimpleNicAddress& a, const SimpleNicAddress& b) const;
};

using SimpleNicAddressSet = std::set<SimpleNicAddress, SimpleNicAddresssComparator>;

class NodeEnv {
 public:
  virtual ~NodeEnv() = default;

  // The pools' configuration values, read at each use.
  virtual PoolSettings Settings() const = 0;
  // What the sockets the pools make take: their configuration values and
  // clock, and the RDMA settings.
  virtual const SocketSettings& socket_settings() const = 0;
  virtual const RdmaSettings& rdma_settings() const = 0;
  // The coarse monotonic clock.
  virtual timespec NowCoarse() const;
  // The wall clock, for the state time of a NIC.
  virtual timespec NowReal() const;

  // The agent's own node, which every new connection announces to its peer;
  // null while none is known.
  virtual std::shared_ptr<const Node> local_node() const = 0;
  // The agent's own node as log lines name it; "" while none is known.
  virtual std::string LocalNodeToStr() const;
  // The kind of process this is; what a failed connect records depends on it.
  virtual NodeType local_node_type() const = 0;

  // The admitted networks and the networks where RDMA is not used; null: no
  // filter.
  virtual const NetFilter* net_filter() const = 0;
  virtual const NetFilter* tcp_filter() const = 0;
  // The name of the configured network plane (CIDR) holding `addr`; "" for
  // none.
  virtual std::string QueryCidrByIp(const IpAddr& addr) const = 0;
  // The id of a plane name of the application's CIDR table; -1 for none.
  virtual int CidrToId(const std::string& cidr) const = 0;
  // The agent's NIC lists that peers' pools connect from. The sync list is
  // null when the agent keeps none (pools then use the local list).
  virtual NicAddressListPtr local_nic_list() const = 0;
  virtual NicAddressListPtr sync_nic_list() const = 0;

  // Whether a NIC detector runs: only then are failed NIC pairs recorded.
  virtual bool HasNicDetector() const = 0;
  // Checks one local NIC of `local_nics` after a connect from it failed: 1
  // when the NIC itself does not work, 0 when it does. Stores nothing.
  virtual uint32_t DetectLocalNic(const NicAddressList& local_nics, NicAddress& nic) = 0;
  // Hands a pool with unreachable pairs to the NIC detector.
  virtual void RegisterDetectPool(NodeConnPool* pool) = 0;
  // Hands peer NICs that went down to the socket-connection detector.
  virtual void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) = 0;
  // A new, unconnected RDMA socket for `local_nics` with rdma_settings();
  // throws SocketException when none can be made. The default is the
  // transport's own.
  virtual std::unique_ptr<RDMASocketImpl> NewRdmaSocket(const NicAddressList& local_nics) const;

  // The factory the request exchange decodes answers with.
  virtual const AbstractNetMessageFactory& net_msg_factory() const = 0;
  // The connections lent out to the exchanges in progress, which a stop
  // aborts at once.
  virtual ExchangeRegistry& exchanges() const = 0;
};
