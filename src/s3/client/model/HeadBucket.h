// HeadBucket: whether a bucket exists and the key may use it.
#pragma once

#include <string>

#include "s3/client/Outcome.h"

namespace aws {

struct HeadBucketRequest {
  std::string bucket;
};
using HeadBucketOutcome = Outcome<NoResult>;

}  // namespace aws
