/*
 * Checks the etcd client from connection set-up to single calls, against real etcd members
 * (EtcdCluster) and against a fake server (FakeEtcd) whose answers each test chooses. A test fills
 * in Client::Settings, builds a client from it and calls Init, which has to find the leader before
 * calls can go out; results are then read from returned codes, the client's accessors and the
 * captured log. The clients share the fixture's FakeApp, which supplies network devices,
 * credentials and the master flag. Timing and watch output pass through hooks in the settings, so
 * these must be installed before the settings are moved into the client.
 */
#include "etcd/Client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "app/AbstractApp.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/LogCapture.h"
#include "common/toolkit/NamedException.h"
#include "etcd/EtcdCluster.h"
#include "etcd/FakeApp.h"
#include "etcd/FakeEtcd.h"

namespace {

// Base fixture for the connection tests. It supplies the app and builders for the two answers the
// leader search reads, the member list and the status.
class ClientTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so devices, user and master flag set on one
  // FakeApp do not reach the next test. The runtime-check flag is a static of AbstractApp and
  // outlives the test.
  void SetUp() override {
    AbstractApp::did_runtime_check_ = true;
    app_ = std::make_unique<FakeApp>();
  }

  // Only constructs the client; the test calls Init itself and can look at the state before and
  // after. The five-second default leaves time to connect, and a test passes 0 to take that time
  // away.
  std::unique_ptr<etcd::Client> MakeClient(std::vector<std::string> uris, int timeout_sec = 5) {
    etcd::Client::Settings settings;
    settings.uris = std::move(uris);
    settings.timeout_sec = timeout_sec;
    settings.app = app_.get();
    return std::make_unique<etcd::Client>(std::move(settings));
  }

  // True if at least one captured line of this level holds the text. The log keeps growing, so a
  // check that something was not logged needs a new or cleared LogCapture.
  static bool Has(const LogCapture& log, const std::string& level, const std::string& text) {
    return !log.Find(level, text).empty();
  }

  // Builds a member list from pairs of member id and client URLs. The client learns a member's id
  // by finding one of these URLs among its configured URIs, so the URL text has to match the URI
  // in full, scheme included.
  static etcdserverpb::MemberListResponse Members(std::vector<std::pair<uint64_t, std::vector<std::string>>> list) {
    etcdserverpb::MemberListResponse response;
    for (auto& [id, urls] : list) {
      auto* member = response.add_members();
      member->set_id(id);
      for (auto& url : urls) member->add_clienturls(url);
    }
    return response;
  }

  // The status answer names the leader by id only. With Members({{7, {uri}}}), Leader(7) makes uri
  // the leader, while Leader(9) names a member no URI belongs to and the search fails.
  static etcdserverpb::StatusResponse Leader(uint64_t id) {
    etcdserverpb::StatusResponse response;
    response.set_leader(id);
    return response;
  }

  // Owned by the fixture; the settings carry only a raw pointer to it, so changes a test makes
  // here later, such as the master flag, are seen by a client already built.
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

// Without endpoints there is nothing to search, so Init fails and the client stays marked for a
// rebuild.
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
    // The log was cleared just before, because the first Init's "Try to connect" line would
    // otherwise still be found below.
    EXPECT_TRUE(client->Init());
    EXPECT_FALSE(Has(log, "INFO", "Try to connect"));
  }
  {
    // Devices are looked up per endpoint while connecting, so lo has to be added before this
    // block's client runs Init.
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

// Leadership is moved to the last configured member before the client starts, so a client that
// simply took the first reachable endpoint would fail here. Ids are expected for all three
// members, not for the leader alone.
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

// First the right password, then a wrong one, against a member with authentication switched on. In
// both cases the log capture starts before the client is built, so whatever Init logs is searched
// for secrets too.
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
    // A channel of the test's own, separate from the client's, so the outcome of the calls below
    // depends only on what is put into each call's context.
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
    // A grpc::ClientContext serves a single call, hence a second one. SetDeadline with true also
    // attaches the token: the same Range request that was refused above now succeeds.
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
    // The refused login shows up as a warning that names the user, and it does not fail Init: the
    // channel is created and the token stays empty.
    auto warned = log.Find("WARN", "root");
    EXPECT_FALSE(warned.empty());
    EXPECT_TRUE(Has(log, "INFO", "Created channel to " + etcd.Endpoints()[0]));
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("wrong-Pw"), std::string::npos) << line;
  }
}

// Covers answers a healthy etcd does not give on request: a failing status, a failing member list,
// and a leader id that no listed member has.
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
  // One round of the leader search with the same URI configured twice. ids is the expected
  // member_ids, one entry per URI: a listed URL sets only the first matching entry, so {7, 0}, and
  // a failed member list leaves {0, 0}.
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
  // The answers are set before Init because the search reads them there. Client and log are new in
  // each round, so no id or line carries over from the case before.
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

// The client's clock and sleep: every reading advances by `step` ms, a
// sleep advances by its length, so waits pass without real time.
struct FakeClock {
  // Milliseconds, starting at 0. The fields are atomic because a client may read the clock from
  // more than one thread.
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> step{0};
  std::atomic<int> sleeps{0};

  // The hooks capture this, so the clock must outlive the client: declare it first. fetch_add
  // returns the value before the step, so the first reading is 0 and the second is step; an
  // interval between two successive readings is exactly step ms.
  void Install(etcd::Client::Settings* settings) {
    settings->now_ms = [this] { return now.fetch_add(step.load()); };
    settings->sleep_seconds = [this](int seconds) {
      sleeps++;
      now += seconds * 1000;
    };
  }
};

// Collects what Watch prints; a test waits (bounded) for a text.
class WatchSink {
 public:
  // The hook runs on the thread that is inside Watch and captures this, so the sink has to outlive
  // both the watch and the client. Text is only ever appended.
  void Install(etcd::Client::Settings* settings) {
    settings->watch_out = [this](const std::string& lines) {
      std::lock_guard lock(mutex_);
      text_ += lines;
      cond_.notify_all();
    };
  }
  // The predicate is tested before the first wait, so text that came earlier counts as well and no
  // wake-up is missed. After 30 seconds without the text it returns false. As nothing is cleared,
  // a second watch needs a text the first cannot have printed.
  bool WaitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(30), [&] { return text_.find(part) != std::string::npos; });
  }
  // Returns a copy made under the lock, so the caller can compare it while a watch goes on
  // printing.
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // Guards text_, which the watch thread writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable cond_;
  std::string text_;
};

// Adds what the key-value, lease and watch tests need on top of the connection fixture: settings
// with a master key, a fake with a valid leader, and a reader that does not go through the client.
class ClientCallsTest : public ClientTest {
 protected:
  // Guarded writes go through only while the key "master" holds "me" in etcd, so tests of Set, Add
  // or Remove against a real member have to store that first.
  etcd::Client::Settings BaseSettings(std::vector<std::string> uris) {
    etcd::Client::Settings settings;
    settings.uris = std::move(uris);
    settings.timeout_sec = 5;
    settings.app = app_.get();
    settings.master_key = "master";
    settings.master_value = "me";
    return settings;
  }

  // A fake that passes the leader search for the client.
  static void ServeLeader(FakeEtcd* fake) {
    fake->SetMemberList(Members({{7, {"http://" + fake->Endpoint()}}}));
    fake->SetStatus(Leader(7));
  }

  // Reads with etcdctl, so a value is confirmed independently of the client under test. A failed
  // command returns a marker text rather than an empty string, which would look like an empty
  // value. Trailing newlines are removed, since etcdctl ends its output with one.
  static std::string EtcdctlGet(const EtcdCluster& etcd, const std::string& key) {
    std::string out;
    if (!etcd.Etcdctl({"get", key, "--print-value-only"}, &out)) return "(etcdctl failed)";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Only success, not master (-3), missing key (100) and -99 have an error of their own here. The
// other codes in the table, an existing key (105) and gRPC codes such as 14 among them, become
// LormErr_InternalError.
TEST(StatusTest, ToLormErr) {
  struct Case {
    int code;
    LormErr err;
  } cases[] = {
      {0, LormErr_OK},          {-3, LormErr_MgrNotMaster},  {100, LormErr_DontExist},
      {-99, LormErr_FatalError}, {-2, LormErr_InternalError}, {105, LormErr_InternalError},
      {5, LormErr_InternalError}, {14, LormErr_InternalError}, {1, LormErr_InternalError},
  };
  for (const auto& c : cases) EXPECT_EQ(etcd::Status(c.code, "x").ToLormErr(), c.err) << c.code;
}

// Gives the exclusive end of the key range that holds a prefix: trailing 0xff bytes are dropped
// and the last remaining byte is increased, so "ab\xff\xff" becomes "ac". If nothing remains, the
// end is a single NUL byte, which etcd reads as no upper limit.
TEST(PrefixRangeEndTest, LastByteBelowFfIsIncreased) {
  struct Case {
    std::string prefix;
    std::string end;
  } cases[] = {
      {"a/", "a0"},
      {"k", "l"},
      {std::string("a\xff", 2), "b"},
      {std::string("ab\xff\xff", 4), "ac"},
      {std::string("\xff\xff", 2), std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(etcd::Client::PrefixRangeEnd(c.prefix), c.end) << c.prefix;
}

// A call makes max_retry - 1 attempts, so 1 or less would leave none and the constructor throws. 2
// is the smallest value accepted.
TEST_F(ClientCallsTest, ClientWithoutAttemptsIsRefused) {
  for (int retry : {-1, 0, 1}) {
    auto settings = BaseSettings({});
    settings.max_retry = retry;
    EXPECT_THROW(etcd::Client client(std::move(settings)), InvalidConfigException) << retry;
  }
  auto settings = BaseSettings({});
  settings.max_retry = 2;
  EXPECT_NO_THROW(etcd::Client client(std::move(settings)));
}

// The same calls against one and three members, each time on a new cluster, so the keys start out
// missing. The last bool of each call says whether the caller may rebuild the channel; false here,
// as the cluster stays up.
TEST_F(ClientCallsTest, KeyValueCallsAgainstOneAndThreeMembers) {
  for (int members : {1, 3}) {
    SCOPED_TRACE(members);
    EtcdCluster etcd(members);
    ASSERT_TRUE(etcd.Ready());
    auto client = std::make_unique<etcd::Client>(BaseSettings(etcd.Uris()));
    ASSERT_TRUE(client->Init());
    LogCapture log;

    // Reads: a missing key, an empty value.
    auto [missing, none] = client->Get("nokey", false);
    EXPECT_EQ(missing.code, 100);
    EXPECT_EQ(missing.message, "Key not found");
    EXPECT_EQ(missing.ToLormErr(), LormErr_DontExist);
    ASSERT_TRUE(client->SimpleSet("empty", "", 0, false).ok());
    auto [empty, value] = client->Get("empty", false);
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(value, "");

    // Deleting what is not there succeeds, guarded or not.
    ASSERT_TRUE(client->SimpleSet("master", "me", 0, false).ok());
    // Remove checks the master key, which was stored just above; without it the answer would be -3
    // rather than 0.
    EXPECT_EQ(client->SimpleRemove("nokey", false, false).code, 0);
    EXPECT_EQ(client->Remove("nokey", false, false).code, 0);

    // Add only creates.
    EXPECT_EQ(client->Add("created", "1", 0, false).code, 0);
    etcd::Status again = client->Add("created", "2", 0, false);
    EXPECT_EQ(again.code, 105);
    EXPECT_EQ(again.message, "Key already exists");
    EXPECT_EQ(client->Get("created", false).second, "1");

    // The prefix "a/" ends before "a0"; "a." sorts before "a/".
    for (const char* key : {"a.", "a/", "a/x", "a/y/z", "a0", "b"}) ASSERT_TRUE(client->SimpleSet(key, key, 0, false).ok());
    auto [listed, values] = client->List("a/", false);
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"a/", "a/"}, {"a/x", "a/x"}, {"a/y/z", "a/y/z"}}));
    // A listing without matches is reported as a missing key, not as success with an empty map.
    EXPECT_EQ(client->List("zz/", false).first.code, 100);
    EXPECT_EQ(client->SimpleRemove("a/", true, false).code, 0);
    // The prefix "a" covers the range from "a" up to but not including "b", so this shows that
    // both neighbours of "a/" survived the removal, and "b" is left out by the range's end.
    EXPECT_EQ(client->List("a", false).second,
              (std::map<std::string, std::string>{{"a.", "a."}, {"a0", "a0"}}));

    // The master guard: Set and Remove write only while "master" holds "me".
    ASSERT_TRUE(client->SimpleSet("guarded", "old", 0, false).ok());
    ASSERT_TRUE(client->SimpleSet("master", "other", 0, false).ok());
    etcd::Status refused = client->Set("guarded", "new", 0);
    EXPECT_EQ(refused.code, -3);
    EXPECT_EQ(refused.message, "MGMT not master");
    EXPECT_EQ(refused.ToLormErr(), LormErr_MgrNotMaster);
    EXPECT_TRUE(Has(log, "INFO", "Compare failed key=guarded"));
    EXPECT_EQ(EtcdctlGet(etcd, "guarded"), "old");
    EXPECT_EQ(client->Remove("guarded", false, false).code, -3);
    EXPECT_EQ(EtcdctlGet(etcd, "guarded"), "old");
    // SimpleSet does not look at the master key and writes even while it holds "other". That is
    // also how the test can put "me" back below.
    EXPECT_EQ(client->SimpleSet("guarded", "simple", 0, false).code, 0);
    EXPECT_EQ(EtcdctlGet(etcd, "guarded"), "simple");
    ASSERT_TRUE(client->SimpleSet("master", "me", 0, false).ok());
    EXPECT_EQ(client->Set("guarded", "new", 0).code, 0);
    EXPECT_EQ(EtcdctlGet(etcd, "guarded"), "new");
    EXPECT_EQ(client->Remove("guarded", false, false).code, 0);
    EXPECT_EQ(client->Get("guarded", false).first.code, 100);
  }
}

// Here the lease id is chosen by the caller: LeaseGrant takes the time to live and the id, and
// SimpleSet's third argument ties a key to that id, with 0 for no lease.
TEST_F(ClientCallsTest, LeasesAndWatchAgainstARealMember) {
  EtcdCluster etcd(1);
  ASSERT_TRUE(etcd.Ready());
  WatchSink sink;
  auto settings = BaseSettings(etcd.Uris());
  sink.Install(&settings);
  auto client = std::make_unique<etcd::Client>(std::move(settings));
  ASSERT_TRUE(client->Init());

  // A lease etcd does not hold answers TTL 0.
  etcd::Status unknown = client->LeaseKeepAlive(0x1234);
  EXPECT_EQ(unknown.code, 5);
  EXPECT_EQ(unknown.message, "Lease expired");
  ASSERT_EQ(client->LeaseGrant(60, 0x5678).code, 0);
  EXPECT_EQ(client->LeaseKeepAlive(0x5678).code, 0);
  ASSERT_TRUE(client->SimpleSet("leased", "v", 0x5678, false).ok());
  EXPECT_EQ(client->Get("leased", false).second, "v");
  // etcdctl takes lease ids in hexadecimal, so "5678" is the 0x5678 granted above.
  ASSERT_TRUE(etcd.Etcdctl({"lease", "revoke", "5678"}));
  EXPECT_EQ(client->LeaseKeepAlive(0x5678).code, 5);
  // The key went with its lease.
  EXPECT_EQ(client->Get("leased", false).first.code, 100);
  // Granting an id in use is etcd's refusal, passed through.
  ASSERT_EQ(client->LeaseGrant(60, 0x9abc).code, 0);
  EXPECT_NE(client->LeaseGrant(60, 0x9abc).code, 0);

  // A watch from the revision of a put replays that put.
  ASSERT_TRUE(client->SimpleSet("w/k", "v", 0, false).ok());
  etcdserverpb::RangeResponse range;
  ASSERT_TRUE(client->Get(&range, "w/k", false, false).ok());
  ASSERT_EQ(range.kvs_size(), 1);
  int64_t revision = range.kvs(0).mod_revision();
  // Watch blocks until it is ended, so it runs on a thread of its own.
  auto watching = std::async(std::launch::async, [&] { client->Watch("w/", revision, true); });
  // The events_size line is the last one printed for an answer, so once it is there the whole text
  // can be compared. It also proves that Watch has been entered before the client is destroyed.
  EXPECT_TRUE(sink.WaitFor("\tevents_size: 1\n"));
  EXPECT_EQ(sink.Text(), "\tkey: w/\n\te.key: w/k\n\tevents_size: 1\n");
  // Destroying the client ends the watch.
  client.reset();
  EXPECT_EQ(watching.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The blocks build on each other and must keep their order: each starts from the rebuild state the
// one before left. max_retry = 3 allows two attempts per cycle, and the fake clock lets the wait
// of rebuild_wait_ms pass without real time.
TEST_F(ClientCallsTest, StoppedServerRetriesThenRebuildsOrGivesUp) {
  auto etcd = std::make_unique<EtcdCluster>(1);
  ASSERT_TRUE(etcd->Ready());
  FakeClock clock;
  auto settings = BaseSettings(etcd->Uris());
  settings.max_retry = 3;
  settings.timeout_sec = 2;
  settings.rebuild_wait_ms = 3000;
  clock.Install(&settings);
  auto client = std::make_unique<etcd::Client>(std::move(settings));
  ASSERT_TRUE(client->Init());
  etcd.reset();

  {
    // Not the master: the first failed attempt gives up.
    LogCapture log;
    // A caller that may not rebuild and is not the master gets -3 after a single attempt, and the
    // client is not marked for a rebuild.
    etcd::Status status = client->Get("k", false).first;
    EXPECT_EQ(status.code, -3);
    EXPECT_EQ(status.message, "MGMT not master");
    EXPECT_EQ(log.Find("WARN", "Got rpc err=(").size(), 1u);
    EXPECT_FALSE(client->need_reconnect());
  }
  {
    // A caller that may rebuild gets the last status of its cycle.
    LogCapture log;
    // With true, both attempts are made, the status stays gRPC's 14 (UNAVAILABLE), and the used-up
    // cycle marks the client for a rebuild that is left to a later call.
    etcd::Status status = client->Get("k", true).first;
    EXPECT_EQ(status.code, 14);
    EXPECT_TRUE(Has(log, "WARN", "in_main=true line="));
    EXPECT_TRUE(Has(log, "WARN", "key=k retry=1 max_retry=2 used="));
    EXPECT_TRUE(Has(log, "WARN", "key=k retry=2 max_retry=2 used="));
    EXPECT_FALSE(Has(log, "WARN", "retry=3"));
    EXPECT_TRUE(client->need_reconnect());
  }
  {
    // While the rebuild is pending: not the master gives up at once; the
    // master waits for another thread's rebuild, but not for ever.
    LogCapture log;
    EXPECT_EQ(client->Get("k", false).first.code, -3);
    EXPECT_FALSE(Has(log, "WARN", "Got rpc err"));
    app_->master = true;
    etcd::Status status = client->Get("k", false).first;
    EXPECT_EQ(status.code, -2);
    EXPECT_EQ(status.message, "Fake network error");
    EXPECT_EQ(log.Find("INFO", "API call sleep and wait for chan refresh line=").size(), 3u);
    // step is 0, so only sleeps move the clock, and three of them use up the 3000 ms. The counter
    // covers the whole test, so the retries in the earlier blocks did not sleep.
    EXPECT_EQ(clock.sleeps.load(), 3);
    app_->master = false;
  }
  {
    // The next caller that may rebuild does, and fails.
    LogCapture log;
    // The pending rebuild is tried before any request is sent. With the server gone it fails,
    // which gives -2 instead of 14 and leaves the mark set for the next caller.
    etcd::Status status = client->Get("k", true).first;
    EXPECT_EQ(status.code, -2);
    EXPECT_EQ(status.message, "Fake network error");
    EXPECT_TRUE(Has(log, "INFO", "Try to connect"));
    EXPECT_TRUE(client->need_reconnect());
  }
}

// With max_retry = 4 a retried code shows as three Range calls and a final one as a single call.
// The server's code and message are passed on unchanged in both cases.
TEST_F(ClientCallsTest, RetriedAndFinalCodesFromTheFake) {
  FakeEtcd fake;
  ServeLeader(&fake);
  auto settings = BaseSettings({"http://" + fake.Endpoint()});
  settings.max_retry = 4;
  auto client = std::make_unique<etcd::Client>(std::move(settings));
  ASSERT_TRUE(client->Init());
  struct Case {
    grpc::StatusCode code;
    int attempts;
  } cases[] = {
      {grpc::StatusCode::NOT_FOUND, 1},        {grpc::StatusCode::ALREADY_EXISTS, 1},
      {grpc::StatusCode::PERMISSION_DENIED, 1}, {grpc::StatusCode::FAILED_PRECONDITION, 1},
      {grpc::StatusCode::UNAVAILABLE, 3},       {grpc::StatusCode::INVALID_ARGUMENT, 3},
      {grpc::StatusCode::OUT_OF_RANGE, 3},      {grpc::StatusCode::UNIMPLEMENTED, 3},
      {grpc::StatusCode::UNAUTHENTICATED, 3},
  };
  for (const auto& c : cases) {
    fake.SetRange({}, grpc::Status(c.code, "fake says"));
    // The counter runs on over all cases, so only the difference counts. A case after a used-up
    // cycle first rebuilds the channel, which uses the member list and status but adds no Range
    // calls.
    int before = fake.range_calls();
    etcd::Status status = client->Get("k", true).first;
    EXPECT_EQ(fake.range_calls() - before, c.attempts) << c.code;
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, "fake says");
    // A used-up cycle leaves the rebuild to the next call.
    EXPECT_EQ(client->need_reconnect(), c.attempts > 1) << c.code;
  }
  fake.SetRange({});
  // The last case left a rebuild pending. This call carries it out and then reads an empty range,
  // hence 100 and a cleared mark.
  EXPECT_EQ(client->Get("k", true).first.code, 100);
  EXPECT_FALSE(client->need_reconnect());

  // An empty prefix never reaches the server.
  int before = fake.range_calls();
  EXPECT_NE(client->List("", true).first.code, 0);
  EXPECT_NE(client->SimpleRemove("", true, true).code, 0);
  EXPECT_NE(client->Remove("", true, true).code, 0);
  EXPECT_EQ(fake.range_calls(), before);
}

TEST_F(ClientCallsTest, MasterCallerGoesOnAfterAnotherThreadsRebuild) {
  FakeEtcd fake;
  ServeLeader(&fake);
  FakeClock clock;
  auto settings = BaseSettings({"http://" + fake.Endpoint()});
  // Far more than the two seconds the sleeps below add, so the wait cannot run out before the
  // rebuild happens.
  settings.rebuild_wait_ms = 60000;
  clock.Install(&settings);
  etcd::Client* rebuilder = nullptr;
  int rebuilds = 0;
  // Another thread's rebuild, done while the caller sleeps (it holds no
  // lock then).
  settings.sleep_seconds = [&](int) {
    clock.now += 1000;
    // rebuilds counts the sleeps: the first does nothing more, the second mends the server's
    // answer and runs Init. The pointer is filled in later because the settings are moved into the
    // client before its address is known.
    if (rebuilder != nullptr && ++rebuilds == 2) {
      fake.SetRange({});
      rebuilder->Init();
    }
  };
  auto client = std::make_unique<etcd::Client>(std::move(settings));
  rebuilder = client.get();
  ASSERT_TRUE(client->Init());
  // Only the master waits for a rebuild; otherwise the first failed attempt would return -3.
  app_->master = true;
  fake.SetRange({}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  LogCapture log;
  etcd::Status status = client->Get("k", false).first;
  // The used-up cycle, two waits, the rebuild, and a new cycle that reads.
  EXPECT_EQ(status.code, 100);
  EXPECT_EQ(log.Find("WARN", "Got rpc err=(14, down) leader=" + fake.Endpoint() + " in_main=false").size(), 2u);
  EXPECT_EQ(log.Find("INFO", "API call sleep and wait for chan refresh line=").size(), 2u);
  EXPECT_TRUE(Has(log, "INFO", "Created channel to " + fake.Endpoint()));
  EXPECT_FALSE(client->need_reconnect());
}

// The limit is exclusive: 1000 ms is not logged, 1001 ms is. Each clock reading adds step, and the
// call's start and end are successive readings, so used equals step.
TEST_F(ClientCallsTest, SlowCallLogsIoTimeout) {
  FakeEtcd fake;
  ServeLeader(&fake);
  struct Case {
    int64_t step;
    bool logged;
  } cases[] = {{1001, true}, {1000, false}, {0, false}};
  for (const auto& c : cases) {
    FakeClock clock;
    clock.step = c.step;
    auto settings = BaseSettings({"http://" + fake.Endpoint()});
    clock.Install(&settings);
    auto client = std::make_unique<etcd::Client>(std::move(settings));
    ASSERT_TRUE(client->Init());
    LogCapture log;
    EXPECT_EQ(client->Get("slow", true).first.code, 100);
    // err=(0, ) is the state of the RPC, which succeeded; the 100 returned by Get comes from the
    // empty range it brought back.
    auto lines = log.Find("INFO", "IOTIMEO \"err=(0, ) leader=" + fake.Endpoint() + " in_main=true line=");
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << c.step;
    if (c.logged) {
      EXPECT_NE(lines[0].find(" key=slow retry=1 max_retry=2 used=1001ms\""), std::string::npos) << lines[0];
    }
  }
}

// Both cases answer -2, and the message tells them apart: the client either knows that it has no
// channel, or finds out while sending.
TEST_F(ClientCallsTest, KeepAliveWithoutAUsableChannel) {
  {
    // Never built: nothing is sent.
    LogCapture log;
    auto client = std::make_unique<etcd::Client>(BaseSettings({}));
    etcd::Status status = client->LeaseKeepAlive(1);
    EXPECT_EQ(status.code, -2);
    EXPECT_EQ(status.message, "Channel has problem");
    EXPECT_TRUE(Has(log, "INFO", "Ignore lease keepalive as channel has problem"));
    EXPECT_EQ(client->LeaseGrant(10, 1).code, -2);
  }
  {
    // The server went away: the request cannot be written.
    FakeEtcd fake;
    ServeLeader(&fake);
    auto client = std::make_unique<etcd::Client>(BaseSettings({"http://" + fake.Endpoint()}));
    ASSERT_TRUE(client->Init());
    // Stopped only after Init, so the client still takes its channel for usable and tries to send.
    fake.Shutdown();
    etcd::Status status = client->LeaseKeepAlive(1);
    EXPECT_EQ(status.code, -2);
    EXPECT_EQ(status.message, "Fake network error");
  }
}

TEST_F(ClientCallsTest, RunningWatchGivesWayToARebuild) {
  FakeEtcd fake;
  ServeLeader(&fake);
  WatchSink sink;
  auto settings = BaseSettings({"http://" + fake.Endpoint()});
  sink.Install(&settings);
  auto client = std::make_unique<etcd::Client>(std::move(settings));
  ASSERT_TRUE(client->Init());
  auto watching = std::async(std::launch::async, [&] { client->Watch("w", 0, false); });
  // Waiting for the output makes sure the watch is running before the count is read.
  ASSERT_TRUE(sink.WaitFor("\te.key: w\n"));
  EXPECT_EQ(client->active_watches(), 1u);

  // A used-up cycle needs the lock exclusively: the watch ends.
  fake.SetRange({}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(client->Get("k", true).first.code, 14);
  ASSERT_EQ(watching.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(client->active_watches(), 0u);

  // And the rebuild goes through, with a new watch running meanwhile.
  fake.SetRange({});
  auto second = std::async(std::launch::async, [&] { client->Watch("w2", 0, false); });
  ASSERT_TRUE(sink.WaitFor("\te.key: w2\n"));
  LogCapture log;
  // The cycle used up above left a rebuild pending, so this call has to take the lock from the
  // second watch, rebuild and then read; the fake's empty range gives 100.
  EXPECT_EQ(client->Get("k", true).first.code, 100);
  EXPECT_TRUE(Has(log, "INFO", "Created channel to " + fake.Endpoint()));
  EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
