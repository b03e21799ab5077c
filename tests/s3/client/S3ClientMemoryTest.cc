// Large objects move through the client without being held in memory: a
// 256 MiB PutObject from a file and GetObject into a file each raise this
// process's peak resident memory by less than 16 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "s3/client/ClientFixtures.h"
#include "s3/client/S3Client.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"

namespace aws {
namespace s3_client_memory_test {
namespace {

constexpr uint64_t kObjectBytes = 256ull << 20;
constexpr long kAllowedGrowthKb = 16 << 10;

// The peak resident memory of this process (VmHWM), in KiB; -1 when unknown.
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Starts a new peak at the current resident size, so that an earlier test's
// peak cannot hide this one's. Linux resets it through clear_refs; without
// that the old peak stays, and the growth measured is a lower bound.
void ResetPeakRss() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (!file) return;
  std::fputs("5", file);
  std::fclose(file);
}

TEST(S3ClientMemoryTest, LargeTransfersStreamThroughFiles) {
  MotoServer moto({"lorm-data"});
  ASSERT_TRUE(moto.Ok()) << moto.Error();
  TempDir dir;
  const std::string source = dir.File("source");
  ASSERT_TRUE(testing_support::WritePatternFile(source, kObjectBytes));
  // Signed over plain HTTP, so the body is hashed from the file, too.
  ClientConfiguration config = testing_support::HttpConfig(moto.Endpoint());
  config.request_timeout_ms = 60000;
  S3Client client({moto.AccessKey(), moto.SecretKey(), ""}, config, PayloadSigning::kNever, false);
  Outcome<std::string> source_hash = RequestBody::FromFile(source, 0, kObjectBytes).Sha256Hex();
  ASSERT_TRUE(source_hash.IsSuccess());

  ResetPeakRss();
  long before = PeakRssKb();
  PutObjectOutcome put = client.PutObject({"lorm-data", "large/object", RequestBody::FromFile(source, 0, kObjectBytes)});
  long after_put = PeakRssKb();
  ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
  EXPECT_LT(after_put - before, kAllowedGrowthKb) << "peak before " << before << " KiB, after the put " << after_put;

  const std::string target = dir.File("target");
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ResetPeakRss();
  before = PeakRssKb();
  GetObjectOutcome get = client.GetObject({"lorm-data", "large/object", "", "", ResponseSink::ToFile(fd, 0)});
  long after_get = PeakRssKb();
  close(fd);
  ASSERT_TRUE(get.IsSuccess()) << get.GetError().GetMessage();
  EXPECT_LT(after_get - before, kAllowedGrowthKb) << "peak before " << before << " KiB, after the get " << after_get;
  EXPECT_EQ(get.GetResult().content_length, kObjectBytes);

  Outcome<std::string> target_hash = RequestBody::FromFile(target, 0, kObjectBytes).Sha256Hex();
  ASSERT_TRUE(target_hash.IsSuccess());
  EXPECT_EQ(target_hash.GetResult(), source_hash.GetResult());
}

}  // namespace
}  // namespace s3_client_memory_test
}  // namespace aws
