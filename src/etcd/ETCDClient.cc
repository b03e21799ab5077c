/*
 * Binds a handle's three calls to a client's methods, or takes over calls that were supplied
 * ready-made.
 */
#include "etcd/ETCDClient.h"

#include "etcd/Client.h"

namespace etcd {

ETCDClient::ETCDClient(std::shared_ptr<Client> client, Keys keys) : client_(std::move(client)), keys_(std::move(keys)) {
  if (!client_) return;
  // The lambdas keep a raw pointer, which stays valid because client_ owns the client for the
  // handle's lifetime.
  Client* bound = client_.get();
  calls_.get = [bound](const std::string& key, bool in_main) { return bound->Get(key, in_main); };
  calls_.set = [bound](const std::string& key, const std::string& value, int64_t lease) {
    return bound->Set(key, value, lease);
  };
  calls_.remove = [bound](const std::string& key, bool prefix, bool in_main) {
    return bound->Remove(key, prefix, in_main);
  };
}

ETCDClient::ETCDClient(Calls calls, Keys keys) : keys_(std::move(keys)), calls_(std::move(calls)) {}

ETCDClient::~ETCDClient() = default;

}  // namespace etcd
