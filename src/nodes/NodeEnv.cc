/*
 * Supplies the environment's defaults, namely the two clocks, the local node's log name and the
 * RDMA socket maker, and the ordering that sets of failed NICs use.
 */
#include "nodes/NodeEnv.h"

#include <array>
#include <cstring>

#include "net/rdma/RDMASocket.h"
#include "nodes/Node.h"

namespace node_env {
namespace {

std::array<uint8_t, 16> NicKeyBytes(const IpAddr& ip) {
  std::array<uint8_t, 16> key{};
  if (ip.type == IPADDR_IPV6) {
    std::memcpy(key.data(), ip.addr, 16);
  } else {
    std::memcpy(key.data() + 12, ip.addr, 4);
  }
  return key;
}
}  // namespace
}  // namespace node_env

bool SimpleNicAddresssComparator::operator()(const SimpleNicAddress& a, const SimpleNicAddress& b) const {
  if (a.type != b.type) return a.type < b.type;
  return node_env::NicKeyBytes(a.ip) < node_env::NicKeyBytes(b.ip);
}

timespec NodeEnv::NowCoarse() const {
  return Time::NowCoarse();
}

timespec NodeEnv::NowReal() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string NodeEnv::LocalNodeToStr() const {
  std::shared_ptr<const Node> local = local_node();
  return local ? local->ToStr() : "";
}

std::unique_ptr<RDMASocketImpl> NodeEnv::NewRdmaSocket(const NicAddressList& local_nics) const {
  return std::make_unique<RDMASocketImpl>(rdma_settings(), local_nics);
}
