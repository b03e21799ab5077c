// LoopbackNodeEnv: the node environment of a test, a benchmark or a tool
// that runs without the application, passed to its stores, nodes and
// detectors as the application passes its own. Its pools connect from the
// NICs it is given (loopback, 127.0.0.1 on "lo", by default); it has no
// network tables (every address admitted, none kept to TCP, every address in
// the unnamed plane, id -1), the built-in pool, socket and RDMA settings, the
// real clocks, no detectors, the agent's node type, no local node until one
// is set, and answers are decoded with `creator` (the whole catalogue by
// default). The pool settings may be replaced. Its exchange registry is its own: only its owner aborts it. A
// fake derives from it and overrides what its case needs.
//
// Threading: any thread; set the local node and the pool settings before
// requests run on other threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/messages/CatalogueCreator.h"
#include "net/msg/NetMessageFactory.h"
#include "net/rdma/RdmaSettings.h"
#include "net/sock/SocketSettings.h"
#include "nodes/ExchangeRegistry.h"
#include "nodes/NodeEnv.h"

class LoopbackNodeEnv : public NodeEnv {
 public:
  // 127.0.0.1 on "lo", a TCP NIC that is up.
  static NicAddressList LoopbackNics() {
    NicAddress nic;
    nic.ip = IpAddr::V4(127, 0, 0, 1);
    nic.type = NICADDRTYPE_STANDARD;
    nic.SetName("lo");
    return NicAddressList{nic};
  }

  explicit LoopbackNodeEnv(MessageCreator creator = &CreateCatalogueMessage, NicAddressList nics = LoopbackNics())
      : factory_(creator), nics_(std::make_shared<NicAddressList>(std::move(nics))) {}
  LoopbackNodeEnv(const LoopbackNodeEnv&) = delete;
  LoopbackNodeEnv& operator=(const LoopbackNodeEnv&) = delete;

  PoolSettings Settings() const override {
    std::lock_guard<std::mutex> lock(local_mutex_);
    return pool_settings_;
  }
  const SocketSettings& socket_settings() const override { return SocketSettings::BuiltIn(); }
  const RdmaSettings& rdma_settings() const override { return RdmaSettings::BuiltIn(); }
  std::shared_ptr<const Node> local_node() const override {
    std::lock_guard<std::mutex> lock(local_mutex_);
    return local_node_;
  }
  NodeType local_node_type() const override { return NODETYPE_Agent; }
  const NetFilter* net_filter() const override { return nullptr; }
  const NetFilter* tcp_filter() const override { return nullptr; }
  std::string QueryCidrByIp(const IpAddr& /*addr*/) const override { return ""; }
  int CidrToId(const std::string& /*cidr*/) const override { return -1; }
  NicAddressListPtr local_nic_list() const override { return nics_; }
  NicAddressListPtr sync_nic_list() const override { return nullptr; }
  bool HasNicDetector() const override { return false; }
  uint32_t DetectLocalNic(const NicAddressList& /*local_nics*/, NicAddress& /*nic*/) override { return 0; }
  void RegisterDetectPool(NodeConnPool* /*pool*/) override {}
  void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& /*nics*/) override {}
  const AbstractNetMessageFactory& net_msg_factory() const override { return factory_; }
  ExchangeRegistry& exchanges() const override { return exchanges_; }

  // The node every new connection announces; null: none.
  void SetLocalNode(std::shared_ptr<const Node> node) {
    std::lock_guard<std::mutex> lock(local_mutex_);
    local_node_ = std::move(node);
  }
  void SetPoolSettings(const PoolSettings& settings) {
    std::lock_guard<std::mutex> lock(local_mutex_);
    pool_settings_ = settings;
  }

 private:
  const NetMessageFactory factory_;
  mutable ExchangeRegistry exchanges_;
  const NicAddressListPtr nics_;

  mutable std::mutex local_mutex_;
  // Guarded by local_mutex_.
  std::shared_ptr<const Node> local_node_;
  PoolSettings pool_settings_;
};
