// ETCDClient: the etcd handle a map holder keeps for its persistence: the
// etcd client it reads and writes through and the keys its maps are stored
// under. The agent builds no handle (its holders keep an empty one); the
// holders' save and load operations run only with one.
//
// Set and Get are virtual so that a test can stand between a holder and the
// client and answer with any status.
//
// Threading: the keys are fixed at construction; the calls are the client's,
// which any number of threads may make together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "etcd/Client.h"
#include "etcd/Status.h"

namespace etcd {

class ETCDClient {
 public:
  struct Keys {
    // The client-access rules of every path, as one value.
    std::string client_access;
  };

  ETCDClient(std::shared_ptr<Client> client, Keys keys) : client_(std::move(client)), keys_(std::move(keys)) {}
  virtual ~ETCDClient() = default;
  ETCDClient(const ETCDClient&) = delete;
  ETCDClient& operator=(const ETCDClient&) = delete;

  const Keys& GetKeys() const { return keys_; }

  // The client's guarded write (-3 when this node is not the master) and
  // its read of one key (100 when absent). Without a client: (1, "Internal
  // error").
  virtual Status Set(const std::string& key, const std::string& value, int64_t lease);
  virtual std::pair<Status, std::string> Get(const std::string& key);

 private:
  const std::shared_ptr<Client> client_;
  const Keys keys_;
};

}  // namespace etcd
