// The client pool: which configurations share a client, reference counts
// and reclaiming on an injected clock, and the probe that brings down
// endpoints back, with HeadBucket answered by a fake.
#include "s3/AwsS3ClientPool.h"

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "s3/EndpointsOf.h"

namespace {

// Time moves when AdvanceMs is called and at no other moment, so a test can land on either side of
// the five idle minutes to the millisecond.
class FakeClock {
 public:
  // The returned function reads this object through its address, so the clock must outlive the
  // pool it is given to.
  AwsS3Client::Clock Fn() {
    return [this] { return now_; };
  }
  // Carries nanoseconds into seconds to keep tv_nsec below one second. From 5000 s and 250000000
  // ns, 299999 ms adds 299 s and 999000000 ns; the sum of 1249000000 ns becomes one more second
  // and 249000000 ns, giving 5300 s.
  void AdvanceMs(uint64_t ms) {
    uint64_t ns = static_cast<uint64_t>(now_.tv_nsec) + (ms % 1000) * 1000000;
    now_.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000);
    now_.tv_nsec = static_cast<long>(ns % 1000000000);
  }

 private:
  timespec now_{5000, 250000000};
};

// The log tests search for these exact secret and token texts. Changed here alone, their checks
// for leaked credentials would pass without proving anything.
S3BucketCfg Bucket(uint32_t id, const std::string& hosts) {
  S3BucketCfg cfg;
  cfg.bucket_id = id;
  cfg.host = hosts;
  cfg.bucket_name = "bucket" + std::to_string(id);
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = "AKID";
  cfg.secret = "very-secret-key";
  cfg.token = "session-token-text";
  return cfg;
}

// The pool's size after `ms` more milliseconds and a Reclaim.
size_t SizeAfterReclaim(AwsS3ClientPool& pool, FakeClock& clock, uint64_t ms) {
  clock.AdvanceMs(ms);
  pool.Reclaim();
  return pool.Size();
}

AwsS3ClientPool::Settings SmallSettings() {
  AwsS3ClientPool::Settings settings;
  settings.file_executor_nr = 2;
  settings.multi_executor_nr = 2;
  settings.client_max_connections = 8;
  settings.client_request_timeout_ms = 2000;
  return settings;
}

// The pool tells configurations apart by the secret but not by state, type or link_num. Pointers
// are compared, so equality means the very same client, not one with equal settings.
TEST(AwsS3ClientPoolTest, OneClientPerConfigurationWhateverItsStateOrType) {
  AwsS3ClientPool pool(SmallSettings());
  S3BucketCfg cfg = Bucket(1, "h1,h2");
  auto first = pool.Reference(cfg, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->EndpointCount(), 2u);

  S3BucketCfg other_state = cfg;
  other_state.state = static_cast<uint8_t>(S3BucketState::kDown);
  S3BucketCfg other_type = cfg;
  other_type.type = static_cast<uint8_t>(S3LibraryType::kAws);
  other_type.link_num = 4;
  EXPECT_EQ(pool.Reference(other_state, true), first);
  EXPECT_EQ(pool.Reference(other_type, false), first);
  EXPECT_EQ(pool.Size(), 1u);

  S3BucketCfg new_secret = cfg;
  new_secret.secret = "rotated";
  auto second = pool.Reference(new_secret, true);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.Size(), 2u);

  // Without create, a configuration the pool does not hold gives null and adds no entry.
  EXPECT_EQ(pool.Reference(Bucket(2, "h"), false), nullptr);
  EXPECT_EQ(pool.Size(), 2u);
}

// The ids 1000 and 1001 are new to the pool, so both add a client: the first silently, the second
// with the log line. The literal 257 ties the expected text to the value of kWarnSize.
TEST(AwsS3ClientPoolTest, PastTheWarningSizeReferencesLogButAreNeverRefused) {
  AwsS3ClientPool pool(SmallSettings());
  for (uint32_t id = 1; id <= AwsS3ClientPool::kWarnSize; ++id) ASSERT_TRUE(pool.Reference(Bucket(id, "h"), true));
  LogCapture log;
  ASSERT_TRUE(pool.Reference(Bucket(1000, "h"), true));
  EXPECT_TRUE(log.Find("INFO", "Pool size reach max size").empty());
  EXPECT_TRUE(pool.Reference(Bucket(1001, "h"), true));
  EXPECT_EQ(log.Find("INFO", "Pool size reach max size. size=257").size(), 1u);
  EXPECT_EQ(pool.Size(), AwsS3ClientPool::kWarnSize + 2);
}

// The pool keeps its own reference count: the pointer returned for the held client is dropped at
// once, yet the client stays until Release. The idle one survives at 299999 ms and goes at exactly
// 300000, so the limit is inclusive.
TEST(AwsS3ClientPoolTest, ReclaimDropsOnlyUnreferencedClientsIdleFiveMinutes) {
  FakeClock clock;
  AwsS3ClientPool pool(SmallSettings(), clock.Fn());
  S3BucketCfg idle = Bucket(1, "h");
  S3BucketCfg held = Bucket(2, "h");
  ASSERT_TRUE(pool.Reference(idle, true));
  pool.Release(idle, false);
  ASSERT_TRUE(pool.Reference(held, true));

  EXPECT_EQ(SizeAfterReclaim(pool, clock, 299999), 2u);
  EXPECT_TRUE(pool.Reference(idle, false));
  pool.Release(idle, false);

  // A reference without create refreshes nothing: the idle time still runs
  // from the release.
  clock.AdvanceMs(1);
  {
    LogCapture log;
    pool.Reclaim();
    EXPECT_EQ(pool.Reference(idle, false), nullptr);
    std::vector<std::string> lines = log.Find("DBG", "Release s3 client bucket=(host=h bucket=1.bucket1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("very-secret-key"), std::string::npos);
    EXPECT_NE(lines[0].find("cfg=(is_valid="), std::string::npos);
  }

  // Referenced: kept however long it idles; released with refresh: the
  // five minutes start again.
  EXPECT_EQ(SizeAfterReclaim(pool, clock, 3600000), 1u);
  pool.Release(held, true);
  EXPECT_EQ(SizeAfterReclaim(pool, clock, 299999), 1u);
  EXPECT_EQ(SizeAfterReclaim(pool, clock, 1), 0u);
}

// The reference with create at 200000 ms restarts the idle time. The Reclaim at 400000 ms
// therefore sees 200000 ms and keeps the client; the one at 500000 ms sees 300000 and drops it.
TEST(AwsS3ClientPoolTest, ReferenceWithCreateRefreshesAndUnbalancedReleaseDoesNotPin) {
  FakeClock clock;
  AwsS3ClientPool pool(SmallSettings(), clock.Fn());
  S3BucketCfg cfg = Bucket(1, "h");
  ASSERT_TRUE(pool.Reference(cfg, true));
  pool.Release(cfg, false);
  clock.AdvanceMs(200000);
  ASSERT_TRUE(pool.Reference(cfg, true));
  pool.Release(cfg, false);
  // If this took the count past zero, the entry could look referenced and the last Reclaim would
  // keep it.
  pool.Release(cfg, false);  // one more than taken
  EXPECT_EQ(SizeAfterReclaim(pool, clock, 200000), 1u);
  EXPECT_EQ(SizeAfterReclaim(pool, clock, 100000), 0u);
}

TEST(AwsS3ClientPoolTest, ReleaseOfAnAbsentConfigurationWarnsWithMaskedCredentials) {
  LogCapture log;
  AwsS3ClientPool pool(SmallSettings());
  pool.Release(Bucket(9, "h9"), true);
  std::vector<std::string> lines = log.Find("WARN", "Failed to find aws s3 client. bucket_cfg=(host=h9 bucket=9.bucket9");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("very-secret-key"), std::string::npos);
  EXPECT_EQ(lines[0].find("session-token-text"), std::string::npos);
  EXPECT_NE(lines[0].find("secret=*** token=***"), std::string::npos);
  EXPECT_EQ(pool.Size(), 0u);
}

TEST(AwsS3ClientPoolTest, EndpointStatesOutliveTheClients) {
  FakeClock clock;
  AwsS3ClientPool pool(SmallSettings(), clock.Fn());
  S3BucketCfg cfg = Bucket(1, "h1,h2");
  auto client = pool.Reference(cfg, true);
  client->SetDown(EndpointsOf(*client)[0]);
  pool.Release(cfg, false);
  // With the test's own pointer gone as well, the later Reference has to build a new client, so h1
  // can be down there only because the pool kept the flags.
  client.reset();
  clock.AdvanceMs(300000);
  pool.Reclaim();
  ASSERT_EQ(pool.Size(), 0u);

  client = pool.Reference(cfg, true);
  EXPECT_FALSE(client->IsActive(0));
  EXPECT_TRUE(client->IsActive(1));
  EXPECT_EQ(client->ActiveCount(), 1u);
}

// HeadBucket answered from a script, with every call recorded.
class FakeHeadBucket {
 public:
  struct Call {
    std::string endpoint;
    std::string bucket;
  };

  // The call is recorded first, then the hook runs, then the answer is taken. An empty script
  // answers with success, so tests list just the failures they need. The function holds this
  // object's address, so the fake must outlive the pool.
  AwsS3ClientPool::HeadBucketFn Fn() {
    return [this](const aws::S3Client& client, const std::string& bucket) {
      calls.push_back({client.Config().endpoint_override, bucket});
      if (during) during();
      if (answers.empty()) return aws::HeadBucketOutcome(aws::NoResult{});
      aws::HeadBucketOutcome answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }

  // The last argument says whether a retry could help, and the probe's verdict follows it:
  // Retryable leaves the endpoint down, Final brings it up although it is an error too.
  static aws::HeadBucketOutcome Retryable() { return aws::S3Error(503, "ServiceUnavailable", "busy", true); }
  static aws::HeadBucketOutcome Final() { return aws::S3Error(403, "AccessDenied", "denied", false); }

  std::deque<aws::HeadBucketOutcome> answers;
  std::vector<Call> calls;
  // Runs inside the request, where no lock of the pool may be held.
  std::function<void()> during;
};

class ReConnectDownTest : public testing::Test {
 protected:
  ReConnectDownTest() : pool_(SmallSettings(), clock_.Fn(), head_.Fn()) {}

  // A pooled client of `cfg` with the endpoints at `down` marked down, its
  // reference given back.
  std::shared_ptr<AwsS3Client> PooledWithDown(const S3BucketCfg& cfg, std::vector<uint32_t> down) {
    auto client = pool_.Reference(cfg, true);
    std::vector<ClientManager*> endpoints = EndpointsOf(*client);
    for (uint32_t index : down) client->SetDown(endpoints[index]);
    pool_.Release(cfg, false);
    return client;
  }

  std::vector<std::string> ProbedEndpoints() const {
    std::vector<std::string> endpoints;
    for (const auto& call : head_.calls) endpoints.push_back(call.endpoint);
    return endpoints;
  }

  // The order matters: the pool holds functions that point into the clock and the fake, so it is
  // declared last and destroyed first.
  FakeClock clock_;
  FakeHeadBucket head_;
  AwsS3ClientPool pool_;
};

// The turn passes on after a failed probe, so h1 staying down does not keep h2 waiting. The runs
// probe h1, h2 and h1 again, the third with the script used up.
TEST_F(ReConnectDownTest, ProbesOneDownEndpointPerRunInTurn) {
  S3BucketCfg cfg = Bucket(1, "h0,h1,h2");
  auto client = PooledWithDown(cfg, {1, 2});
  LogCapture log;

  head_.answers = {FakeHeadBucket::Retryable(), FakeHeadBucket::Final()};
  EXPECT_TRUE(pool_.ReConnectDown({cfg}));
  EXPECT_EQ(ProbedEndpoints(), (std::vector<std::string>{"h1"}));
  EXPECT_EQ(head_.calls[0].bucket, "bucket1");
  EXPECT_EQ(client->ActiveCount(), 1u);

  // A refusal that retrying would not change still shows the endpoint
  // answers: it is up again.
  EXPECT_TRUE(pool_.ReConnectDown({cfg}));
  EXPECT_EQ(ProbedEndpoints(), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_TRUE(client->IsActive(2));
  EXPECT_FALSE(client->IsActive(1));
  EXPECT_EQ(log.Find("INFO", "Bucket stat UP id=2 uri=s3").size(), 1u);

  // Success brings the last one back; then nothing is left to probe.
  EXPECT_TRUE(pool_.ReConnectDown({cfg}));
  EXPECT_EQ(client->ActiveCount(), 3u);
  EXPECT_FALSE(pool_.ReConnectDown({cfg}));
  EXPECT_EQ(head_.calls.size(), 3u);
}

// The result tells whether a probe was sent. The run looks clients up without creating them: the
// pool stays at size 1 although bucket 2 was passed.
TEST_F(ReConnectDownTest, SkipsConfigurationsWithoutDownEndpointsOrWithoutClient) {
  S3BucketCfg all_up = Bucket(1, "h0,h1");
  PooledWithDown(all_up, {});
  S3BucketCfg no_client = Bucket(2, "h5");
  EXPECT_FALSE(pool_.ReConnectDown({all_up, no_client}));
  EXPECT_TRUE(head_.calls.empty());
  EXPECT_EQ(pool_.Size(), 1u);

  // A probed configuration among them still makes the run count.
  S3BucketCfg one_down = Bucket(3, "h7,h8");
  PooledWithDown(one_down, {0});
  EXPECT_TRUE(pool_.ReConnectDown({no_client, all_up, one_down}));
  EXPECT_EQ(ProbedEndpoints(), (std::vector<std::string>{"h7"}));
}

// The probe at 299999 ms must return its reference without refreshing the idle time. Otherwise the
// client would still be there one millisecond later, and regular probing could keep an unused
// client for good.
TEST_F(ReConnectDownTest, KeepsNoIdleClientAliveAndGivesEveryReferenceBack) {
  S3BucketCfg cfg = Bucket(1, "h0,h1");
  PooledWithDown(cfg, {1});
  clock_.AdvanceMs(299999);
  head_.answers = {FakeHeadBucket::Retryable()};
  EXPECT_TRUE(pool_.ReConnectDown({cfg}));
  clock_.AdvanceMs(1);
  pool_.Reclaim();
  EXPECT_EQ(pool_.Size(), 0u);
}

TEST_F(ReConnectDownTest, HeadBucketRunsWithoutAnyLockHeld) {
  S3BucketCfg cfg = Bucket(1, "h0,h1,h2");
  auto client = PooledWithDown(cfg, {0});
  std::vector<uint32_t> picked;
  head_.during = [&] {
    // Each would wait forever on a lock the probe still held.
    ClientManager* endpoint = nullptr;
    EXPECT_TRUE(client->FetchNextActive(&endpoint));
    picked.push_back(endpoint->index);
    EXPECT_EQ(pool_.Reference(cfg, false), client);
    pool_.Release(cfg, false);
    EXPECT_EQ(pool_.Size(), 1u);
  };
  EXPECT_TRUE(pool_.ReConnectDown({cfg}));
  // A single entry shows that the hook ran once. It is 1 because index 0 is still down while its
  // request is under way.
  EXPECT_EQ(picked, std::vector<uint32_t>{1});
  EXPECT_EQ(client->ActiveCount(), 3u);
}

}  // namespace
