// The client-access store saved in and loaded from etcd: through Debian's
// etcd-server on loopback, and through a handle that injects the statuses
// the client can answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/ClientAccessMapper.h"
#include "admin/FakeEtcdHandle.h"
#include "common/toolkit/LogCapture.h"
#include "etcd/Client.h"
#include "etcd/EtcdCluster.h"
#include "net/msg/Fields.h"
#include "support/LogLineFunction.h"

namespace {

// The client-access map encoding of `store`.
std::string EncodeStore(const ClientAccessMap& store) {
  // The encoder runs twice over the same store: the sizing pass yields the length, then the second
  // pass writes into a string of exactly that many bytes. `Fits` fails the test if the two passes
  // disagree about the size.
  Encoder sizing = Encoder::Sizing();
  sizing % store;
  std::string bytes(sizing.Length(), '\0');
  Encoder encoder(bytes.data(), static_cast<uint32_t>(bytes.size()));
  encoder % store;
  EXPECT_TRUE(encoder.Fits());
  return bytes;
}

std::vector<std::string> StorePaths(const ClientAccessMap& store) {
  std::vector<std::string> paths;
  for (const auto& [path, types] : store) paths.push_back(path);
  return paths;
}

TEST(ClientAccessMapperEtcdStatusTest, StatusesMapToResults) {
  struct Case {
    int status;
    LormErr want;
  };
  // Statuses 0, -3, 100 and -99 have a result of their own; -2, 4 and 105 must all come back as
  // LormErr_InternalError.
  const Case cases[] = {
      {0, LormErr_OK},           {-3, LormErr_MgrNotMaster},   {100, LormErr_DontExist}, {-99, LormErr_FatalError},
      {-2, LormErr_InternalError}, {4, LormErr_InternalError}, {105, LormErr_InternalError},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto etcd = std::make_shared<FakeEtcdHandle>();
    ClientAccessMapper mapper(etcd);
    // Status 0 is the fake's own success, which keeps what was written.
    if (c.status != 0) etcd->Inject(c.status);
    // One Inject has to hold for the whole case: the add, the delete, the second add and the load
    // below all expect the same result.
    EXPECT_EQ(mapper.AddRecord("/a", "10.0.0.1", "rw"), c.want) << c.status;
    EXPECT_EQ(etcd->LastKey(), FakeEtcdHandle::kKey);
    EXPECT_EQ(log.Find("WARN", "Failed to save ClientAccessMappings").size(), c.status == 0 ? 0u : 1u) << c.status;
    // Operators find the failed save by the function it names.
    for (const std::string& line : log.Find("WARN", "Failed to save ClientAccessMappings"))
      EXPECT_EQ(LogLineFunction(line), "SaveToETCD") << line;
    // A failing save keeps the change in memory.
    EXPECT_EQ(mapper.GetAccessMode("/a", "10.0.0.1"), ClientAccessMode_ReadWrite) << c.status;
    // The delete can reach the save only because the failed add left its rule in memory; with no
    // rule to remove it would answer LormErr_NoDataAvailable instead of c.want.
    EXPECT_EQ(mapper.DelRecord("/a", "10.0.0.1"), c.want) << c.status;
    EXPECT_EQ(mapper.GetAccessMode("/a", "10.0.0.1"), ClientAccessMode_Denied) << c.status;

    ASSERT_EQ(mapper.AddRecord("/b", "10.0.0.2", "ro"), c.want);
    // The saves above may have logged their own "Failed" lines, which the search after the load
    // would otherwise find.
    log.Clear();
    EXPECT_EQ(mapper.LoadFromETCD(), c.want) << c.status;
    EXPECT_TRUE(log.Find("WARN", "Failed").empty()) << c.status << ": a failed read is not logged";
    // The load empties the store first; a failed read leaves it empty.
    EXPECT_EQ(mapper.GetAccessMode("/b", "10.0.0.2"), c.status == 0 ? ClientAccessMode_ReadOnly : ClientAccessMode_Denied)
        << c.status;
  }
}

// One etcd and one client serve the whole suite, while each test gets its own fake handle on top
// of that client. SetUp puts both keys back to a known state, so the order of the tests does not
// matter.
class ClientAccessMapperEtcdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new EtcdCluster(1);
    // Neither early exit fails here: it leaves client_ null, and the assertions in SetUp then fail
    // the tests one by one.
    if (!cluster_->Ready()) return;
    etcd::Client::Settings settings;
    settings.uris = cluster_->Uris();
    settings.timeout_sec = 5;
    // Saves are guarded by this key: they go through while "master" holds "me" and are refused
    // once it holds another value, which RefusedSaveKeepsTheChangeInMemoryOnly brings about.
    settings.master_key = "master";
    settings.master_value = "me";
    client_ = std::make_shared<etcd::Client>(settings);
    if (!client_->Init()) client_.reset();
  }
  static void TearDownTestSuite() {
    client_.reset();
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(cluster_->Ready());
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(client_->SimpleSet("master", "me", 0, false).ok());
    ASSERT_TRUE(client_->SimpleRemove(FakeEtcdHandle::kKey, false, false).ok());
    etcd_ = std::make_shared<FakeEtcdHandle>(client_);
  }

  // Reads past the mapper and the fake, straight from etcd. A failed read of whatever kind gives
  // nullopt, the same as an absent key.
  std::optional<std::string> Stored() {
    auto [status, value] = client_->Get(FakeEtcdHandle::kKey, false);
    if (!status.ok()) return std::nullopt;
    return value;
  }

  static EtcdCluster* cluster_;
  static std::shared_ptr<etcd::Client> client_;
  std::shared_ptr<FakeEtcdHandle> etcd_;
};

EtcdCluster* ClientAccessMapperEtcdTest::cluster_ = nullptr;
std::shared_ptr<etcd::Client> ClientAccessMapperEtcdTest::client_;

TEST_F(ClientAccessMapperEtcdTest, LargeStoreRoundTripsInOneSet) {
  ClientAccessMapper mapper(etcd_);
  for (int i = 0; i < 16; i++) {
    std::string path = "/dir" + std::to_string(i);
    // The list yields two single rules and two ranges, so with the IPv6 single below a path holds
    // five rules and the sixteen paths hold 80.
    ASSERT_EQ(mapper.AddRecord(path, "10.0." + std::to_string(i) + ".[1,2,3-9,20-30]", "rw"), LormErr_OK);
    ASSERT_EQ(mapper.AddRecord(path, "2001:db8::" + std::to_string(i + 1), "ro"), LormErr_OK);
  }
  ClientAccess id = ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, ClientAccessMode_ReadOnly);
  id.client_id = "client-1";
  int sets_before = etcd_->Sets();
  ASSERT_EQ(mapper.AddRecord("/dir0", id), LormErr_OK);
  EXPECT_EQ(etcd_->Sets(), sets_before + 1);

  const std::string encoded = EncodeStore(mapper.Snapshot());
  // If the first buffer grew past this store, the test would no longer cover the larger encoding,
  // so it stops here.
  ASSERT_GT(encoded.size(), ClientAccessMapper::kSaveBufferBytes);
  EXPECT_EQ(etcd_->LastValue(), encoded);
  EXPECT_EQ(Stored(), encoded);

  ClientAccessMapper loaded(etcd_);
  ASSERT_EQ(loaded.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(EncodeStore(loaded.Snapshot()), encoded);
  EXPECT_EQ(loaded.GetAccessMode("/dir7/x", "10.0.7.25"), ClientAccessMode_ReadWrite);
  EXPECT_EQ(loaded.GetAccessMode("/dir7", "2001:db8::8"), ClientAccessMode_ReadOnly);
  EXPECT_EQ(loaded.GetAccessModeByID("/dir0", "client-1"), ClientAccessMode_ReadOnly);

  // A small store fits the first buffer and is stored as it encodes.
  ClientAccessMapper small(etcd_);
  ASSERT_EQ(small.AddRecord("/s", "10.1.1.1", "ro"), LormErr_OK);
  EXPECT_EQ(Stored(), EncodeStore(small.Snapshot()));
}

TEST_F(ClientAccessMapperEtcdTest, LoadAnswers) {
  LogCapture log;
  ClientAccessMapper mapper(etcd_);
  ASSERT_EQ(mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);

  // No stored value at all.
  ASSERT_TRUE(client_->SimpleRemove(FakeEtcdHandle::kKey, false, false).ok());
  EXPECT_EQ(mapper.LoadFromETCD(), LormErr_DontExist);
  EXPECT_TRUE(mapper.Snapshot().empty());

  // An empty value is an empty store.
  ASSERT_EQ(mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);
  ASSERT_TRUE(client_->SimpleSet(FakeEtcdHandle::kKey, "", 0, false).ok());
  EXPECT_EQ(mapper.LoadFromETCD(), LormErr_OK);
  EXPECT_TRUE(mapper.Snapshot().empty());
  // The capture covers the test from its start, so a count of one also shows that the load with no
  // stored value did not log this.
  EXPECT_EQ(log.Find("DBG", "Got empty ClientAcessMappings").size(), 1u);

  // A value cut inside its second path keeps the first path.
  ClientAccessMapper source(nullptr);
  // With no handle the adds cannot save but still change the map in memory, which is enough to
  // encode it; their results are therefore not checked.
  source.AddRecord("/a", "10.0.0.[1,5-9]", "rw");
  source.AddRecord("/b", "10.0.0.0/8", "ro");
  std::string value = EncodeStore(source.Snapshot());
  value.resize(value.size() - 6);
  ASSERT_TRUE(client_->SimpleSet(FakeEtcdHandle::kKey, value, 0, false).ok());
  EXPECT_EQ(mapper.LoadFromETCD(), LormErr_InternalError);
  EXPECT_EQ(log.Find("WARN", "Failed to decode clientaccess").size(), 1u);
  ASSERT_FALSE(StorePaths(mapper.Snapshot()).empty());
  EXPECT_EQ(StorePaths(mapper.Snapshot()).front(), "/a");
  EXPECT_EQ(mapper.GetAccessMode("/a", "10.0.0.7"), ClientAccessMode_ReadWrite);
  EXPECT_EQ(mapper.GetAccessMode("/b", "10.1.0.1"), ClientAccessMode_Denied);
}

TEST_F(ClientAccessMapperEtcdTest, RefusedSaveKeepsTheChangeInMemoryOnly) {
  ClientAccessMapper mapper(etcd_);
  ASSERT_EQ(mapper.AddRecord("/a", "10.0.0.1", "rw"), LormErr_OK);
  const std::optional<std::string> before = Stored();
  ASSERT_TRUE(before.has_value());

  // Another node holds the master key: the guarded write is refused.
  ASSERT_TRUE(client_->SimpleSet("master", "other", 0, false).ok());
  EXPECT_EQ(mapper.AddRecord("/b", "10.0.0.2", "ro"), LormErr_MgrNotMaster);
  EXPECT_EQ(mapper.GetAccessMode("/b", "10.0.0.2"), ClientAccessMode_ReadOnly);
  EXPECT_EQ(Stored(), before);

  // The next good save writes the whole store, the earlier change included.
  ASSERT_TRUE(client_->SimpleSet("master", "me", 0, false).ok());
  ASSERT_EQ(mapper.AddRecord("/c", "10.0.0.3", "rw"), LormErr_OK);
  EXPECT_EQ(Stored(), EncodeStore(mapper.Snapshot()));
  ClientAccessMapper loaded(etcd_);
  ASSERT_EQ(loaded.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(loaded.GetAccessMode("/b", "10.0.0.2"), ClientAccessMode_ReadOnly);
}

}  // namespace
