#include "nodes/NodeEnv.h"

#include <array>
#include <atomic>
#include <cstring>

#include "common/config/ICommonConfig.h"
#include "net/rdma/RDMASocket.h"

namespace {
std::atomic<NodeEnv*> installed{nullptr};

// A process without an application has no configuration, so no filter file
// and no network-plane file either.
class NoApplicationNodeEnv : public NodeEnv {
 public:
  const NetFilter* net_filter() const override { return nullptr; }
  const NetFilter* tcp_filter() const override { return nullptr; }
  std::string QueryCidrByIp(const IpAddr& /*addr*/) const override { return ""; }
  int CidrToId(const std::string& /*cidr*/) const override { return -1; }
};

std::array<uint8_t, 16> NodeEnvNicKeyBytes(const IpAddr& ip) {
  std::array<uint8_t, 16> key{};
  if (ip.type == IPADDR_IPV6) {
    std::memcpy(key.data(), ip.addr, 16);
  } else {
    std::memcpy(key.data() + 12, ip.addr, 4);
  }
  return key;
}
}  // namespace

bool SimpleNicAddresssComparator::operator()(const SimpleNicAddress& a, const SimpleNicAddress& b) const {
  if (a.type != b.type) return a.type < b.type;
  return NodeEnvNicKeyBytes(a.ip) < NodeEnvNicKeyBytes(b.ip);
}

timespec NodeEnv::NowCoarse() const {
  return Time::NowCoarse();
}

timespec NodeEnv::NowReal() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::unique_ptr<RDMASocketImpl> NodeEnv::NewRdmaSocket(const NicAddressList& local_nics) const {
  return std::make_unique<RDMASocketImpl>(local_nics);
}

NodeEnv& NodeEnv::Current() {
  static NoApplicationNodeEnv default_env;
  NodeEnv* env = installed.load();
  return env ? *env : default_env;
}

void NodeEnv::Install(NodeEnv* env) {
  installed.store(env);
}

PoolSettings ConfigNodeEnv::Settings() const {
  PoolSettings s;
  s.nr_conn_socks_pernode = config_.nr_conn_socks_pernode.Val();
  s.conn_fallback_secs = config_.conn_fallback_secs.Val();
  s.enable_multi_channel = config_.enable_multi_channel.Val();
  s.tcp_buf_size = config_.tcp_buf_size.Val();
  s.rdma_buf_num = config_.rdma_buf_num.Val();
  s.rdma_buf_size = config_.rdma_buf_size.Val();
  s.rdma_tos = config_.rdma_tos.Val();
  s.timeout_sock_send = config_.timeout_sock_send.Val();
  s.timeout_sock_recv = config_.timeout_sock_recv.Val();
  s.conn_auth_hash = config_.conn_auth_hash_;
  return s;
}
