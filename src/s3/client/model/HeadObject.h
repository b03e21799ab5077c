// HeadObject: an object's size, ETag, date and user metadata, without its
// bytes. A missing object answers without a body: kResourceNotFound.
#pragma once

#include <cstdint>
#include <string>

#include "s3/client/Outcome.h"
#include "s3/client/model/Metadata.h"

namespace aws {

struct HeadObjectRequest {
  std::string bucket;
  std::string key;
};

struct HeadObjectResult {
  uint64_t content_length = 0;
  // As the store sent it, double quotes included.
  std::string etag;
  // Milliseconds since the epoch; 0 when the store sent no date.
  int64_t last_modified_ms = 0;
  Metadata metadata;
};
using HeadObjectOutcome = Outcome<HeadObjectResult>;

}  // namespace aws
