// AppNodeEnv: the application's environment of its nodes, node stores,
// connection pools, detectors, sockets and request exchanges (NodeEnv). The
// App builds it once, after the configuration, the network filters, the
// local NICs and the message factory, and hands it to its stores; it reads:
// - the pools' settings, the sockets' connect time-out and keep-alive timing
//   and the RDMA settings from the configuration at each use, so that a
//   value the master changes reaches the next connection (a socket made on a
//   thread outside the application keeps the sockets' own values);
// - the network filters, the network planes (through the App's table) and
//   the agent's own NICs;
// - the agent's own node, the NIC detector and the socket-connection
//   detector, each from the moment the App hands it over; it holds none of
//   them, so each ends with its owner's release of it and is gone from the
//   environment then;
// - the factory that decodes answers and the App's exchange registry.
// It is also the store listener that hands removed server nodes to the NIC
// detector.
//
// Ownership: refers to the App's configuration, filters, factory, registry
// and plane table, all of which outlive it.
//
// Threading: any thread. The local node is set before any other thread uses
// the environment and read without a lock; the detector slots are guarded
// by detectors_mutex_, held only to copy or replace a reference.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "net/rdma/RdmaSettings.h"
#include "net/sock/SocketSettings.h"
#include "nodes/NodeEnv.h"
#include "nodes/NodeStoreServers.h"

class AbstractApp;
class ICommonConfig;
class NicDetectorV2;
class SocketConnDetector;

class AppNodeEnv : public NodeEnv, public NodeRemovalListener {
 public:
  // `net_filter` and `tcp_filter` may be null (no filter); `app` answers the
  // network planes.
  AppNodeEnv(const ICommonConfig& config, const NetFilter* net_filter, const NetFilter* tcp_filter,
             NicAddressListPtr nics, AbstractApp& app, const AbstractNetMessageFactory& factory,
             ExchangeRegistry& exchanges);

  PoolSettings Settings() const override;
  const SocketSettings& socket_settings() const override { return sockets_; }
  const RdmaSettings& rdma_settings() const override { return rdma_; }
  std::shared_ptr<const Node> local_node() const override { return local_node_.lock(); }
  NodeType local_node_type() const override { return NODETYPE_Agent; }
  const NetFilter* net_filter() const override { return net_filter_; }
  const NetFilter* tcp_filter() const override { return tcp_filter_; }
  std::string QueryCidrByIp(const IpAddr& addr) const override;
  int CidrToId(const std::string& cidr) const override;
  NicAddressListPtr local_nic_list() const override { return nics_; }
  // The agent keeps no sync NIC list.
  NicAddressListPtr sync_nic_list() const override { return nullptr; }
  // Failed pairs are recorded and probed only while the NIC detector exists.
  bool HasNicDetector() const override;
  uint32_t DetectLocalNic(const NicAddressList& local_nics, NicAddress& nic) override;
  void RegisterDetectPool(NodeConnPool* pool) override;
  // Peer NICs that went down reach the socket-connection detector while it
  // exists.
  void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) override;
  const AbstractNetMessageFactory& net_msg_factory() const override { return factory_; }
  ExchangeRegistry& exchanges() const override { return exchanges_; }
  // Hands a node a server store removes to the NIC detector, which keeps it
  // while its probes refer to its pools.
  void OnNodeDeleted(const NodeRef& node) override;

  // Once, before any other thread uses the environment.
  void SetLocalNode(const std::shared_ptr<const Node>& node) { local_node_ = node; }
  // From the moment the pools may hand them work on.
  void SetNicDetector(const std::shared_ptr<NicDetectorV2>& detector);
  void SetSocketConnDetector(const std::shared_ptr<SocketConnDetector>& detector);

 private:
  class ConfigSocketSettings : public SocketSettings {
   public:
    explicit ConfigSocketSettings(const ICommonConfig& config) : config_(config) {}
    SocketConfigValues Values() const override;

   private:
    const ICommonConfig& config_;
  };
  class ConfigRdmaSettings : public RdmaSettings {
   public:
    explicit ConfigRdmaSettings(const ICommonConfig& config) : config_(config) {}
    RdmaConfigValues Values() const override;

   private:
    const ICommonConfig& config_;
  };

  std::shared_ptr<NicDetectorV2> nic_detector() const;

  // Constant after construction.
  const ICommonConfig& config_;
  const NetFilter* const net_filter_;
  const NetFilter* const tcp_filter_;
  const NicAddressListPtr nics_;
  AbstractApp& app_;
  const AbstractNetMessageFactory& factory_;
  ExchangeRegistry& exchanges_;
  const ConfigSocketSettings sockets_;
  const ConfigRdmaSettings rdma_;
  // Set once, before other threads use the environment.
  std::weak_ptr<const Node> local_node_;

  mutable Mutex detectors_mutex_;
  std::weak_ptr<NicDetectorV2> nic_detector_ GUARDED_BY(detectors_mutex_);
  std::weak_ptr<SocketConnDetector> conn_detector_ GUARDED_BY(detectors_mutex_);
};
