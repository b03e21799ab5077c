// EtcdStoreTest: a fixture for the map holders' persistence. One member of
// Debian's etcd-server serves the whole test suite on loopback; every test
// gets keys of its own under a prefix named after it, a connected handle
// whose master key holds the master value, and etcdctl to read and write
// the stored values from outside the agent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "clustermap/EtcdHandle.h"
#include "etcd/Client.h"
#include "etcd/ETCDClient.h"
#include "etcd/EtcdCluster.h"

class EtcdStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<EtcdCluster>(1); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(cluster_->Ready());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::string("/") + info->test_suite_name() + "/" + info->name() + "/";
    etcd::ETCDClient::Keys keys;
    for (std::string* key : {&keys.osd_map, &keys.former_osd_map, &keys.meta_mirror, &keys.former_meta_mirror,
                             &keys.storage_mirror, &keys.former_storage_mirror, &keys.standby, &keys.storage_snapshot,
                             &keys.standby_snapshot, &keys.ec_map, &keys.ec_snapshot, &keys.pool, &keys.former_pool}) {
      *key = prefix_ + *key;
    }
    etcd::Client::Settings settings;
    settings.uris = cluster_->Uris();
    settings.master_key = MasterKey();
    settings.master_value = "me";
    auto client = std::make_unique<etcd::Client>(std::move(settings));
    ASSERT_TRUE(client->Init());
    handle_ = std::make_shared<etcd::ETCDClient>(std::move(client), keys);
    ASSERT_TRUE(Put(MasterKey(), "me"));
  }

  const etcd::ETCDClient::Keys& keys() const { return handle_->keys(); }
  std::string MasterKey() const { return prefix_ + "master"; }

  // From outside, with etcdctl.
  bool Put(const std::string& key, const std::string& value) const {
    return cluster_->Etcdctl({"put", key, "--", value});
  }
  // The value etcdctl prints; it ends each value with a line feed of its
  // own.
  std::string Get(const std::string& key) const {
    std::string out;
    if (!cluster_->Etcdctl({"get", key, "--print-value-only"}, &out)) return "(etcdctl failed)";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool Exists(const std::string& key) const {
    std::string out;
    return cluster_->Etcdctl({"get", key, "--keys-only"}, &out) && out.find(key) != std::string::npos;
  }
  // Values that argv cannot carry (zero bytes), written and read through
  // the client; nullopt when the key is absent.
  void PutBytes(const std::string& key, const std::string& value) const {
    ASSERT_TRUE(handle_->client()->SimpleSet(key, value, 0, false).ok());
  }
  std::optional<std::string> GetBytes(const std::string& key) const {
    auto [status, value] = handle_->Get(key, false);
    if (!status.ok()) return std::nullopt;
    return value;
  }

  static inline std::unique_ptr<EtcdCluster> cluster_;
  std::string prefix_;
  EtcdHandle handle_;
};
