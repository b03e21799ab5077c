#include "s3/client/Api.h"

#include <gtest/gtest.h>

#include "s3/client/ClientFixtures.h"
#include "s3/client/LocalResponder.h"
#include "s3/client/S3Client.h"

namespace aws {
namespace {

// Start and stop pair up, repeat, and tolerate extra calls; requests work
// while started, and also without any start.
TEST(ApiTest, StartAndStopPairUp) {
  LocalResponder responder;
  auto head = [&] {
    S3Client client({"key", "secret", ""}, testing_support::HttpConfig(responder.Endpoint()), PayloadSigning::kNever,
                    false);
    return client.HeadBucket({"data"}).IsSuccess();
  };
  SDKOptions options;
  EXPECT_EQ(options.logging_options.default_log_prefix, "aws_sdk_");
  EXPECT_EQ(options.logging_options.log_level, 0);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    InitAPI(options);
    InitAPI(options);
    EXPECT_TRUE(head());
    ShutdownAPI(options);
    ShutdownAPI(options);
  }
  EXPECT_TRUE(head());
  EXPECT_EQ(responder.Requests().size(), 3u);
}

}  // namespace
}  // namespace aws
