// ETCDClient: the handle through which the cluster map holders persist
// themselves in etcd. It owns the client and carries the keys, one per
// persisted map, and the older keys from which a load moves a value once.
//
// The agent builds its holders with an empty handle (a null shared
// pointer), so the holders' persistence answers InternalError there and
// touches nothing.
//
// The holders reach the client only through calls that the constructor
// binds, so a binary that links the holders but never builds a handle (the
// agent, most tests) does not link the client and what it needs.
//
// A test can build a handle on calls of its own instead of a client, to
// stand between a holder and etcd and answer with any status. (The calls
// are not virtual: the undefined-behaviour checker's type check of a
// virtual call would link the client into every binary.)
//
// Threading: the keys are constant after construction; the calls are safe
// for any number of threads (see Client.h). The owner runs the client's Init
// before handing the handle to the holders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "etcd/Status.h"

namespace etcd {

class Client;

class ETCDClient {
 public:
  // The key texts. Every map has a key of its own, the storage mirror and
  // standby snapshots included, so that no save overwrites another map.
  struct Keys {
    std::string osd_map = "/lorm/clustermap/osd_map";
    std::string former_osd_map = "/lorm/osd_map";
    std::string meta_mirror = "/lorm/clustermap/meta_mirror_groups";
    std::string former_meta_mirror = "/lorm/meta_mirror_groups";
    std::string storage_mirror = "/lorm/clustermap/storage_mirror_groups";
    std::string former_storage_mirror = "/lorm/storage_mirror_groups";
    std::string standby = "/lorm/clustermap/standby_groups";
    std::string storage_snapshot = "/lorm/clustermap/storage_groups_snapshot";
    std::string standby_snapshot = "/lorm/clustermap/standby_groups_snapshot";
    std::string ec_map = "/lorm/clustermap/ec_groups";
    std::string ec_snapshot = "/lorm/clustermap/ec_groups_snapshot";
    std::string pool = "/lorm/clustermap/pools";
    std::string former_pool = "/lorm/pools";
    // The client-access rules of every path, as one value.
    std::string client_access = "/lorm/clientaccess";
  };

  // The calls a handle makes: a client's, or a test's.
  struct Calls {
    std::function<std::pair<Status, std::string>(const std::string& key, bool in_main)> get;
    std::function<Status(const std::string& key, const std::string& value, int64_t lease)> set;
    std::function<Status(const std::string& key, bool prefix, bool in_main)> remove;
  };

  // `client` may be null: the holders then answer InternalError.
  ETCDClient(std::shared_ptr<Client> client, Keys keys);
  // A handle without a client, making `calls` (all three set) instead.
  ETCDClient(Calls calls, Keys keys);
  ~ETCDClient();
  ETCDClient(const ETCDClient&) = delete;
  ETCDClient& operator=(const ETCDClient&) = delete;

  // True when the calls reach a client or a test's calls.
  bool has_client() const { return static_cast<bool>(calls_.get); }
  // The client, null for a handle built on a test's calls.
  Client* client() const { return client_.get(); }
  const Keys& keys() const { return keys_; }

  // The client's Get, Set and Remove (see Client.h); without a client each
  // answers (1, "Internal error").
  // Inline, so that a binary whose holders only call through a handle links
  // neither the client nor what it needs.
  std::pair<Status, std::string> Get(const std::string& key, bool in_main) const {
    if (!calls_.get) return {Status(1, Status::kMsgInternalErr), ""};
    return calls_.get(key, in_main);
  }
  Status Set(const std::string& key, const std::string& value, int64_t lease) const {
    if (!calls_.set) return Status(1, Status::kMsgInternalErr);
    return calls_.set(key, value, lease);
  }
  Status Remove(const std::string& key, bool prefix, bool in_main) const {
    if (!calls_.remove) return Status(1, Status::kMsgInternalErr);
    return calls_.remove(key, prefix, in_main);
  }

 private:
  // Constant after construction.
  const std::shared_ptr<Client> client_;
  const Keys keys_;
  Calls calls_;
};

}  // namespace etcd
