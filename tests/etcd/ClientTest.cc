#include "etcd/Client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/AbstractApp.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/LogCapture.h"
#include "etcd/EtcdCluster.h"
#include "etcd/FakeEtcd.h"

namespace {

// The application the client asks for its local interfaces and its
// configuration; both are set by the test.
class FakeApp : public AbstractApp {
 public:
  FakeApp() : AbstractApp("main"), nics_(std::make_shared<NicAddressList>()) {}
  void Run() override {}
  void StopModules() override {}
  void HandleModuleException(std::exception&) override {}
  ICommonConfig* common_config() override { return &config_; }
  NetFilter* net_filter() override { return nullptr; }
  NetFilter* tcp_filter() override { return nullptr; }
  NicAddressListPtr local_nic_list_ptr() override { return nics_; }

  void AddNic(const char* name, IpAddr ip, uint8_t prefix_len, bool up = true) {
    NicAddress& nic = nics_->emplace_back();
    snprintf(nic.name, sizeof(nic.name), "%s", name);
    nic.ip = ip;
    nic.prefix_len = prefix_len;
    nic.state = up ? 0 : 1;
  }
  void SetUser(const std::string& name, const std::string& password) {
    config_.etcd_user_name.SetUnlocked(name);
    config_.etcd_user_password.SetUnlocked(password);
  }

 private:
  ICommonConfig config_;
  NicAddressListPtr nics_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AbstractApp::did_runtime_check_ = true;
    app_ = std::make_unique<FakeApp>();
  }

  std::unique_ptr<etcd::Client> MakeClient(std::vector<std::string> uris, int timeout_sec = 5) {
    etcd::Client::Settings settings;
    settings.uris = std::move(uris);
    settings.timeout_sec = timeout_sec;
    settings.app = app_.get();
    return std::make_unique<etcd::Client>(std::move(settings));
  }

  static bool Has(const LogCapture& log, const std::string& level, const std::string& text) {
    return !log.Find(level, text).empty();
  }

  static etcdserverpb::MemberListResponse Members(std::vector<std::pair<uint64_t, std::vector<std::string>>> list) {
    etcdserverpb::MemberListResponse response;
    for (auto& [id, urls] : list) {
      auto* member = response.add_members();
      member->set_id(id);
      for (auto& url : urls) member->add_clienturls(url);
    }
    return response;
  }

  static etcdserverpb::StatusResponse Leader(uint64_t id) {
    etcdserverpb::StatusResponse response;
    response.set_leader(id);
    return response;
  }

  std::unique_ptr<FakeApp> app_;
};

TEST_F(ClientTest, EndpointRecordFromUris) {
  etcd::Client::ClusterInfo info({"http://10.0.0.1:2379", "10.0.0.2:2379", "a://b://c"});
  EXPECT_EQ(info.endpoints, (std::vector<std::string>{"10.0.0.1:2379", "10.0.0.2:2379", "b://c"}));
  EXPECT_EQ(info.member_ids, (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(info.raw_uris.size(), 3u);
  EXPECT_EQ(info.leader_index, -1);
}

TEST_F(ClientTest, DeviceSelection) {
  app_->AddNic("eth1", IpAddr::V4(10, 1, 2, 3), 16);
  app_->AddNic("eth0", IpAddr::V4(10, 1, 9, 9), 24);
  app_->AddNic("down0", IpAddr::V4(10, 1, 2, 4), 8, false);
  app_->AddNic("eth2", IpAddr::V4(10, 1, 2, 9), 24);
  app_->AddNic("lo", IpAddr::V4(127, 0, 0, 1), 8);
  struct Case {
    std::string endpoint;
    std::set<std::string> devices;
  } cases[] = {
      {"10.1.2.200:2379", {"eth1", "eth2"}},
      {"10.1.9.1:2379", {"eth0", "eth1"}},
      {"127.0.0.1:2379", {"lo"}},
      {"192.168.0.1:2379", {}},
      {"etcd.example:2379", {}},
  };
  auto client = MakeClient({});
  for (const auto& c : cases) {
    std::set<std::string> devices;
    client->GetDevices(c.endpoint, &devices);
    EXPECT_EQ(devices, c.devices) << c.endpoint;
  }
}

TEST_F(ClientTest, EmptyEndpointListFails) {
  LogCapture log;
  auto client = MakeClient({});
  EXPECT_FALSE(client->Init());
  EXPECT_TRUE(client->need_reconnect());
  EXPECT_TRUE(Has(log, "WARN", "Failed to found leader and set chan has problem"));
}

TEST_F(ClientTest, OneMemberWithAndWithoutDevice) {
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  const std::string& ep = etcd.Endpoints()[0];
  {
    LogCapture log;
    auto client = MakeClient(etcd.Uris());
    ASSERT_TRUE(client->Init());
    EXPECT_FALSE(client->need_reconnect());
    EXPECT_EQ(client->leader_uri(), ep);
    EXPECT_TRUE(Has(log, "INFO", "Try to connect " + ep));
    EXPECT_FALSE(Has(log, "INFO", "by device"));
    EXPECT_TRUE(Has(log, "INFO", fmt::format("Got etcd leader id={}", etcd.LeaderId())));
    EXPECT_TRUE(Has(log, "INFO", "Found leader " + ep));
    EXPECT_TRUE(Has(log, "INFO", "Created channel to " + ep));
    EXPECT_EQ(client->cluster_info().leader_index, 0);
    EXPECT_EQ(client->cluster_info().member_ids[0], etcd.MemberId(0));
    // A usable client is not rebuilt.
    log.Clear();
    EXPECT_TRUE(client->Init());
    EXPECT_FALSE(Has(log, "INFO", "Try to connect"));
  }
  {
    app_->AddNic("lo", IpAddr::V4(127, 0, 0, 1), 8);
    LogCapture log;
    auto client = MakeClient(etcd.Uris());
    ASSERT_TRUE(client->Init());
    EXPECT_TRUE(Has(log, "INFO", "Try to connect " + ep + " by device lo"));
    EXPECT_TRUE(Has(log, "INFO", "Created channel to " + ep));
  }
}

TEST_F(ClientTest, UnusableSettingsFailEveryAttempt) {
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  {
    // No state wait at all.
    LogCapture log;
    auto client = MakeClient(etcd.Uris(), 0);
    EXPECT_FALSE(client->Init());
    EXPECT_TRUE(Has(log, "INFO", "Failed to connect " + etcd.Endpoints()[0]));
  }
  {
    // A URI without "://" is the target as it is; the member advertises
    // "http://..." though, which matches no configured URI, so no leader.
    LogCapture log;
    auto client = MakeClient({etcd.Endpoints()[0]});
    EXPECT_EQ(client->cluster_info().endpoints[0], etcd.Endpoints()[0]);
    EXPECT_FALSE(client->Init());
    EXPECT_TRUE(Has(log, "INFO", "Try to connect " + etcd.Endpoints()[0]));
    EXPECT_TRUE(Has(log, "INFO", "Got etcd leader id="));
    EXPECT_EQ(client->cluster_info().member_ids[0], 0u);
  }
}

TEST_F(ClientTest, ThreeMembersFindTheMovedLeader) {
  EtcdCluster etcd(3);
  ASSERT_TRUE(etcd.Ready());
  ASSERT_TRUE(etcd.MoveLeader(2));
  LogCapture log;
  auto client = MakeClient(etcd.Uris());
  ASSERT_TRUE(client->Init());
  const std::string& leader = etcd.Endpoints()[2];
  EXPECT_TRUE(Has(log, "INFO", "Found leader " + leader));
  EXPECT_TRUE(Has(log, "INFO", "Success to connect etcd by uri=" + leader));
  EXPECT_EQ(client->leader_uri(), leader);
  EXPECT_EQ(client->cluster_info().leader_index, 2);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(client->cluster_info().member_ids[i], etcd.MemberId(i));
}

TEST_F(ClientTest, AuthenticationCarriesTheTokenAndNeverLogsSecrets) {
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  const std::string password = "s3cret-Pw";
  ASSERT_TRUE(etcd.EnableAuth(password));
  {
    app_->SetUser("root", password);
    LogCapture log;
    auto client = MakeClient(etcd.Uris());
    ASSERT_TRUE(client->Init());
    ASSERT_FALSE(client->token().empty());
    // A call the server refuses without a token goes through with it.
    etcdserverpb::MemberListResponse members;
    auto channel = grpc::CreateChannel(etcd.Endpoints()[0], grpc::InsecureChannelCredentials());
    auto stub = etcdserverpb::Cluster::NewStub(channel);
    EXPECT_TRUE(client->MemberListMultiWork(&members, stub.get()).ok());
    EXPECT_EQ(members.members_size(), 1);
    auto kv = etcdserverpb::KV::NewStub(channel);
    grpc::ClientContext without;
    without.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    etcdserverpb::RangeRequest range;
    range.set_key("k");
    etcdserverpb::RangeResponse ranged;
    EXPECT_FALSE(kv->Range(&without, range, &ranged).ok());
    grpc::ClientContext with;
    client->SetDeadline(&with, true);
    EXPECT_TRUE(kv->Range(&with, range, &ranged).ok());
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(client->token()), std::string::npos) << line;
    }
  }
  {
    app_->SetUser("root", "wrong-Pw");
    LogCapture log;
    auto client = MakeClient(etcd.Uris());
    // The leader search runs before authentication, so it needs no token
    // for its member-list and status calls.
    EXPECT_TRUE(client->Init());
    EXPECT_TRUE(client->token().empty());
    auto warned = log.Find("WARN", "root");
    EXPECT_FALSE(warned.empty());
    EXPECT_TRUE(Has(log, "INFO", "Created channel to " + etcd.Endpoints()[0]));
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("wrong-Pw"), std::string::npos) << line;
  }
}

TEST_F(ClientTest, FakeAnswersTheServerWillNotGive) {
  FakeEtcd fake;
  const std::string uri = "http://" + fake.Endpoint();
  {
    // A failing status on a ready, bound channel drops it.
    app_->AddNic("lo", IpAddr::V4(127, 0, 0, 1), 8);
    fake.SetStatus(Leader(0), grpc::Status(grpc::StatusCode::UNAVAILABLE, "not healthy"));
    LogCapture log;
    auto client = MakeClient({uri});
    EXPECT_FALSE(client->Init());
    EXPECT_TRUE(Has(log, "WARN",
                    "Failed to check etcd endpoint health and reset channel status err=(14,not healthy) uri=" +
                        fake.Endpoint()));
    app_ = std::make_unique<FakeApp>();
  }
  struct Case {
    const char* name;
    etcdserverpb::MemberListResponse members;
    grpc::Status members_status;
    uint64_t leader;
    bool init;
    std::string log_level;
    std::string log_text;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"failing member list", Members({{7, {uri}}}), grpc::Status(grpc::StatusCode::INTERNAL, "boom"), 7, false,
       "WARN", "etcd member=" + fake.Endpoint() + " list err=(13,boom)", {0, 0}},
      {"leader no uri names", Members({{7, {uri}}}), grpc::Status::OK, 9, false, "INFO", "Got etcd leader id=9",
       {7, 0}},
      {"url configured twice", Members({{7, {uri}}}), grpc::Status::OK, 7, true, "INFO", "Set etcd url=" + uri + " id=7",
       {7, 0}},
  };
  for (auto& c : cases) {
    fake.SetMemberList(c.members, c.members_status);
    fake.SetStatus(Leader(c.leader));
    LogCapture log;
    auto client = MakeClient({uri, uri});
    EXPECT_EQ(client->Init(), c.init) << c.name;
    EXPECT_TRUE(Has(log, c.log_level, c.log_text)) << c.name;
    EXPECT_EQ(client->cluster_info().member_ids, c.ids) << c.name;
    if (!c.init) {
      EXPECT_TRUE(Has(log, "WARN", "Failed to found leader and set chan has problem")) << c.name;
    }
  }
}

}  // namespace
