// SynchronizedCreateChan: the meeting point of the three work items of one
// parallel leader search. It keeps the best channel offered so far (one to
// the leader over one to a member), the leader's endpoints once an item
// learned them, and whether the search has a result.
//
// It also keeps the search's life: Init gives up on items that did not end
// in time (Abandon); an item that starts after that touches nothing of the
// client, and Abandon returns only once no item runs any more, so the
// client may go on (or go away) without items still using it.
//
// Threading: mutex_ guards the channel, the endpoints and the uri; leader_
// and found_leader_ are atomic so that an item can test them without the
// lock. life_mutex_ guards the running count and the abandoned mark.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "etcd/Client.h"

namespace etcd {

class SynchronizedCreateChan {
 public:
  // The number of work items of a search.
  static constexpr uint64_t kWorkCount = 3;

  explicit SynchronizedCreateChan(const std::vector<std::string>& raw_uris);
  SynchronizedCreateChan(const SynchronizedCreateChan&) = delete;
  SynchronizedCreateChan& operator=(const SynchronizedCreateChan&) = delete;

  // Offers a channel; the record keeps the better one (see the .cc).
  void set_chan_ptr(std::shared_ptr<grpc::Channel> chan, bool leader, const std::string& uri, bool found_leader);
  // Keeps `chan` as a provisional channel (both flags clear) when the
  // record holds none yet.
  void KeepFirst(std::shared_ptr<grpc::Channel> chan, const std::string& uri);
  // Takes a channel to a leader endpoint unless one to the leader is kept.
  void TakeLeader(std::shared_ptr<grpc::Channel> chan, const std::string& uri);
  // Publishes the leader's endpoints unless an item did so first.
  void PublishLeaderEndpoints(const std::set<std::string>& endpoints);

  std::set<std::string> leader_endpoints() const;
  std::shared_ptr<grpc::Channel> chan() const;
  std::string uri() const;
  bool leader() const { return leader_.load(); }
  bool found_leader() const { return found_leader_.load(); }
  const Client::ClusterInfo& cluster_info() const { return cluster_info_; }
  uint64_t work_count() const { return work_count_; }

  // An item calls Enter before its search and Leave after it; Enter is
  // false once the search was abandoned, and the item must not search.
  bool Enter();
  void Leave();
  // Marks the search abandoned and waits until no item runs.
  void Abandon();

 private:
  // Keeps the channel and logs the change.
  void KeepLocked(std::shared_ptr<grpc::Channel> chan, bool leader, const std::string& uri, bool found_leader)
      REQUIRES(mutex_);

  // Constant after construction.
  const Client::ClusterInfo cluster_info_;
  const uint64_t work_count_ = kWorkCount;

  mutable SharedMutex mutex_;
  std::shared_ptr<grpc::Channel> chan_ GUARDED_BY(mutex_);
  std::set<std::string> leader_endpoints_ GUARDED_BY(mutex_);
  std::string uri_ GUARDED_BY(mutex_);

  // Thread-safe by themselves.
  std::atomic<bool> leader_{false};
  std::atomic<bool> found_leader_{false};

  Mutex life_mutex_;
  std::condition_variable life_cond_;
  int running_ GUARDED_BY(life_mutex_) = 0;
  bool abandoned_ GUARDED_BY(life_mutex_) = false;
};

}  // namespace etcd
