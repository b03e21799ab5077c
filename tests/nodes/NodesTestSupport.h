// Helpers of the node tests: a fake environment with a settable clock and
// settings, and nodes over loopback NICs.
#pragma once

#include <time.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/sock/NetFilter.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"
#include "support/LoopbackNodeEnv.h"

namespace nodestest {

// The state is stored after construction through the atomic's store, and a state of 0 is the
// default for tests that do not care about it.
inline NicAddress TcpNic(IpAddr ip, uint32_t state = 0) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = NICADDRTYPE_STANDARD;
  nic.state.store(state);
  nic.SetName("lo");
  return nic;
}

inline NicAddressList LoopbackNics() {
  return NicAddressList{TcpNic(IpAddr::V4(127, 0, 0, 1))};
}

// A node environment whose clock moves only when told to, with settable
// settings, planes, NIC lists, filter, detector answers and local node.
class FakeNodeEnv : public LoopbackNodeEnv {
 public:
  FakeNodeEnv() : LoopbackNodeEnv(&CreateCatalogueMessage, LoopbackNics()) {}

  // Returns a copy made under the lock, so a caller on another thread sees the settings from
  // before or after a Change, not a mixture.
  PoolSettings Settings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  timespec NowCoarse() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  const NetFilter* net_filter() const override { return &net_filter_; }
  NicAddressListPtr local_nic_list() const override { return local_nics_; }
  bool HasNicDetector() const override { return has_detector_; }
  // Counts the call and does not keep the pool pointer, so a pool may be destroyed at any time as
  // far as this class goes.
  void RegisterDetectPool(NodeConnPool*) override { ++registered_pools_; }
  NodeType local_node_type() const override { return local_type_; }
  std::string LocalNodeToStr() const override { return local_node_text_; }
  timespec NowReal() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return real_now_;
  }
  // Looks up by the text that ToStr gives, so SetCidr has to be called with an address spelled the
  // same way.
  std::string QueryCidrByIp(const IpAddr& addr) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cidrs_.find(addr.ToStr());
    return found == cidrs_.end() ? "" : found->second;
  }
  // Null until SetSyncNics has been called.
  NicAddressListPtr sync_nic_list() const override { return sync_nics_; }
  // Counts each call and answers with the state set by SetLocalNicCheck; both arguments are
  // ignored and the NIC is left as it was.
  uint32_t DetectLocalNic(const NicAddressList&, NicAddress&) override {
    ++local_checks_;
    return local_nic_state_;
  }

  // Moves the coarse clock alone. NowReal has its own time, which AdvanceReal moves.
  void Advance(unsigned seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_.tv_sec += seconds;
  }
  void AdvanceMs(unsigned ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Milliseconds below a second go into the nanoseconds and may carry. With tv_nsec at 600000000
    // and ms = 1500, ns becomes 1100000000, so tv_sec grows by 1 + 1 = 2 and tv_nsec ends at
    // 100000000, below one second as a timespec requires.
    const long ns = now_.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    now_.tv_sec += ms / 1000 + ns / 1000000000L;
    now_.tv_nsec = ns % 1000000000L;
  }
  void AdvanceReal(unsigned seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    real_now_.tv_sec += seconds;
  }
  // The CIDR name of an address text; others lie in no CIDR ("").
  void SetCidr(const std::string& ip, const std::string& cidr) {
    std::lock_guard<std::mutex> lock(mutex_);
    cidrs_[ip] = cidr;
  }
  // Puts a new list in place of the old one, so a list handed out earlier keeps its contents. The
  // pointer is replaced outside the mutex: call this while no other thread asks for the list.
  void SetSyncNics(const NicAddressList& nics) { sync_nics_ = std::make_shared<NicAddressList>(nics); }
  template <typename Fn>
  void Change(Fn fn) {
    // `fn` runs with the mutex held, and std::mutex is not recursive, so `fn` must not call
    // Settings, the clocks or other locking methods of this object.
    std::lock_guard<std::mutex> lock(mutex_);
    fn(settings_);
  }
  void SetNicDetector(bool running) { has_detector_ = running; }
  int registered_pools() const { return registered_pools_.load(); }
  // Before nodes are built on other threads.
  void SetLocalNodeType(NodeType type) { local_type_ = type; }
  void SetLocalNodeText(const std::string& text) { local_node_text_ = text; }
  // Before the nodes whose pools connect from them are built.
  void SetLocalNics(const NicAddressList& nics) { local_nics_ = std::make_shared<NicAddressList>(nics); }
  void SetLocalNicCheck(uint32_t state) { local_nic_state_ = state; }
  int local_checks() const { return local_checks_.load(); }
  NetFilter& filter() { return net_filter_; }

 private:
  // Guards the settings, both clocks and the CIDR map. The remaining plain members are read
  // without it and belong to the setup before other threads run; the two counters are atomic. It
  // is mutable so that const getters can lock it.
  mutable std::mutex mutex_;
  PoolSettings settings_;
  timespec now_{1000, 0};
  timespec real_now_{1700000000, 0};
  std::map<std::string, std::string> cidrs_;
  NicAddressListPtr sync_nics_;
  NetFilter net_filter_;
  bool has_detector_ = false;
  std::atomic<int> registered_pools_{0};
  NodeType local_type_ = NODETYPE_Agent;
  std::string local_node_text_;
  uint32_t local_nic_state_ = 0;
  std::atomic<int> local_checks_{0};
  NicAddressListPtr local_nics_ = std::make_shared<NicAddressList>(LoopbackNics());
};

// The UDP port is 0. With the defaults the TCP port is 0 as well and the node has no NICs, which
// suits tests that do not connect.
inline std::shared_ptr<Node> MakeNode(NodeEnv& env, const std::string& name, uint32_t id, uint16_t tcp_port = 0,
                                      const NicAddressList& nics = {}) {
  return std::make_shared<Node>(env, name, id, 0, tcp_port, nics, nullptr);
}

}  // namespace nodestest
