// FakeApp: the application the etcd client asks for its local interfaces,
// its configuration, the local node's master mark, the control queue and
// the started state; the test sets each.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "app/MinimalApp.h"
#include "common/config/ICommonConfig.h"
#include "common/threading/MultiWorkQueue.h"

class FakeApp : public MinimalApp {
 public:
  FakeApp() : nics_(std::make_shared<NicAddressList>()) {}
  ICommonConfig* common_config() override { return &config_; }
  uint64_t QueueThresholdMs() override { return config_.queue_threshold_ms.Val(); }
  uint64_t CalcThresholdMs() override { return config_.calc_threshold_ms.Val(); }
  bool ResyncOplogDelayIgnoreReadonlyIo() override { return config_.resync_oplog_delay_ignore_readonly_io.Val(); }
  NicAddressListPtr local_nic_list_ptr() override { return nics_; }
  MultiWorkQueue* GetControlQueue() const override { return control_queue; }
  bool app_start() override { return started.load(); }
  bool local_node_is_master() const override { return master.load(); }

  void AddNic(const char* name, IpAddr ip, uint8_t prefix_len, bool up = true) {
    NicAddress& nic = nics_->emplace_back();
    snprintf(nic.name, sizeof(nic.name), "%s", name);
    nic.ip = ip;
    nic.prefix_len = prefix_len;
    nic.state = up ? 0 : 1;
  }
  void SetUser(const std::string& name, const std::string& password) {
    config_.etcd_user_name.SetUnlocked(name);
    config_.etcd_user_password.SetUnlocked(password);
  }

  std::atomic<bool> master{false};
  std::atomic<bool> started{false};
  // Set before the client's Init.
  MultiWorkQueue* control_queue = nullptr;

 private:
  ICommonConfig config_;
  NicAddressListPtr nics_;
};
