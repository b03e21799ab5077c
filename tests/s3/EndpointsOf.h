// EndpointsOf: every endpoint of a pooled client by position, read off its
// request rotation while all are up; the rotation's cursor ends where it
// started, so the picks a test checks afterwards are unaffected.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "s3/AwsS3Client.h"

inline std::vector<ClientManager*> EndpointsOf(AwsS3Client& client) {
  std::vector<ClientManager*> all(client.EndpointCount());
  for (size_t i = 0; i < all.size(); ++i) {
    ClientManager* endpoint = nullptr;
    EXPECT_TRUE(client.FetchNextActive(&endpoint));
    all[endpoint->index] = endpoint;
  }
  return all;
}
