// Client: the cluster map's client of an etcd v3 cluster. It owns the
// channel (the endpoint list, the choice of a local interface per endpoint,
// channels bound to that interface, the health check, the search for the
// cluster's leader, authentication and the service stubs) and gives the
// key-value, lease and watch calls, every key-value call under one retry
// policy (DoWithRetry).
//
// Threading: any number of threads may call the operations together. Init
// holds mutex_ exclusively, network waits included, so no call attempt
// (which holds it shared for one call) runs while the channel and stubs are
// replaced; a used-up retry cycle takes it exclusively too. A running Watch
// holds it shared for the life of its stream, so every exclusive taker first
// cancels the running watches (and watches that start meanwhile cancel
// themselves), and the destructor does the same. need_reconnect_ is atomic
// so that threads can test it without the lock. The member-list and status
// calls take no lock; during the leader search Init already holds it, and
// the parallel search's work items use only such calls.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "etcd/ClientEnv.h"
#include "etcd/Status.h"
#include "etcd/proto/rpc.grpc.pb.h"

class MultiWorkQueue;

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
    // R: a retry cycle makes R - 1 attempts; below 2 the client is refused.
    int max_retry = 3;
    std::string master_key;
    std::string master_value;
    // Gives the local interfaces, the started state and the configuration;
    // must outlive the client. Null: no interface ever matches and no user
    // is configured.
    ClientEnv* app = nullptr;
    // How long a caller that may not rebuild the channel, on the master
    // node, waits for another thread's rebuild before it gives up with
    // (-2, "Fake network error"); it must not wait for ever, as the map
    // holders call with their map's write lock held.
    int rebuild_wait_ms = 30000;
    // How long the parallel leader search waits for its three work items;
    // when it passes, Init fails as when no leader was found.
    int parallel_search_ms = 60000;
    // Monotonic milliseconds (the coarse clock) and a sleep of whole
    // seconds that resumes after a signal; tests inject their own.
    std::function<int64_t()> now_ms;
    std::function<void(int)> sleep_seconds;
    // Receives the lines Watch prints; standard output by default.
    std::function<void(const std::string&)> watch_out;
  };

  // A client with no channel yet (need_reconnect_ set): the owner runs Init
  // before other threads use it. Throws InvalidConfigException when
  // max_retry is below 2 (a retry cycle would make no attempt).
  explicit Client(Settings settings);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Rebuilds the channel and stubs when need_reconnect_ is set; true when
  // the client is usable. With the application's control queue and started
  // state the leader is searched by three work items on that queue.
  bool Init();

  // Runs `call` (one gRPC call on the current stubs) under the retry
  // policy. `line` names the calling operation in log lines, `key` is the
  // key the call is about; `in_main` says the caller may rebuild the
  // channel itself.
  Status DoWithRetry(const std::function<grpc::Status()>& call, int line, const std::string& key, bool in_main);

  // One Range call; a prefix read covers the keys from `key` up to the key
  // with its last byte increased, in ascending key order. An empty prefix
  // is refused before any call.
  Status Get(etcdserverpb::RangeResponse* response, const std::string& key, bool prefix, bool in_main);
  // The value of one key; (100, "Key not found") when absent.
  std::pair<Status, std::string> Get(const std::string& key, bool in_main);
  // Every key under `prefix` with its value; (100, ...) when none.
  std::pair<Status, std::map<std::string, std::string>> List(const std::string& prefix, bool in_main);
  // Writes when the master key holds the master value; (-3, ...) when not.
  Status Set(const std::string& key, const std::string& value, int64_t lease);
  // Writes unguarded.
  Status SimpleSet(const std::string& key, const std::string& value, int64_t lease, bool in_main);
  // Writes only when the key is absent; (105, ...) when present.
  Status Add(const std::string& key, const std::string& value, int64_t lease, bool in_main);
  // Deletes one key or a prefix under the master guard; a missing key is
  // not an error.
  Status Remove(const std::string& key, bool prefix, bool in_main);
  Status SimpleRemove(const std::string& key, bool prefix, bool in_main);
  // Grants a lease of `ttl` seconds with id `id` (etcd chooses for 0).
  Status LeaseGrant(int32_t ttl, int64_t id);
  // Refreshes a lease once; (5, "Lease expired") for a lease etcd no
  // longer holds.
  Status LeaseKeepAlive(int64_t id);
  // Prints the events of a key or prefix until the stream ends or the
  // watch is cancelled (by a rebuild, a used-up retry cycle or the
  // client's destruction).
  void Watch(const std::string& key, int64_t start_revision, bool prefix);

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
  // Watches running now.
  size_t active_watches() const;

  // The range end of a prefix read: the prefix with its last byte below
  // 0xff increased and what follows it dropped; "\0" (every key from the
  // prefix on) when every byte is 0xff.
  static std::string PrefixRangeEnd(const std::string& prefix);

 private:
  // mutex_ held exclusively, after the running watches were cancelled.
  class ExclusiveLock;
  friend class ExclusiveLock;

  // The parallel leader search of Init, under the exclusive lock.
  void ParallelConnect(MultiWorkQueue* queue, std::shared_ptr<grpc::Channel>* channel, std::string* leader_uri);
  bool LocalNodeIsMaster() const;
  Status Txn(const etcdserverpb::TxnRequest& request, etcdserverpb::TxnResponse* response, int line,
             const std::string& key, bool in_main);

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
  ClientEnv* app_;
  int rebuild_wait_ms_;
  int parallel_search_ms_;
  std::function<int64_t()> now_ms_;
  std::function<void(int)> sleep_seconds_;
  std::function<void(const std::string&)> watch_out_;

  // Changed only under the exclusive side of mutex_.
  ClusterInfo cluster_info_;
  std::string leader_uri_;
  mutable SharedMutex mutex_;
  std::atomic<bool> need_reconnect_{true};
  std::unique_ptr<etcdserverpb::KV::Stub> kv_stub_;
  std::unique_ptr<etcdserverpb::Watch::Stub> watch_stub_;
  std::unique_ptr<etcdserverpb::Lease::Stub> lease_stub_;
  std::unique_ptr<etcdserverpb::Maintenance::Stub> maintenance_stub_;
  std::unique_ptr<etcdserverpb::Cluster::Stub> cluster_stub_;
  std::string master_key_;
  std::string master_value_;
  std::string token_;

  // The contexts of the running watches and the number of threads waiting
  // for mutex_ exclusively.
  mutable Mutex watch_mutex_;
  std::set<grpc::ClientContext*> watches_ GUARDED_BY(watch_mutex_);
  int exclusive_waiters_ GUARDED_BY(watch_mutex_) = 0;
};

}  // namespace etcd
