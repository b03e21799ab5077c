// The probe of down endpoints through real clients, against a local
// signature-checking S3 store and a loopback port nobody listens on, and a
// stop that ends the probe's retry pauses.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "s3/AwsS3ClientPool.h"
#include "s3/RefusingPort.h"
#include "support/FaultProxy.h"
#include "support/MotoServer.h"

namespace {

S3BucketCfg Bucket(const MotoServer& moto, uint32_t id, const std::string& hosts) {
  S3BucketCfg cfg;
  cfg.bucket_id = id;
  cfg.host = hosts;
  cfg.bucket_name = "lorm-data";
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = moto.AccessKey();
  cfg.secret = moto.SecretKey();
  return cfg;
}

TEST(AwsS3ClientPoolMotoTest, ProbeBringsBackTheEndpointThatAnswers) {
  MotoServer moto({"lorm-data"});
  ASSERT_TRUE(moto.Ok()) << moto.Error();
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);

  const S3BucketCfg cfg = Bucket(moto, 1, refusing.Endpoint() + "," + moto.Endpoint());

  AwsS3ClientPool::Settings settings;
  settings.file_executor_nr = 1;
  settings.multi_executor_nr = 1;
  settings.client_request_timeout_ms = 5000;
  // The clients retry as they do in service; the pauses are not taken.
  settings.retry_strategy = std::make_shared<aws::DefaultRetryStrategy>([](std::chrono::milliseconds) {});
  AwsS3ClientPool pool(settings);
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, true);
  ASSERT_EQ(client->EndpointCount(), 2u);
  for (int i = 0; i < 2; ++i) {
    ClientManager* endpoint = nullptr;
    ASSERT_TRUE(client->FetchNextActive(&endpoint));
    client->SetDown(endpoint);
  }
  pool.Release(cfg, false);
  ASSERT_EQ(client->ActiveCount(), 0u);

  // The first run probes the refusing port, which stays down; the next one
  // reaches the store.
  EXPECT_TRUE(pool.ReConnectDown({cfg}));
  EXPECT_EQ(client->ActiveCount(), 0u);
  EXPECT_TRUE(pool.ReConnectDown({cfg}));
  EXPECT_TRUE(client->IsActive(1));
  EXPECT_FALSE(client->IsActive(0));
  // Only the refusing port is left, and it stays down.
  EXPECT_TRUE(pool.ReConnectDown({cfg}));
  EXPECT_EQ(client->ActiveCount(), 1u);
  EXPECT_FALSE(client->IsActive(0));

  // Requests now go to the store only.
  ClientManager* endpoint = nullptr;
  ASSERT_TRUE(client->FetchNextActive(&endpoint));
  EXPECT_EQ(endpoint->index, 1u);
  EXPECT_TRUE(endpoint->client->HeadBucket(aws::HeadBucketRequest{"lorm-data"}).IsSuccess());
}

TEST(AwsS3ClientPoolMotoTest, StopEndsTheDefaultRetryPausesOfAProbe) {
  MotoServer moto({"lorm-data"});
  ASSERT_TRUE(moto.Ok()) << moto.Error();
  FaultProxy proxy(moto.Port());
  proxy.Add({.kind = FaultProxy::Kind::kHeadBucket, .status = 503, .code = ""});
  const S3BucketCfg cfg = Bucket(moto, 2, proxy.Endpoint());

  // The pool's own default strategy: ten retries, 25 ms doubling to 12.8 s.
  AwsS3ClientPool::Settings settings;
  settings.client_request_timeout_ms = 5000;
  AwsS3ClientPool pool(settings);
  std::shared_ptr<AwsS3Client> client = pool.Reference(cfg, true);
  ClientManager* endpoint = nullptr;
  ASSERT_TRUE(client->FetchNextActive(&endpoint));
  client->SetDown(endpoint);
  pool.Release(cfg, false);

  std::thread probe([&] { EXPECT_TRUE(pool.ReConnectDown({cfg})); });
  // Six attempts in, the probe pauses 800 ms; the stop ends that pause.
  ASSERT_TRUE(proxy.WaitForRequests(6, std::chrono::seconds(60)));
  pool.Stop();
  probe.join();
  EXPECT_LT(proxy.Count(FaultProxy::Kind::kHeadBucket), 11u);
  EXPECT_EQ(client->ActiveCount(), 0u);
  // Nothing is sent any more.
  const size_t sent = proxy.Count();
  EXPECT_TRUE(pool.ReConnectDown({cfg}));
  EXPECT_EQ(proxy.Count(), sent);
  EXPECT_EQ(client->ActiveCount(), 0u);
}

}  // namespace
