#include "etcd/SynchronizedCreateChan.h"

#include <chrono>
#include <utility>

#include "common/toolkit/Log.h"

namespace etcd {

SynchronizedCreateChan::SynchronizedCreateChan(const std::vector<std::string>& raw_uris) : cluster_info_(raw_uris) {}

void SynchronizedCreateChan::KeepLocked(std::shared_ptr<grpc::Channel> chan, bool leader, const std::string& uri,
                                        bool found_leader) {
  chan_ = std::move(chan);
  leader_ = leader;
  // Once the search has a result it keeps one.
  if (found_leader) found_leader_ = true;
  uri_ = uri;
  LOG(ETCD, DBG, "set chan leader={} uri={} found_leader={}", leader, uri, found_leader);
}

void SynchronizedCreateChan::set_chan_ptr(std::shared_ptr<grpc::Channel> chan, bool leader, const std::string& uri,
                                          bool found_leader) {
  ScopedLock lock(mutex_);
  // A channel to the leader beats any other; a member's channel offered
  // once the leader is known beats a provisional one, but only the first.
  if (!chan_ || (!leader_ && leader) || (!leader_ && !found_leader_ && found_leader))
    KeepLocked(std::move(chan), leader, uri, found_leader);
}

void SynchronizedCreateChan::KeepFirst(std::shared_ptr<grpc::Channel> chan, const std::string& uri) {
  ScopedLock lock(mutex_);
  if (!chan_) KeepLocked(std::move(chan), false, uri, false);
}

void SynchronizedCreateChan::TakeLeader(std::shared_ptr<grpc::Channel> chan, const std::string& uri) {
  ScopedLock lock(mutex_);
  if (!chan_ || !leader_) KeepLocked(std::move(chan), true, uri, true);
}

void SynchronizedCreateChan::PublishLeaderEndpoints(const std::set<std::string>& endpoints) {
  ScopedLock lock(mutex_);
  if (leader_endpoints_.empty()) leader_endpoints_ = endpoints;
}

std::set<std::string> SynchronizedCreateChan::leader_endpoints() const {
  SharedLock lock(mutex_);
  return leader_endpoints_;
}

std::shared_ptr<grpc::Channel> SynchronizedCreateChan::chan() const {
  SharedLock lock(mutex_);
  return chan_;
}

std::string SynchronizedCreateChan::uri() const {
  SharedLock lock(mutex_);
  return uri_;
}

bool SynchronizedCreateChan::Enter() {
  ScopedLock lock(life_mutex_);
  if (abandoned_) return false;
  ++running_;
  return true;
}

void SynchronizedCreateChan::Leave() {
  ScopedLock lock(life_mutex_);
  --running_;
  life_cond_.notify_all();
}

void SynchronizedCreateChan::Abandon() {
  UniqueLock lock(life_mutex_);
  abandoned_ = true;
  // A running item ends within its own network deadlines; the timed steps
  // only keep this wait from depending on one wake-up.
  while (running_ > 0) life_cond_.wait_for(lock.Native(), std::chrono::seconds(1));
}

}  // namespace etcd
