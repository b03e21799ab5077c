// MinimalApp: the smallest application over AbstractApp -- every operation
// the base leaves pure answers with nothing, so that a test builds the base's
// services alone and overrides only what it looks at.
#pragma once

#include <exception>
#include <memory>

#include "app/AbstractApp.h"

class MinimalApp : public AbstractApp {
 public:
  MinimalApp() : AbstractApp("main") {}
  void Run() override {}
  void StopModules() override {}
  void HandleModuleException(std::exception&) override {}
  std::shared_ptr<Node> RefMasterMgr(int) override { return nullptr; }
  ICommonConfig* common_config() override { return nullptr; }
  NetFilter* net_filter() override { return nullptr; }
  NetFilter* tcp_filter() override { return nullptr; }
  NetMessageFactory* net_msg_factory() override { return nullptr; }
  AckCache* ack_store() override { return nullptr; }
  NodeStoreServers* mgr_nodes() override { return nullptr; }
  LocalNode* local_node() override { return nullptr; }
  NicAddressListPtr local_nic_list_ptr() override { return nullptr; }
  NodeStoreClients* getClientNodes() const override { return nullptr; }
  uint64_t QueueThresholdMs() override { return 500; }
  uint64_t CalcThresholdMs() override { return 1500; }
  bool ResyncOplogDelayIgnoreReadonlyIo() override { return true; }
};
