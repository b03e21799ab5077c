// FakeEtcdHandle: an etcd handle that stands between a map holder and the
// etcd client: it counts the writes, keeps the last value written, and
// answers with an injected status instead of calling the client when one is
// set. Without a client (and without a fault) writes succeed and reads find
// the last value written, so the holders' contracts run without etcd.
//
// Threading: the counters and values are guarded by one mutex; the hook runs
// outside it, on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "etcd/ETCDClient.h"

class FakeEtcdHandle : public etcd::ETCDClient {
 public:
  static constexpr const char* kKey = "test/clientaccess";

  explicit FakeEtcdHandle(std::shared_ptr<etcd::Client> client = nullptr)
      : etcd::ETCDClient(client, HandleKeys()), has_client_(client != nullptr) {}

  etcd::Status Set(const std::string& key, const std::string& value, int64_t lease) const override {
    std::function<void()> hook;
    std::optional<int> fault;
    {
      std::lock_guard lock(mutex_);
      sets_++;
      last_key_ = key;
      last_value_ = value;
      hook = on_set_;
      fault = fault_;
    }
    if (hook) hook();
    if (fault) return etcd::Status(*fault, "injected");
    if (!has_client_) {
      std::lock_guard lock(mutex_);
      stored_ = value;
      return etcd::Status();
    }
    return etcd::ETCDClient::Set(key, value, lease);
  }

  std::pair<etcd::Status, std::string> Get(const std::string& key, bool in_main) const override {
    std::optional<int> fault;
    {
      std::lock_guard lock(mutex_);
      gets_++;
      fault = fault_;
      if (!fault && !has_client_) {
        if (!stored_) return {etcd::Status(100, etcd::Status::kMsgKeyNotFound), ""};
        return {etcd::Status(), *stored_};
      }
    }
    if (fault) return {etcd::Status(*fault, "injected"), ""};
    return etcd::ETCDClient::Get(key, in_main);
  }

  // Every later call answers `code` without reaching the client; nullopt
  // ends the fault.
  void Inject(std::optional<int> code) {
    std::lock_guard lock(mutex_);
    fault_ = code;
  }
  // Runs on every write before it answers.
  void OnSet(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_set_ = std::move(hook);
  }
  // The value a read finds when there is no client.
  void Store(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(value);
  }

  int Sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  int Gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }
  std::string LastValue() const {
    std::lock_guard lock(mutex_);
    return last_value_;
  }
  std::string LastKey() const {
    std::lock_guard lock(mutex_);
    return last_key_;
  }

 private:
  static Keys HandleKeys() {
    Keys keys;
    keys.client_access = kKey;
    return keys;
  }

  const bool has_client_;
  mutable std::mutex mutex_;
  mutable int sets_ = 0;
  mutable int gets_ = 0;
  mutable std::string last_key_;
  mutable std::string last_value_;
  mutable std::optional<std::string> stored_;
  std::optional<int> fault_;
  std::function<void()> on_set_;
};
