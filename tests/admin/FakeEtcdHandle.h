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

#include "etcd/Client.h"
#include "etcd/ETCDClient.h"

class FakeEtcdHandle : public etcd::ETCDClient {
 public:
  static constexpr const char* kKey = "test/clientaccess";

  explicit FakeEtcdHandle(std::shared_ptr<etcd::Client> client = nullptr)
      : FakeEtcdHandle(std::make_shared<State>(std::move(client))) {}

  // Every later call answers `code` without reaching the client; nullopt
  // ends the fault.
  void Inject(std::optional<int> code) {
    std::lock_guard lock(state_->mutex);
    state_->fault = code;
  }
  // Runs on every write before it answers.
  void OnSet(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->on_set = std::move(hook);
  }
  // The value a read finds when there is no client.
  void Store(std::optional<std::string> value) {
    std::lock_guard lock(state_->mutex);
    state_->stored = std::move(value);
  }

  int Sets() const {
    std::lock_guard lock(state_->mutex);
    return state_->sets;
  }
  int Gets() const {
    std::lock_guard lock(state_->mutex);
    return state_->gets;
  }
  std::string LastValue() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_value;
  }
  std::string LastKey() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_key;
  }

 private:
  struct State {
    explicit State(std::shared_ptr<etcd::Client> c) : client(std::move(c)) {}

    etcd::Status Set(const std::string& key, const std::string& value, int64_t lease) {
      std::function<void()> hook;
      std::optional<int> injected;
      {
        std::lock_guard lock(mutex);
        sets++;
        last_key = key;
        last_value = value;
        hook = on_set;
        injected = fault;
      }
      if (hook) hook();
      if (injected) return etcd::Status(*injected, "injected");
      if (!client) {
        std::lock_guard lock(mutex);
        stored = value;
        return etcd::Status();
      }
      return client->Set(key, value, lease);
    }

    std::pair<etcd::Status, std::string> Get(const std::string& key, bool in_main) {
      std::optional<int> injected;
      {
        std::lock_guard lock(mutex);
        gets++;
        injected = fault;
        if (!injected && !client) {
          if (!stored) return {etcd::Status(100, etcd::Status::kMsgKeyNotFound), ""};
          return {etcd::Status(), *stored};
        }
      }
      if (injected) return {etcd::Status(*injected, "injected"), ""};
      return client->Get(key, in_main);
    }

    const std::shared_ptr<etcd::Client> client;
    std::mutex mutex;
    int sets = 0;
    int gets = 0;
    std::string last_key;
    std::string last_value;
    std::optional<std::string> stored;
    std::optional<int> fault;
    std::function<void()> on_set;
  };

  explicit FakeEtcdHandle(std::shared_ptr<State> state)
      : etcd::ETCDClient(CallsOf(state), HandleKeys()), state_(std::move(state)) {}

  static Calls CallsOf(const std::shared_ptr<State>& state) {
    Calls calls;
    calls.get = [state](const std::string& key, bool in_main) { return state->Get(key, in_main); };
    calls.set = [state](const std::string& key, const std::string& value, int64_t lease) {
      return state->Set(key, value, lease);
    };
    calls.remove = [state](const std::string& key, bool prefix, bool in_main) {
      return state->client ? state->client->Remove(key, prefix, in_main) : etcd::Status();
    };
    return calls;
  }
  static Keys HandleKeys() {
    Keys keys;
    keys.client_access = kKey;
    return keys;
  }

  const std::shared_ptr<State> state_;
};
