#include "etcd/ETCDClient.h"

namespace etcd {

Status ETCDClient::Set(const std::string& key, const std::string& value, int64_t lease) {
  if (!client_) return Status(1, Status::kMsgInternalErr);
  return client_->Set(key, value, lease);
}

std::pair<Status, std::string> ETCDClient::Get(const std::string& key) {
  if (!client_) return {Status(1, Status::kMsgInternalErr), ""};
  // The holders call with their map's lock held: the call must not rebuild
  // the channel itself (in_main false), it waits a bounded time for it.
  return client_->Get(key, false);
}

}  // namespace etcd
