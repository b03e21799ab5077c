// Client: the cluster map's client of an etcd v3 cluster. This part of it
// owns the channel: the endpoint list, the choice of a local interface per
// endpoint, channels bound to that interface, the health check, the search
// for the cluster's leader, authentication and the service stubs.
//
// Threading: Init holds mutex_ exclusively, network waits included, so no
// call attempt (which holds it shared) runs while the channel and stubs are
// replaced. need_reconnect_ is atomic so that threads can test it without
// the lock. The member-list and status calls take no lock; during the
// leader search Init already holds it.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "etcd/Status.h"
#include "etcd/proto/rpc.grpc.pb.h"

class AbstractApp;

namespace etcd {

// Every message either way may be this large.
inline constexpr int kMaxMessageBytes = 134217728;

class Client {
 public:
  // The configured endpoints, their member ids and the leader's index; the
  // three vectors hold one entry per URI, at the same index.
  struct ClusterInfo {
    std::vector<std::string> raw_uris;
    // Per URI the text behind its first "://", or the whole URI without one.
    std::vector<std::string> endpoints;
    // Per URI the etcd member id; 0 until the member list names it.
    std::vector<uint64_t> member_ids;
    int leader_index = -1;

    explicit ClusterInfo(const std::vector<std::string>& uris);
  };

  struct Settings {
    std::vector<std::string> uris;
    int timeout_sec = 5;
    int max_retry = 3;
    std::string master_key;
    std::string master_value;
    // Gives the local interfaces, the started state and the configuration;
    // must outlive the client. Null: no interface ever matches and no user
    // is configured.
    AbstractApp* app = nullptr;
  };

  // A client with no channel yet (need_reconnect_ set): the owner runs Init
  // before other threads use it.
  explicit Client(Settings settings);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Rebuilds the channel and stubs when need_reconnect_ is set; true when
  // the client is usable.
  bool Init();

  // Deadline now + timeout_sec_; with `with_token`, the "token" entry when
  // a token is held.
  void SetDeadline(grpc::ClientContext* ctx, bool with_token) const;

  // Adds the names of the up IPv4 local interfaces whose subnet holds the
  // endpoint's host.
  void GetDevices(const std::string& endpoint, std::set<std::string>* devices) const;

  // A ready channel whose sockets are bound to `device`, or empty.
  std::shared_ptr<grpc::Channel> BindNicConnect(const std::string& endpoint, const std::string& device) const;
  // A ready channel without binding, or empty.
  std::shared_ptr<grpc::Channel> DefConnect(const std::string& endpoint) const;
  // BindNicConnect and the health check; empty when either fails.
  std::shared_ptr<grpc::Channel> Connect(const std::string& endpoint, const std::string& device) const;
  // The first matching interface that connects and passes the health
  // check, or the default channel when none matches; empty otherwise.
  std::shared_ptr<grpc::Channel> Connect(const std::string& endpoint) const;

  Status MemberListNolock(etcdserverpb::MemberListResponse* response) const;
  Status StatusClusterNolock(etcdserverpb::StatusResponse* response) const;
  Status MemberListMultiWork(etcdserverpb::MemberListResponse* response, etcdserverpb::Cluster::Stub* stub) const;
  Status StatusClusterMultiWork(etcdserverpb::StatusResponse* response,
                                etcdserverpb::Maintenance::Stub* stub) const;

  // The sequential leader search: on success sets `channel` and
  // `leader_uri`; on failure leaves them and sets need_reconnect_.
  void SequentialConnect(std::shared_ptr<grpc::Channel>* channel, std::string* leader_uri);

  const ClusterInfo& cluster_info() const { return cluster_info_; }
  std::string leader_uri() const;
  std::string token() const;
  bool need_reconnect() const { return need_reconnect_.load(); }

 private:
  // The channel state loop shared by both connect forms.
  bool WaitReady(grpc::Channel* channel) const;
  // Drops `channel` (empty result) when Maintenance.Status fails on it.
  std::shared_ptr<grpc::Channel> HealthChecked(std::shared_ptr<grpc::Channel> channel,
                                               const std::string& endpoint) const;
  grpc::ChannelArguments BaseArguments() const;
  void LearnMemberIds(const etcdserverpb::MemberListResponse& members);
  void Authenticate(const std::shared_ptr<grpc::Channel>& channel);

  // Constant after construction.
  int timeout_sec_;
  int max_retry_;
  AbstractApp* app_;

  // Changed only under the exclusive side of mutex_.
  ClusterInfo cluster_info_;
  std::string leader_uri_;
  mutable std::shared_mutex mutex_;
  std::atomic<bool> need_reconnect_{true};
  std::unique_ptr<etcdserverpb::KV::Stub> kv_stub_;
  std::unique_ptr<etcdserverpb::Watch::Stub> watch_stub_;
  std::unique_ptr<etcdserverpb::Lease::Stub> lease_stub_;
  std::unique_ptr<etcdserverpb::Maintenance::Stub> maintenance_stub_;
  std::unique_ptr<etcdserverpb::Cluster::Stub> cluster_stub_;
  std::string master_key_;
  std::string master_value_;
  std::string token_;
};

}  // namespace etcd
