// NodeEnv: what nodes, node stores and connection pools take from the
// application -- configuration values, the network filters, the CIDR of an
// address, the coarse monotonic clock, the local NIC lists and the detector
// threads. The environment of a process that installs none (a tool) has no
// application: built-in configuration defaults, no filters, no network
// planes, the real clock. The application installs its own at start-up,
// which must name its network tables (pure virtual); tests install fakes.
//
// A pool keeps the environment that was current when it was built, as it
// keeps the application of the thread that built it.
//
// Threading: Install before nodes are built on other threads. Every
// operation must be callable from any thread at any time.
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/toolkit/NodeType.h"
#include "net/sock/NicAddress.h"

class ICommonConfig;
class NetFilter;
class NetMessage;
class Socket;
class Node;
class NodeConnPool;
class RDMASocketImpl;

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

  virtual PoolSettings Settings() const { return {}; }
  // The coarse monotonic clock.
  virtual timespec NowCoarse() const;
  // The wall clock, for the state time of a NIC.
  virtual timespec NowReal() const;
  // The agent's own node as log lines name it; "" while none is known.
  virtual std::string LocalNodeToStr() const { return ""; }
  // The agent's own node; null while none is known.
  virtual std::shared_ptr<const Node> local_node() const { return nullptr; }
  // The kind of process this is; what a failed connect records depends on it.
  virtual NodeType local_node_type() const { return NODETYPE_Agent; }
  // The network tables every environment must give, so that no pool runs
  // on tables nobody handed in. The admitted networks and the networks where
  // RDMA is not used; null: no filter.
  virtual const NetFilter* net_filter() const = 0;
  virtual const NetFilter* tcp_filter() const = 0;
  // The name of the configured network plane (CIDR) holding `addr`; "" for
  // none.
  virtual std::string QueryCidrByIp(const IpAddr& addr) const = 0;
  // The id of a plane name of the application's CIDR table; -1 for none.
  virtual int CidrToId(const std::string& cidr) const = 0;
  // The agent's NIC lists that peers' pools connect from. The sync list is
  // null when the agent keeps none (pools then use the local list).
  virtual NicAddressListPtr local_nic_list() const { return std::make_shared<NicAddressList>(); }
  virtual NicAddressListPtr sync_nic_list() const { return nullptr; }
  // Whether a NIC detector runs: only then are failed NIC pairs recorded.
  virtual bool HasNicDetector() const { return false; }
  // Checks one local NIC of `local_nics` after a connect from it failed: 1
  // when the NIC itself does not work, 0 when it does. Stores nothing.
  virtual uint32_t DetectLocalNic(const NicAddressList& /*local_nics*/, NicAddress& /*nic*/) { return 0; }
  // Hands a pool with unreachable pairs to the NIC detector.
  virtual void RegisterDetectPool(NodeConnPool* /*pool*/) {}
  // Hands peer NICs that went down to the socket-connection detector.
  virtual void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& /*nics*/) {}
  // Keeps a node a store has just removed, for the NIC detector.
  virtual void BackupDelNode(const std::shared_ptr<Node>& /*node*/) {}
  // A new, unconnected RDMA socket for `local_nics`; throws SocketException
  // when none can be made. The default is the transport's own.
  virtual std::unique_ptr<RDMASocketImpl> NewRdmaSocket(const NicAddressList& local_nics) const;
  // One request over a socket the caller opened outside every pool (a NIC
  // pair probe): true when a complete answer frame came back in time. The
  // exchange sits above the node layer (mc::MsgTk::SendReqSpecifySock), so
  // the application supplies it; the default has none and answers false.
  virtual bool ProbeExchange(NetMessage* /*msg*/, Socket* /*s*/, char* /*send_buf*/, unsigned /*send_len*/,
                             char* /*recv_buf*/, unsigned /*recv_len*/) {
    return false;
  }

  // The installed environment, or the default one.
  static NodeEnv& Current();
  // Null restores the default. The caller keeps `env` alive while nodes
  // built with it exist.
  static void Install(NodeEnv* env);
};

// The environment over an application's configuration object; the rest as
// the default.
class ConfigNodeEnv : public NodeEnv {
 public:
  explicit ConfigNodeEnv(const ICommonConfig& config) : config_(config) {}
  PoolSettings Settings() const override;

 private:
  const ICommonConfig& config_;
};
