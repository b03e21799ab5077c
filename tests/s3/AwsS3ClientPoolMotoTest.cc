// The probe of down endpoints through real clients, against a local
// signature-checking S3 store and a loopback port nobody listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "s3/AwsS3ClientPool.h"
#include "support/MotoServer.h"

namespace {

// A loopback port that refuses connections: bound but never listening, and
// held for the test, so no other process can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(AwsS3ClientPoolMotoTest, ProbeBringsBackTheEndpointThatAnswers) {
  MotoServer moto({"lorm-data"});
  ASSERT_TRUE(moto.Ok()) << moto.Error();
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);

  S3BucketCfg cfg;
  cfg.bucket_id = 1;
  cfg.host = "127.0.0.1:" + std::to_string(refusing.port()) + "," + moto.Endpoint();
  cfg.bucket_name = "lorm-data";
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = moto.AccessKey();
  cfg.secret = moto.SecretKey();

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

}  // namespace
