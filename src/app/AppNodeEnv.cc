/*
 * Answers the node layer's questions from the application's configuration, plane table and
 * detectors. Settings are copied out of the configuration at each call, while plane queries are
 * forwarded to the application. The two detectors are held weakly: each use first turns the slot
 * into a strong reference under detectors_mutex_, then calls the detector with the lock released.
 * A detector that is not set yet, or already gone, makes the forwarding calls do nothing.
 */
#include "app/AppNodeEnv.h"

#include "app/AbstractApp.h"
#include "common/config/ICommonConfig.h"
#include "common/threading/Thread.h"
#include "nodes/NicDetectorV2.h"
#include "nodes/SocketConnDetector.h"

// The two settings objects keep references to `config` as well, so it must outlive this object and
// not just the constructor call.
AppNodeEnv::AppNodeEnv(const ICommonConfig& config, const NetFilter* net_filter, const NetFilter* tcp_filter,
                       NicAddressListPtr nics, AbstractApp& app, const AbstractNetMessageFactory& factory,
                       ExchangeRegistry& exchanges)
    : config_(config),
      net_filter_(net_filter),
      tcp_filter_(tcp_filter),
      nics_(std::move(nics)),
      app_(app),
      factory_(factory),
      exchanges_(exchanges),
      sockets_(config),
      rdma_(config) {}

// The result is a snapshot: a pool that keeps it does not see later changes until it asks again.
PoolSettings AppNodeEnv::Settings() const {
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

// The pools admit, keep to TCP and pick local NICs by the same plane table
// as the rest of the agent.
std::string AppNodeEnv::QueryCidrByIp(const IpAddr& addr) const {
  return app_.QueryCidrByIp(addr);
}

int AppNodeEnv::CidrToId(const std::string& cidr) const {
  return app_.CidrToId(cidr);
}

// The strong reference keeps the detector alive for the caller's whole call, even if its owner
// releases it meanwhile. Null when the slot is empty or the detector has ended.
std::shared_ptr<NicDetectorV2> AppNodeEnv::nic_detector() const {
  ScopedLock lock(detectors_mutex_);
  return nic_detector_.lock();
}

// The answer can be outdated as soon as it is returned, which is why the calls below take their
// own reference instead of asking here first.
bool AppNodeEnv::HasNicDetector() const {
  return nic_detector() != nullptr;
}

// Uses a static function of the detector class, so it works without a detector being set.
uint32_t AppNodeEnv::DetectLocalNic(const NicAddressList& local_nics, NicAddress& nic) {
  return static_cast<uint32_t>(NicDetectorV2::DetectLocalNic(local_nics, nic));
}

void AppNodeEnv::RegisterDetectPool(NodeConnPool* pool) {
  if (std::shared_ptr<NicDetectorV2> detector = nic_detector()) detector->AddDetectPool(pool);
}

void AppNodeEnv::ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) {
  std::shared_ptr<SocketConnDetector> detector;
  {
    // The lock covers only the copy, so the report runs without blocking other users of the slots.
    ScopedLock lock(detectors_mutex_);
    detector = conn_detector_.lock();
  }
  if (detector) detector->ReportFailedPeerNics(nics);
}

void AppNodeEnv::OnNodeDeleted(const NodeRef& node) {
  if (std::shared_ptr<NicDetectorV2> detector = nic_detector()) detector->BackupDelNode(node);
}

// Storing does not keep the detector alive; the caller must hold it. A null reference empties the
// slot.
void AppNodeEnv::SetNicDetector(const std::shared_ptr<NicDetectorV2>& detector) {
  ScopedLock lock(detectors_mutex_);
  nic_detector_ = detector;
}

void AppNodeEnv::SetSocketConnDetector(const std::shared_ptr<SocketConnDetector>& detector) {
  ScopedLock lock(detectors_mutex_);
  conn_detector_ = detector;
}

// Read when a socket is made or switched on, so that a value the master
// changes reaches the next socket. A thread outside the application keeps
// the sockets' own values.
SocketConfigValues AppNodeEnv::ConfigSocketSettings::Values() const {
  SocketConfigValues values;
  if (!Thread::CurrentApp()) return values;
  values.timeout_sock_conn_ms = static_cast<int>(config_.timeout_sock_conn_ms.Val());
  values.tcp_keep_idle_secs = static_cast<int>(config_.tcp_keep_idle_secs.Val());
  values.tcp_keep_interval_secs = static_cast<int>(config_.tcp_keep_interval_secs.Val());
  values.tcp_keep_count = static_cast<int>(config_.tcp_keep_count.Val());
  return values;
}

// Unlike the socket values, these are read from the configuration on any thread, inside the
// application or not.
RdmaConfigValues AppNodeEnv::ConfigRdmaSettings::Values() const {
  RdmaConfigValues values;
  values.rdma_timeout_ms = config_.rdma_timeout_ms.Val();
  values.rdma_conn_timeout_ms = config_.rdma_conn_timeout_ms.Val();
  values.rdma_buf_num = config_.rdma_buf_num.Val();
  values.rdma_buf_size = config_.rdma_buf_size.Val();
  values.rdma_submit_size_kb = config_.rdma_submit_size_kb.Val();
  return values;
}
