#include "etcd/ETCDClient.h"

#include "etcd/Client.h"

namespace etcd {

ETCDClient::ETCDClient(std::shared_ptr<Client> client, Keys keys) : client_(std::move(client)), keys_(std::move(keys)) {
  if (!client_) return;
  Client* bound = client_.get();
  get_ = [bound](const std::string& key, bool in_main) { return bound->Get(key, in_main); };
  set_ = [bound](const std::string& key, const std::string& value, int64_t lease) {
    return bound->Set(key, value, lease);
  };
  remove_ = [bound](const std::string& key, bool prefix, bool in_main) { return bound->Remove(key, prefix, in_main); };
}

ETCDClient::~ETCDClient() = default;

std::pair<Status, std::string> ETCDClient::Get(const std::string& key, bool in_main) const {
  if (!get_) return {Status(1, Status::kMsgInternalErr), ""};
  return get_(key, in_main);
}

Status ETCDClient::Set(const std::string& key, const std::string& value, int64_t lease) const {
  if (!set_) return Status(1, Status::kMsgInternalErr);
  return set_(key, value, lease);
}

Status ETCDClient::Remove(const std::string& key, bool prefix, bool in_main) const {
  if (!remove_) return Status(1, Status::kMsgInternalErr);
  return remove_(key, prefix, in_main);
}

}  // namespace etcd
